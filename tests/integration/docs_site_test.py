#!/usr/bin/python3
"""The reference site that bench/make_docs_site.py writes, read back page by page.

    docs_site_test.py PATH-TO-make_docs_site.py

Small sites (a few hundred pages) at a few link densities, each read with html.parser: the HTML
page count is the one asked for; every page is reachable from index.html by links; every link,
image, stylesheet and script inside the site names a file the site holds, and every #anchor a
link names (on its own page or another) is an id or name on that page; the links a page come out
within a tenth of the density asked for; the shapes the benchmark is for are there (member anchors
on the same page, base classes' member anchors, external links, index pages of many links); and
the same options write the same bytes, another seed other bytes. Prints one line a check.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import urllib.parse
from html.parser import HTMLParser

generator = sys.argv[1]
failures = 0


def check(name, ok, detail=""):
    global failures
    if ok:
        print(f"ok   {name}")
    else:
        failures += 1
        print(f"FAIL {name}: {detail}")


class Reader(HTMLParser):
    """The references and the ids of one page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []  # <a href>
        self.assets = []  # img src, script src, link href
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for key in ("id", "name"):
            if attrs.get(key):
                self.ids.add(attrs[key])
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        elif tag in ("img", "script") and attrs.get("src"):
            self.assets.append(attrs["src"])
        elif tag == "link" and attrs.get("href"):
            self.assets.append(attrs["href"])


def generate(out, *options):
    done = subprocess.run([sys.executable, generator, out, *options], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"FAIL {generator} {' '.join(options)} exited {done.returncode}: {done.stderr}")
    return done.stdout


def digest(folder):
    whole = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        whole.update(name.encode() + b"\0")
        with open(os.path.join(folder, name), "rb") as f:
            whole.update(f.read())
    return whole.hexdigest()


def read_site(folder):
    pages = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".html"):
            reader = Reader()
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                reader.feed(f.read())
            pages[name] = reader
    return pages


def local(href):
    """The file and fragment a reference names inside the site, None for one outside it."""
    parts = urllib.parse.urlsplit(href)
    if parts.scheme or parts.netloc:
        return None
    return parts.path, parts.fragment


def check_site(label, folder, pages_wanted, links_wanted):
    files = set(os.listdir(folder))
    pages = read_site(folder)
    check(f"{label}: {pages_wanted} HTML pages", len(pages) == pages_wanted, f"{len(pages)} pages")

    # Every reference inside the site names a file it holds, and each fragment an id of that page.
    missing, unanchored = [], []
    for name, page in pages.items():
        for href in page.links + page.assets:
            target = local(href)
            if target is None:
                continue
            path, fragment = target
            path = path or name
            if path not in files:
                missing.append(f"{name} -> {href}")
            elif fragment and path in pages and fragment not in pages[path].ids:
                unanchored.append(f"{name} -> {href}")
    check(f"{label}: every reference inside the site names a file of it", not missing, missing[:3])
    check(f"{label}: every #anchor linked is an id of its page", not unanchored, unanchored[:3])

    # Reachable from the start page by <a href> alone.
    seen, queue = {"index.html"}, ["index.html"]
    while queue:
        for href in pages[queue.pop()].links:
            target = local(href)
            if target and target[0] in pages and target[0] not in seen:
                seen.add(target[0])
                queue.append(target[0])
    unreached = sorted(set(pages) - seen)
    check(f"{label}: every page reachable from index.html", not unreached,
          f"{len(unreached)} not, e.g. {unreached[:3]}")

    links = sum(len(p.links) for p in pages.values())
    mean = links / len(pages)
    check(f"{label}: about {links_wanted} links a page", abs(mean - links_wanted) <= links_wanted / 10,
          f"{mean:.1f} a page")
    return pages


with tempfile.TemporaryDirectory() as work:
    first, again, other_seed = (os.path.join(work, n) for n in ("first", "again", "seed"))
    generate(first, "--pages", "300", "--links", "290")
    pages = check_site("300 pages, 290 links", first, 300, 290)

    # The shapes: a class page links its own members' anchors (as "#anchor" and by its own name)
    # and its base's members by their anchors on the base's page; pages link outside the site;
    # the index pages link every class page.
    classes = [n for n in pages if n.startswith("class") and n != "classes.html"]
    own_anchor = sum(1 for n in classes if any(h.startswith("#a") for h in pages[n].links)
                     and any(h.startswith(n + "#a") for h in pages[n].links))
    check("class pages link their members' anchors on the same page", own_anchor == len(classes),
          f"{own_anchor} of {len(classes)}")
    base_anchor = sum(1 for n in classes
                      if any(h.startswith("class") and "#a" in h and not h.startswith(n + "#")
                             for h in pages[n].links))
    check("most class pages link members of other classes by anchor", base_anchor > len(classes) // 2,
          f"{base_anchor} of {len(classes)}")
    external = sum(1 for p in pages.values() if any(h.startswith("https://") for h in p.links))
    check("every page links outside the site", external == len(pages), f"{external} of {len(pages)}")
    for index in ("annotated.html", "classes.html", "hierarchy.html"):
        linked = {h for h in pages[index].links if h in classes}
        check(f"{index} links every class page", linked == set(classes),
              f"{len(linked)} of {len(classes)}")
    file_pages = [n for n in pages if n.endswith("_8h.html")]
    unsourced = [n for n in file_pages if n.replace(".html", "_source.html") not in pages]
    check("every file page has its source page", file_pages and not unsourced,
          f"{len(file_pages)} file pages, without: {unsourced[:3]}")

    generate(again, "--pages", "300", "--links", "290")
    check("the same options write the same bytes", digest(first) == digest(again))
    generate(other_seed, "--pages", "300", "--links", "290", "--seed", "2")
    check("another seed writes another site", digest(first) != digest(other_seed))

    for pages_wanted, links_wanted in ((200, 120), (200, 500)):
        folder = os.path.join(work, f"site-{pages_wanted}-{links_wanted}")
        generate(folder, "--pages", str(pages_wanted), "--links", str(links_wanted))
        check_site(f"{pages_wanted} pages, {links_wanted} links", folder, pages_wanted, links_wanted)

    # A folder that holds files is refused: pages of an earlier site would stay beside the new.
    refused = subprocess.run([sys.executable, generator, first, "--pages", "300"], capture_output=True)
    check("a folder that is not empty is refused", refused.returncode != 0)

sys.exit(1 if failures else 0)
