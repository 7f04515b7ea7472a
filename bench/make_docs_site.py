#!/usr/bin/env python3
"""Writes a static API reference site of the shape a Doxygen run makes, dense in links.

    make_docs_site.py OUT-DIR [--pages N] [--links N] [--seed N]

OUT-DIR (absent or empty) receives N HTML pages (4,000 by default) with about N x LINKS links
(<a href> elements, 290 a page by default) between them, beside their stylesheets, scripts and a
few images:

- every page carries the same navigation bar (two rows of tabs) and navigation tree (the index
  pages, the related pages and every directory), a logo and a footer linking the generator's
  site outside;
- index pages: the main page (index.html), the class list (annotated.html), the class index
  (classes.html, its letters as #anchors), the class hierarchy (hierarchy.html), the file list
  (files.html, each file's page and its source), the class members A-Z (functions.html and one
  functions_X.html a letter, each member name with the classes that declare it, by their member
  anchors), the related pages (pages.html) and one page a directory;
- class pages (three in five of the rest): member tables whose rows link the member's anchor on
  the same page and the classes of its types, the members inherited from the base classes by
  their anchors on the bases' pages, the base and derived classes, classes to see also, now and
  then external references, and a documentation block a member with a #anchor permalink, the
  members it reimplements and is reimplemented in, and its line in the source page;
- file pages and source-file pages (one in five each): the file's includes, its classes, and its
  source lines, each with a line anchor, the declarations linking the members' anchors.

Every page is reachable from index.html by links, and every #anchor a page links (on itself or on
another page) is an id of that page. Nothing is random: the names, the class hierarchy and the
members come from a hash of the seed and their numbers, so the same call writes the same bytes.
The member count of the classes is fitted so that the links a page come out at about LINKS (the
site's skeleton alone holds some 60 a page: with fewer the count stays above LINKS). Prints the
pages of each kind, the links and the bytes written.
"""

import argparse
import hashlib
import os
import sys

MASK = (1 << 64) - 1

# CamelCase words of the class names (three each) and the member names (a verb and a word).
WORDS = [
    "Actor", "Algorithm", "Array", "Axis", "Bounds", "Buffer", "Camera", "Cell", "Collection",
    "Color", "Contour", "Cursor", "Data", "Dispatch", "Edge", "Executive", "Extent", "Face",
    "Field", "Filter", "Font", "Frame", "Glyph", "Graph", "Grid", "Image", "Index", "Info",
    "Iterator", "Label", "Light", "Line", "Locator", "Map", "Matrix", "Mesh", "Node", "Object",
    "Painter", "Path", "Picker", "Plane", "Point", "Poly", "Prop", "Property", "Reader", "Region",
    "Scalar", "Scene", "Shader", "Source", "Table", "Texture", "Tree", "Vector", "View", "Volume",
    "Widget", "Writer",
]
VERBS = [
    "Add", "Apply", "Build", "Clear", "Compute", "Copy", "Evaluate", "Fill", "Find", "Get", "Has",
    "Initialize", "Insert", "Is", "Load", "Map", "Notify", "Print", "Query", "Read", "Release",
    "Remove", "Render", "Reset", "Save", "Set", "Split", "Transform", "Update", "Validate", "Write",
]
TYPES = ["void", "int", "bool", "double", "const char *", "vxIdType", "size_t"]
TOP_DIRS = ["Common", "Filters", "IO", "Imaging", "Rendering", "Interaction", "Parallel", "Views",
            "Charts", "Geovis", "Domains", "Accelerators"]
SUB_DIRS = ["Core", "General", "Sources", "Modeling", "Extraction", "Geometry", "Hybrid", "Legacy",
            "XML", "Image", "OpenGL", "Context", "Widgets", "Style", "Points", "Statistics"]
GUIDES = ["Getting started", "Building the library", "The pipeline", "Data model", "Rendering",
          "Reading and writing files", "Parallel processing", "Migration guide"]
EXTERNAL = [
    "https://en.cppreference.com/w/cpp/container/vector",
    "https://en.cppreference.com/w/cpp/memory/shared_ptr",
    "https://en.cppreference.com/w/cpp/string/basic_string",
    "https://www.khronos.org/opengl/wiki/Shader",
    "https://www.w3.org/TR/xml/",
    "https://datatracker.ietf.org/doc/html/rfc3986",
    "https://www.netlib.org/lapack/",
    "https://www.hdfgroup.org/solutions/hdf5/",
]
GENERATOR_SITE = "https://www.doxygen.org/index.html"
# A 1x1 transparent PNG.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082")
STYLES = {
    "tabs.css": ".tabs{background:#e8eef2;font-size:80%}.tablist{margin:0;padding:0;display:table}"
                ".tablist li{float:left;display:table-cell;list-style:none}\n",
    "doxygen.css": "body{font:400 14px/22px Roboto,sans-serif}.memitem{border:1px solid #a8b8d9}"
                   ".memtitle{background:#e2e8f2}.fragment{font-family:monospace}"
                   "table.memberdecls{border-spacing:0}\n",
    "navtree.css": "#nav-tree{background:#f9fafc;float:left;width:250px}#nav-tree ul{padding-left:1em}\n",
}
SCRIPTS = {
    "jquery.js": "/* a stand-in for the library the pages load */\nwindow.jQuery=window.$=function(){return{};};\n",
    "dynsections.js": "function toggleInherit(id){var rows=document.getElementsByClassName(id);"
                      "for(var i=0;i<rows.length;i++)rows[i].classList.toggle('hidden');}\n",
    "navtree.js": "function initNavTree(){document.getElementById('nav-tree').className='ready';}\n",
}


def mix(seed, *values):
    """A 64-bit hash of the seed and the values (splitmix64 steps), the same on every run."""
    z = seed & MASK
    for v in values:
        z = (z ^ (v & MASK)) + 0x9E3779B97F4A7C15 & MASK
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9 & MASK
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB & MASK
        z ^= z >> 31
    return z


def anchor_of(text):
    """A Doxygen-like member anchor: "a" and 32 hex digits."""
    return "a" + hashlib.md5(text.encode()).hexdigest()


def dir_page(path):
    return "dir_" + hashlib.md5(path.encode()).hexdigest() + ".html"


class Page:
    """One page's HTML, counting its links."""

    __slots__ = ("parts", "links")

    def __init__(self):
        self.parts = []
        self.links = 0

    def add(self, text):
        self.parts.append(text)

    def a(self, href, text, cls="el"):
        self.links += 1
        return f'<a class="{cls}" href="{href}">{text}</a>' if cls else f'<a href="{href}">{text}</a>'

    def html(self):
        return "".join(self.parts)


class Site:
    """The plan of the site: its classes, files and directories, and the pages written from it."""

    def __init__(self, pages, seed, members_mean):
        self.seed = seed
        self.members_mean = members_mean
        h = lambda *v: mix(seed, *v)
        self.h = h
        self.guides = [(f"md_guide_{k}.html", title) for k, title in enumerate(GUIDES)]
        dirs_count = max(2, pages // 160)
        tops = min(dirs_count, len(TOP_DIRS))
        self.dirs = [TOP_DIRS[k] for k in range(tops)]
        for k in range(dirs_count - tops):
            self.dirs.append(f"{TOP_DIRS[k % tops]}/{SUB_DIRS[(k // tops) % len(SUB_DIRS)]}"
                             + (str(k // (tops * len(SUB_DIRS))) if k >= tops * len(SUB_DIRS) else ""))
        self.dir_children = {d: [] for d in self.dirs}
        for d in self.dirs[tops:]:
            self.dir_children[d.split("/")[0]].append(d)
        leaves = [d for d in self.dirs if not self.dir_children[d]]

        # Member-list pages: one a first letter of the members' names (each begins with a verb;
        # "New", "IsA" and "PrintSelf" with the letter of one).
        self.letters = sorted({v[0].lower() for v in VERBS})
        fixed = 8 + len(self.letters) + len(self.guides) + len(self.dirs)
        rest = pages - fixed
        if rest < 5:
            raise ValueError(f"--pages must be at least {fixed + 5}")
        files = rest // 5
        classes = rest - 2 * files

        # Class names: three words, numbered through a bijection so that neighbours differ.
        space = len(WORDS) ** 3
        self.names = []
        for i in range(classes):
            k = (i * 7919 + 17) % space
            self.names.append("vx" + WORDS[k // 3600] + WORDS[(k // 60) % 60] + WORDS[k % 60])
        self.base = []
        for i in range(classes):
            self.base.append(None if i == 0 or h(i, 1) % 8 == 0 else h(i, 2) % i)
        self.derived = [[] for _ in range(classes)]
        for i, b in enumerate(self.base):
            if b is not None:
                self.derived[b].append(i)

        # Members: a weight of mean 1 (a few large classes, many small) times the mean count.
        self.members = []
        for i in range(classes):
            u = (h(i, 3) >> 11) / float(1 << 53)
            count = max(3, round(members_mean * (0.25 + 2.25 * u * u)))
            names, seen = [], set()
            for j in ("New", "IsA", "PrintSelf"):
                names.append(j)
                seen.add(j)
            j = 0
            while len(names) < count:
                name = VERBS[h(i, j, 4) % len(VERBS)] + WORDS[h(i, j, 5) % len(WORDS)]
                j += 1
                if name not in seen:
                    seen.add(name)
                    names.append(name)
            self.members.append(names)
        self.member_anchor = [{m: anchor_of(f"{self.names[i]}::{m}") for m in ms}
                              for i, ms in enumerate(self.members)]

        # Files: each holds the classes of a run of numbers, and lives in a leaf directory.
        self.file_classes = [[] for _ in range(files)]
        self.class_file = []
        for i in range(classes):
            f = i * files // classes
            self.file_classes[f].append(i)
            self.class_file.append(f)
        self.file_names = [self.names[cs[0]][2:] + ".h" for cs in self.file_classes]
        self.file_dir = [leaves[f % len(leaves)] for f in range(files)]
        self.dir_files = {d: [] for d in self.dirs}
        for f, d in enumerate(self.file_dir):
            self.dir_files[d].append(f)
        # Each file's source lines: a licence block, the includes, then each class's declaration
        # with a line a member; the line of each member is what the class page links.
        self.file_includes = []
        self.member_line = {}
        for f, cs in enumerate(self.file_classes):
            includes = sorted({h(f, k, 8) % files for k in range(3)} - {f})
            self.file_includes.append(includes)
            line = 15 + len(includes) + 1
            for i in cs:
                line += 3  # the class line, "{" and "public:"
                for m in self.members[i]:
                    self.member_line[(i, m)] = line
                    line += 1
                line += 2  # "};" and a blank line
        self.tops = self.dirs[:tops]

    def has_graph(self, i):
        """Whether the class page shows an inheritance graph: the classes of five or more derived."""
        return len(self.derived[i]) >= 5

    # Page names.
    def class_page(self, i):
        return f"class{self.names[i]}.html"

    def file_page(self, f):
        return self.file_names[f].replace(".", "_8") + ".html"

    def source_page(self, f):
        return self.file_names[f].replace(".", "_8") + "_source.html"

    def member_href(self, i, m):
        return f"{self.class_page(i)}#{self.member_anchor[i][m]}"

    # The parts every page shares.
    def head(self, p, title, current):
        p.add('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
              '"https://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">\n'
              '<html xmlns="http://www.w3.org/1999/xhtml" lang="en">\n<head>\n'
              '<meta http-equiv="Content-Type" content="text/xhtml;charset=UTF-8"/>\n'
              '<meta name="viewport" content="width=device-width, initial-scale=1"/>\n'
              f'<title>VX: {title}</title>\n'
              '<link href="tabs.css" rel="stylesheet" type="text/css"/>\n'
              '<script type="text/javascript" src="jquery.js"></script>\n'
              '<script type="text/javascript" src="dynsections.js"></script>\n'
              '<link href="navtree.css" rel="stylesheet" type="text/css"/>\n'
              '<script type="text/javascript" src="navtree.js"></script>\n'
              '<link rel="shortcut icon" href="favicon.png" type="image/x-icon"/>\n'
              '<link href="doxygen.css" rel="stylesheet" type="text/css"/>\n</head>\n<body>\n'
              '<div id="top">\n<div id="titlearea"><table cellspacing="0" cellpadding="0"><tbody><tr>'
              '<td id="projectlogo"><img alt="Logo" src="logo.png"/></td>'
              '<td id="projectalign"><div id="projectname">VX <span id="projectnumber">9.1.0</span>'
              '</div></td></tr></tbody></table></div>\n')
        p.add('<div id="navrow1" class="tabs"><ul class="tablist">')
        for href, text in (("index.html", "Main&#160;Page"), ("pages.html", "Related&#160;Pages"),
                           ("annotated.html", "Classes"), ("files.html", "Files")):
            li = ' class="current"' if current == href else ""
            p.add(f"<li{li}>{p.a(href, f'<span>{text}</span>', None)}</li>")
        p.add('</ul></div>\n<div id="navrow2" class="tabs2"><ul class="tablist">')
        for href, text in (("annotated.html", "Class&#160;List"), ("classes.html", "Class&#160;Index"),
                           ("hierarchy.html", "Class&#160;Hierarchy"), ("functions.html", "Class&#160;Members")):
            p.add(f"<li>{p.a(href, f'<span>{text}</span>', None)}</li>")
        p.add('</ul></div>\n</div><!-- top -->\n<div id="side-nav" class="ui-resizable side-nav-resizable">'
              '<div id="nav-tree"><div id="nav-tree-contents"><ul>')
        p.add(f"<li>{p.a('index.html', 'VX', None)}<ul>")
        p.add(f"<li>{p.a('pages.html', 'Related Pages', None)}<ul>")
        for href, text in self.guides:
            p.add(f"<li>{p.a(href, text, None)}</li>")
        p.add(f"<li>{p.a('graph_legend.html', 'Graph Legend', None)}</li></ul></li>")
        p.add(f"<li>{p.a('annotated.html', 'Classes', None)}<ul>")
        for href, text in (("annotated.html", "Class List"), ("classes.html", "Class Index"),
                           ("hierarchy.html", "Class Hierarchy"), ("functions.html", "Class Members")):
            p.add(f"<li>{p.a(href, text, None)}</li>")
        p.add(f"</ul></li><li>{p.a('files.html', 'Files', None)}<ul>")
        for top in self.tops:
            p.add(f"<li>{p.a(dir_page(top), top, None)}")
            if self.dir_children[top]:
                p.add("<ul>")
                for child in self.dir_children[top]:
                    p.add(f"<li>{p.a(dir_page(child), child.split('/')[1], None)}</li>")
                p.add("</ul>")
            p.add("</li>")
        p.add("</ul></li></ul></li></ul></div></div></div>\n"
              '<div id="doc-content">\n')

    def foot(self, p):
        p.add('</div><!-- doc-content -->\n<hr class="footer"/><address class="footer"><small>'
              f'Generated by&#160;<a href="{GENERATOR_SITE}"><img class="footer" src="doxygen.svg" '
              'width="104" height="31" alt="doxygen"/></a> 1.9.4</small></address>\n</body>\n</html>\n')
        p.links += 1

    # Index pages.
    def main_page(self):
        p = Page()
        self.head(p, "Main Page", "index.html")
        p.add('<div class="header"><div class="headertitle"><div class="title">VX Documentation</div>'
              '</div></div>\n<div class="contents"><div class="textblock"><p>This is the reference of '
              f'the VX libraries: start with the {p.a("annotated.html", "class list")}, the '
              f'{p.a("hierarchy.html", "class hierarchy")} or the {p.a("files.html", "file list")}; '
              f'every member is in the {p.a("functions.html", "index of class members")}.</p>\n<h2>Guides</h2><ul>')
        for href, text in self.guides:
            p.add(f"<li>{p.a(href, text)}</li>")
        p.add("</ul>\n<h2>Modules</h2><ul>")
        for top in self.tops:
            p.add(f"<li>{p.a(dir_page(top), top)}</li>")
        p.add("</ul></div></div>\n")
        self.foot(p)
        return p

    def related_pages(self):
        p = Page()
        self.head(p, "Related Pages", "pages.html")
        p.add('<div class="header"><div class="headertitle"><div class="title">Related Pages</div></div>'
              '</div>\n<div class="contents"><div class="textblock">Here is a list of all related '
              'documentation pages:</div><div class="directory"><table class="directory">')
        for href, text in self.guides + [("graph_legend.html", "Graph Legend")]:
            p.add(f'<tr><td class="entry">{p.a(href, text)}</td><td class="desc"></td></tr>\n')
        p.add("</table></div></div>\n")
        self.foot(p)
        return p

    def guide(self, k):
        p = Page()
        title = self.guides[k][1]
        self.head(p, title, "pages.html")
        p.add(f'<div class="header"><div class="headertitle"><div class="title">{title}</div></div></div>\n'
              '<div class="contents"><div class="textblock">')
        classes = len(self.names)
        for para in range(8):
            p.add("<p>")
            for s in range(5):
                i = self.h(k, para, s, 9) % classes
                m = self.members[i][self.h(k, para, s, 10) % len(self.members[i])]
                p.add(f"A pipeline starts from {p.a(self.class_page(i), self.names[i])}, whose "
                      f"{p.a(self.member_href(i, m), m + '()')} prepares the data. ")
            p.add("</p>\n")
        p.add("<p>See also " + ", ".join(p.a(EXTERNAL[(k + e) % len(EXTERNAL)], "the reference", None)
                                        for e in range(2)) + ".</p>")
        p.add("</div></div>\n")
        self.foot(p)
        return p

    def graph_legend(self):
        p = Page()
        self.head(p, "Graph Legend", "pages.html")
        p.add('<div class="header"><div class="headertitle"><div class="title">Graph Legend</div></div>'
              '</div>\n<div class="contents"><p>This page explains how to interpret the graphs of the '
              'class pages.</p><p><img src="graph_legend.png" alt="legend"/></p><p>A filled box is the '
              f'class the graph is made for; see {p.a("hierarchy.html", "the class hierarchy")}.</p>'
              "</div>\n")
        self.foot(p)
        return p

    def class_list(self):
        p = Page()
        self.head(p, "Class List", "annotated.html")
        p.add('<div class="header"><div class="headertitle"><div class="title">Class List</div></div>'
              '</div>\n<div class="contents"><div class="textblock">Here are the classes, structs, '
              'unions and interfaces with brief descriptions:</div><div class="directory">'
              '<table class="directory">\n')
        for n, i in enumerate(sorted(range(len(self.names)), key=lambda i: self.names[i])):
            p.add(f'<tr id="row_{n}_" class="{"even" if n % 2 == 0 else "odd"}"><td class="entry">'
                  f'<span class="icona"><span class="icon">C</span></span>'
                  f'{p.a(self.class_page(i), self.names[i])}</td><td class="desc">'
                  f'{self.brief(i)}</td></tr>\n')
        p.add("</table></div></div>\n")
        self.foot(p)
        return p

    def brief(self, i):
        return f"{VERBS[self.h(i, 11) % len(VERBS)].lower()}s {WORDS[self.h(i, 12) % len(WORDS)].lower()} data"

    def class_index(self):
        p = Page()
        self.head(p, "Class Index", "classes.html")
        order = sorted(range(len(self.names)), key=lambda i: self.names[i])
        groups = {}
        for i in order:
            groups.setdefault(self.names[i][2].lower(), []).append(i)
        p.add('<div class="header"><div class="headertitle"><div class="title">Class Index</div></div>'
              '</div>\n<div class="contents"><div class="qindex">')
        p.add("&#160;|&#160;".join(p.a(f"#letter_{letter}", letter.upper(), "qindex") for letter in groups))
        p.add("</div>\n<div class=\"classindex\">")
        for letter, members in groups.items():
            p.add(f'<dl class="classindex"><dt class="alphachar"><a id="letter_{letter}" '
                  f'name="letter_{letter}">{letter.upper()}</a></dt>')
            for i in members:
                p.add(f"<dd>{p.a(self.class_page(i), self.names[i])}</dd>")
            p.add("</dl>\n")
        p.add("</div></div>\n")
        self.foot(p)
        return p

    def hierarchy(self):
        p = Page()
        self.head(p, "Class Hierarchy", "hierarchy.html")
        p.add('<div class="header"><div class="headertitle"><div class="title">Class Hierarchy</div>'
              '</div></div>\n<div class="contents"><div class="textblock">This inheritance list is '
              'sorted roughly, but not completely, alphabetically:</div><div class="directory">\n')
        roots = [i for i, b in enumerate(self.base) if b is None]
        # Depth first without recursion: the chains can be long.
        stack = [(i, 0) for i in reversed(roots)]
        p.add('<table class="directory">')
        while stack:
            i, depth = stack.pop()
            p.add(f'<tr><td class="entry"><span style="width:{16 * depth}px;display:inline-block;">'
                  f'</span>{p.a(self.class_page(i), self.names[i])}</td><td class="desc">'
                  f'{self.brief(i)}</td></tr>\n')
            stack.extend((d, depth + 1) for d in reversed(self.derived[i]))
        p.add("</table></div></div>\n")
        self.foot(p)
        return p

    def file_list(self):
        p = Page()
        self.head(p, "File List", "files.html")
        p.add('<div class="header"><div class="headertitle"><div class="title">File List</div></div>'
              '</div>\n<div class="contents"><div class="textblock">Here is a list of all files with '
              'brief descriptions:</div><div class="directory"><table class="directory">\n')
        for d in self.dirs:
            p.add(f'<tr><td class="entry"><span class="iconfclosed"></span>{p.a(dir_page(d), d)}'
                  "</td><td class=\"desc\"></td></tr>\n")
            for f in self.dir_files[d]:
                icon = p.a(self.source_page(f), '<span class="icondoc"></span>', None)
                p.add(f'<tr><td class="entry">{icon}'
                      f'{p.a(self.file_page(f), self.file_names[f])}</td><td class="desc"></td></tr>\n')
        p.add("</table></div></div>\n")
        self.foot(p)
        return p

    def member_letters(self, p):
        p.add('<div class="qindex">' + "&#160;|&#160;".join(
            p.a(f"functions_{letter}.html", letter, "qindex") for letter in self.letters) + "</div>\n")

    def members_all(self):
        p = Page()
        self.head(p, "Class Members", "functions.html")
        p.add('<div class="contents"><div class="textblock">Here is a list of all class members with '
              'links to the classes they belong to, by their first letter:</div>\n')
        self.member_letters(p)
        p.add("</div>\n")
        self.foot(p)
        return p

    def members_of_letter(self, letter, declared):
        p = Page()
        self.head(p, "Class Members", "functions.html")
        p.add('<div class="contents"><div class="textblock">Here is a list of all class members with '
              'links to the classes they belong to:</div>\n')
        self.member_letters(p)
        p.add(f'<h3><a id="index_{letter}" name="index_{letter}"></a>- {letter} -</h3><ul>\n')
        for m in sorted(name for name in declared if name[0].lower() == letter):
            p.add(f"<li>{m}()&#160;: " + ", ".join(p.a(self.member_href(i, m), self.names[i])
                                                   for i in declared[m]) + "</li>\n")
        p.add("</ul></div>\n")
        self.foot(p)
        return p

    def directory(self, d):
        p = Page()
        self.head(p, f"{d} Directory Reference", "files.html")
        p.add('<div id="nav-path" class="navpath"><ul>')
        parts = d.split("/")
        for k in range(len(parts)):
            p.add(f'<li class="navelem">{p.a(dir_page("/".join(parts[:k + 1])), parts[k])}</li>')
        p.add(f'</ul></div>\n<div class="header"><div class="headertitle"><div class="title">{parts[-1]} '
              'Directory Reference</div></div></div>\n<div class="contents"><table class="memberdecls">')
        if self.dir_children[d]:
            p.add('<tr class="heading"><td colspan="2"><h2 class="groupheader"><a id="subdirs" '
                  'name="subdirs"></a>Directories</h2></td></tr>\n')
            for child in self.dir_children[d]:
                p.add(f'<tr><td class="memItemLeft">directory&#160;</td><td class="memItemRight">'
                      f'{p.a(dir_page(child), child.split("/")[1])}</td></tr>\n')
        if self.dir_files[d]:
            p.add('<tr class="heading"><td colspan="2"><h2 class="groupheader"><a id="files" '
                  'name="files"></a>Files</h2></td></tr>\n')
            for f in self.dir_files[d]:
                p.add(f'<tr><td class="memItemLeft">file&#160;</td><td class="memItemRight">'
                      f'{p.a(self.file_page(f), self.file_names[f])}</td></tr>\n'
                      f'<tr><td class="mdescLeft">&#160;</td><td class="mdescRight">'
                      f'{p.a(self.source_page(f), "[code]")}</td></tr>\n')
        p.add("</table></div>\n")
        self.foot(p)
        return p

    # File pages.
    def nav_path(self, p, f):
        p.add('<div id="nav-path" class="navpath"><ul>')
        parts = self.file_dir[f].split("/")
        for k in range(len(parts)):
            p.add(f'<li class="navelem">{p.a(dir_page("/".join(parts[:k + 1])), parts[k])}</li>')
        p.add(f'<li class="navelem">{p.a(self.file_page(f), self.file_names[f])}</li></ul></div>\n')

    def file_doc(self, f):
        p = Page()
        name = self.file_names[f]
        self.head(p, f"{name} File Reference", "files.html")
        self.nav_path(p, f)
        p.add(f'<div class="header"><div class="summary">{p.a("#nested-classes", "Classes", None)}</div>'
              f'<div class="headertitle"><div class="title">{name} File Reference</div></div></div>\n'
              '<div class="contents"><div class="textblock"><code>#include "vxObject.h"</code><br/>')
        for g in self.file_includes[f]:
            p.add(f'<code>#include &quot;{p.a(self.source_page(g), self.file_names[g])}&quot;</code><br/>')
        p.add(f'</div><p>{p.a(self.source_page(f), "Go to the source code of this file.")}</p>\n'
              '<table class="memberdecls"><tr class="heading"><td colspan="2"><h2 class="groupheader">'
              '<a id="nested-classes" name="nested-classes"></a>Classes</h2></td></tr>\n')
        for i in self.file_classes[f]:
            p.add(f'<tr><td class="memItemLeft">class &#160;</td><td class="memItemRight">'
                  f'{p.a(self.class_page(i), self.names[i])}</td></tr>\n<tr><td class="mdescLeft">&#160;'
                  f'</td><td class="mdescRight">{self.brief(i)} {p.a(self.class_page(i) + "#details", "More...")}'
                  "</td></tr>\n")
        p.add("</table></div>\n")
        self.foot(p)
        return p

    def source(self, f):
        p = Page()
        name = self.file_names[f]
        self.head(p, f"{name} Source File", "files.html")
        self.nav_path(p, f)
        p.add(f'<div class="header"><div class="headertitle"><div class="title">{name}</div></div></div>\n'
              f'<div class="contents">{p.a(self.file_page(f), "Go to the documentation of this file.")}'
              '<div class="fragment">')
        line = 0

        def emit(code):
            nonlocal line
            line += 1
            p.add(f'<div class="line"><a id="l{line:05d}" name="l{line:05d}"></a>'
                  f'<span class="lineno">{line:5d}</span>{code}</div>\n')

        emit('<span class="comment">/*=====================================================</span>')
        emit(f'<span class="comment">  Program:   VX, module {self.file_dir[f]}</span>')
        emit(f'<span class="comment">  File:      {name}</span>')
        for k in range(11):
            emit('<span class="comment">  Distributed under the terms of the licence of the package.</span>')
        emit('<span class="comment">=====================================================*/</span>')
        for g in self.file_includes[f]:
            emit(f'<span class="preprocessor">#include &quot;{p.a(self.file_page(g), self.file_names[g], "code")}&quot;</span>')
        emit("")
        classes = len(self.names)
        for i in self.file_classes[f]:
            b = self.base[i]
            base = f' : <span class="keyword">public</span> {p.a(self.class_page(b), self.names[b], "code")}' if b is not None else ""
            emit(f'<span class="keyword">class </span>VX_EXPORT {p.a(self.class_page(i), self.names[i], "code")}{base}')
            emit("{")
            emit('<span class="keyword">public</span>:')
            for k, m in enumerate(self.members[i]):
                t = self.h(i, k, 6) % classes
                emit(f'  <span class="keyword">virtual</span> {p.a(self.class_page(t), self.names[t], "code")} *'
                     f'{p.a(self.member_href(i, m), m, "code hl_function")}();')
            emit("};")
            emit("")
        p.add("</div></div>\n")
        self.foot(p)
        return p

    # Class pages.
    def class_doc(self, i):
        p = Page()
        h = self.h
        name = self.names[i]
        here = self.class_page(i)
        f = self.class_file[i]
        classes = len(self.names)
        members = self.members[i]
        position = {m: k for k, m in enumerate(members)}
        statics = [m for k, m in enumerate(members) if k >= 3 and h(i, k, 13) % 7 == 0]
        static_set = set(statics)
        methods = [m for m in members if m not in static_set]
        bases = []
        b = self.base[i]
        while b is not None and len(bases) < 3:
            bases.append(b)
            b = self.base[b]
        has_graph = self.has_graph(i)
        self.head(p, f"{name} Class Reference", "annotated.html")
        p.add('<div class="header"><div class="summary">')
        sections = [("#pub-methods", "Public Member Functions")]
        if statics:
            sections.append(("#pub-static-methods", "Static Public Member Functions"))
        sections.append(("#details", "Detailed Description"))
        p.add(" &#124;\n".join(p.a(href, text, None) for href, text in sections))
        p.add(f'</div><div class="headertitle"><div class="title">{name} Class Reference</div></div></div>\n'
              f'<div class="contents">\n<p>{self.brief(i)} {p.a(here + "#details", "More...")}</p>\n'
              f'<p><code>#include &lt;{p.a(self.source_page(f), self.file_names[f])}&gt;</code></p>\n')
        if has_graph:
            p.add(f'<div class="dynheader">Inheritance diagram for {name}:</div><div class="dyncontent">'
                  f'<div class="center"><img src="class{name}__inherit__graph.png" alt="Inheritance graph"/>'
                  f'</div><center><span class="legend">[{p.a("graph_legend.html", "legend")}]</span></center></div>\n')

        def rows(heading_id, heading, ms):
            p.add(f'<table class="memberdecls"><tr class="heading"><td colspan="2"><h2 class="groupheader">'
                  f'<a id="{heading_id}" name="{heading_id}"></a>{heading}</h2></td></tr>\n')
            for m in ms:
                k = position[m]
                t = h(i, k, 6) % classes
                param = ""
                if h(i, k, 14) % 3 == 0:
                    q = h(i, k, 15) % classes
                    param = f"{p.a(self.class_page(q), self.names[q])} *"
                p.add(f'<tr class="memitem:{self.member_anchor[i][m]}"><td class="memItemLeft" align="right" '
                      f'valign="top">virtual {p.a(self.class_page(t), self.names[t])} *&#160;</td>'
                      f'<td class="memItemRight" valign="bottom">{p.a(self.member_href(i, m), m)} ({param})</td></tr>\n'
                      f'<tr class="separator:{self.member_anchor[i][m]}"><td class="memSeparator" colspan="2">'
                      "&#160;</td></tr>\n")
            p.add("</table>")

        rows("pub-methods", "Public Member Functions", methods)
        if statics:
            rows("pub-static-methods", "Static Public Member Functions", statics)
        # The members inherited from each base, by their anchors on the base's page.
        for b in bases:
            key = f"pub_methods_class{self.names[b]}"
            p.add(f'<table class="memberdecls"><tr class="inherit_header {key}"><td colspan="2" '
                  f"onclick=\"javascript:toggleInherit('{key}')\"><img src=\"closed.png\" alt=\"-\"/>&#160;"
                  f"Public Member Functions inherited from {p.a(self.class_page(b), self.names[b])}</td></tr>\n")
            for m in self.members[b][3:]:
                if m in self.member_anchor[i]:
                    continue
                p.add(f'<tr class="memitem:{self.member_anchor[b][m]} inherit {key}"><td class="memItemLeft" '
                      f'align="right" valign="top">virtual {TYPES[len(m) % len(TYPES)]}&#160;</td>'
                      f'<td class="memItemRight" valign="bottom">{p.a(self.member_href(b, m), m)} ()</td></tr>\n')
            p.add("</table>")

        p.add('<a id="details" name="details"></a><h2 class="groupheader">Detailed Description</h2>\n'
              f'<div class="textblock"><p>{self.brief(i)}.</p>\n')
        if self.base[i] is not None:
            b = self.base[i]
            p.add(f"<p>Derived from {p.a(self.class_page(b), self.names[b])}.</p>\n")
        if self.derived[i]:
            p.add("<p>Inherited by " + ", ".join(p.a(self.class_page(d), self.names[d]) for d in self.derived[i])
                  + ".</p>\n")
        see = sorted({h(i, s, 16) % classes for s in range(4)} - {i})
        p.add('<dl class="section see"><dt>See also</dt><dd>'
              + ", ".join(p.a(self.class_page(s), self.names[s]) for s in see) + "</dd></dl>\n")
        if h(i, 17) % 4 == 0:
            p.add("<p>References: " + ", ".join(p.a(EXTERNAL[(h(i, 18) + e) % len(EXTERNAL)], "external reference", None)
                                                for e in range(3)) + ".</p>\n")
        # The class's own line: three before its first member's.
        line = self.member_line[(i, members[0])] - 3
        p.add(f'<p class="definition">Definition at line {p.a(self.source_page(f) + "#l%05d" % line, line)} '
              f'of file {p.a(self.source_page(f), self.file_names[f])}.</p></div>\n'
              '<h2 class="groupheader">Member Function Documentation</h2>\n')
        for k, m in enumerate(members):
            anchor = self.member_anchor[i][m]
            t = h(i, k, 6) % classes
            p.add(f'<a id="{anchor}" name="{anchor}"></a>\n<h2 class="memtitle"><span class="permalink">'
                  f'{p.a("#" + anchor, "&#9670;&#160;", None)}</span>{m}()</h2>\n<div class="memitem">'
                  f'<div class="memproto"><table class="memname"><tr><td class="memname">virtual '
                  f'{p.a(self.class_page(t), self.names[t])} * {name}::{m}</td><td>(</td>'
                  '<td class="paramname"></td><td>)</td></tr></table></div><div class="memdoc">\n')
            if bases and m in self.member_anchor[bases[0]]:
                b = bases[0]
                p.add(f"<p>Reimplemented from {p.a(self.member_href(b, m), self.names[b])}.</p>\n")
            overriding = [d for d in self.derived[i] if m in self.member_anchor[d]]
            if overriding:
                p.add("<p>Reimplemented in " + ", ".join(p.a(self.member_href(d, m), self.names[d])
                                                         for d in overriding) + ".</p>\n")
            line = self.member_line[(i, m)]
            p.add(f'<p class="definition">Definition at line {p.a(self.source_page(f) + "#l%05d" % line, line)} '
                  f'of file {p.a(self.source_page(f), self.file_names[f])}.</p>\n</div></div>\n')
        p.add("<hr/>The documentation for this class was generated from the following file:<ul>"
              f"<li>{self.file_dir[f]}/{p.a(self.file_page(f), self.file_names[f])}</li></ul></div>\n")
        self.foot(p)
        return p

    def pages(self):
        """Every page as (file name, writer), in a fixed order."""
        declared = {}
        for i, ms in enumerate(self.members):
            for m in ms:
                declared.setdefault(m, []).append(i)
        yield "index.html", self.main_page
        yield "pages.html", self.related_pages
        yield "graph_legend.html", self.graph_legend
        for k, (href, _) in enumerate(self.guides):
            yield href, lambda k=k: self.guide(k)
        yield "annotated.html", self.class_list
        yield "classes.html", self.class_index
        yield "hierarchy.html", self.hierarchy
        yield "files.html", self.file_list
        yield "functions.html", self.members_all
        for letter in self.letters:
            yield f"functions_{letter}.html", lambda letter=letter: self.members_of_letter(letter, declared)
        for d in self.dirs:
            yield dir_page(d), lambda d=d: self.directory(d)
        for f in range(len(self.file_names)):
            yield self.file_page(f), lambda f=f: self.file_doc(f)
            yield self.source_page(f), lambda f=f: self.source(f)
        for i in range(len(self.names)):
            yield self.class_page(i), lambda i=i: self.class_doc(i)


def count_links(pages, seed, members_mean):
    site = Site(pages, seed, members_mean)
    return sum(write().links for _, write in site.pages())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the folder to write (absent or empty)")
    parser.add_argument("--pages", type=int, default=4000, help="HTML pages (4000)")
    parser.add_argument("--links", type=int, default=290, help="links a page, about (290)")
    parser.add_argument("--seed", type=int, default=1, help="the seed of the names and numbers (1)")
    args = parser.parse_args()
    if args.pages < 1 or args.links < 1:
        parser.error("--pages and --links must be positive")
    if os.path.exists(args.out) and (not os.path.isdir(args.out) or os.listdir(args.out)):
        parser.error(f"{args.out} is not an empty folder")
    try:
        Site(args.pages, args.seed, 10)
    except ValueError as error:
        parser.error(str(error))

    # The links grow with the members' mean count about linearly: two counts fit the line.
    low, high = 10, 40
    at_low = count_links(args.pages, args.seed, low)
    at_high = count_links(args.pages, args.seed, high)
    slope = (at_high - at_low) / (high - low)
    members_mean = max(1.0, low + (args.links * args.pages - at_low) / slope)

    site = Site(args.pages, args.seed, members_mean)
    os.makedirs(args.out, exist_ok=True)
    links = written = 0
    kinds = {"class": 0, "file": 0, "source": 0, "index": 0}
    for name, write in site.pages():
        page = write()
        data = page.html().encode()
        with open(os.path.join(args.out, name), "wb") as out:
            out.write(data)
        links += page.links
        written += len(data)
        kind = ("source" if name.endswith("_source.html") else "file" if name.endswith("_8h.html")
                else "class" if name.startswith("class") and name != "classes.html" else "index")
        kinds[kind] += 1
    for name, text in list(STYLES.items()) + list(SCRIPTS.items()):
        with open(os.path.join(args.out, name), "w") as out:
            out.write(text)
    images = ["logo.png", "favicon.png", "closed.png", "graph_legend.png"]
    images += [f"class{site.names[i]}__inherit__graph.png" for i in range(len(site.names))
               if site.has_graph(i)]
    for name in images:
        with open(os.path.join(args.out, name), "wb") as out:
            out.write(PNG)
    with open(os.path.join(args.out, "doxygen.svg"), "w") as out:
        out.write('<svg xmlns="http://www.w3.org/2000/svg" width="104" height="31"></svg>\n')
    pages = sum(kinds.values())
    print(f"{pages} HTML pages ({kinds['class']} class pages, {kinds['file']} file pages, "
          f"{kinds['source']} source pages, {kinds['index']} index and directory pages), "
          f"{links} links ({links / pages:.1f} a page), {len(images)} images, "
          f"{written / 1e6:.1f} MB of HTML, members a class {members_mean:.1f} on average")


if __name__ == "__main__":
    sys.exit(main())
