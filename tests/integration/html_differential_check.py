#!/usr/bin/python3
"""The page parse compared, field by field, with the reading of an independent HTML5 parser.

    html_differential_check.py check --dev VELDCRAWL-DEV (--pages N [--seed S] | --dir DIR)
                                     [--cases FILE] [--jobs J] [--keep DIR] [--quiet]
    html_differential_check.py minimize --dev VELDCRAWL-DEV PAGE FIELD [--out FILE]

`check` writes N pages with fixtures/html_differential/make_pages.py (or reads the page-*.html of
DIR), and with --cases the pages of a table of minimised cases (a JSON list of {"about", "page"},
written as page-case-NN.html; a case with "departs" is one on which the page parse is known to
read otherwise, reported as KNOWN while it disagrees and failed once it agrees), has `veldcrawl-dev parse` read each, reads each with html5lib (html5_reading.py: scripting
off, the parser's departures from the HTML standard corrected), and prints every page's differing
fields with both values, then a summary: the pages compared, the pages that disagree and the pages
that disagree on each field. Each disagreeing page is copied to --keep DIR (by default a new
temporary folder, named in the summary), for `minimize`. The exit status is 1 when a page disagrees
or either reading fails.

`minimize` cuts a disagreeing page down (delta debugging, over tags and text runs, then characters)
to a small page that still disagrees on FIELD (a field name as the summary prints it, such as
"word_count" or "links.placement"), and prints it with both readings and html5lib's tree.

The reference record applies the page parse's rules to the tree: every selection over the document
visits elements in the order the parser created them (an element the adoption agency re-creates is
new when cloned); the element text joins the text nodes below an element in tree order with one
space. A link's source line is the line of the start tag that writes its marker (make_pages.py
writes each marker once), for a link listed first with that target at or after the tags placed
before it, as the page parse's forward search through the source finds it; 0 otherwise.
"""
import argparse
import bisect
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
from urllib.parse import urljoin, urlsplit, urlunsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import html5_reading as reading  # noqa: E402

BASE = "https://site.example/page"
MAKE_PAGES = os.path.join(HERE, "..", "fixtures", "html_differential", "make_pages.py")
# The reference could not compute the field faithfully for this page: it is left out.
SKIP = object()
SCALARS = ("title", "title_count", "title_length", "meta_description", "meta_description_count",
           "meta_description_length", "h1", "h1_second", "h1_count", "h1_length", "h2_first", "h2_second",
           "h2_third", "h2_first_length", "h2_second_length", "h2_third_length", "h2_count", "h3_count",
           "h4_count", "h5_count", "h6_count", "canonical", "meta_robots", "word_count", "text_length",
           "text_hash", "html_lang", "viewport_content", "og_title", "empty_link_count", "empty_button_count",
           "form_missing_label_count")
# The form controls and the types of those that need no label (compared byte for byte).
FORM_CONTROLS = ("input", "select", "textarea")
UNLABELLED_TYPES = ("reset", "hidden", "submit", "button")
LINK_FIELDS = ("anchor_text", "placement", "has_child_elements", "rel", "nofollow", "source_line")
# An ASCII reference whose resolution urllib gives as the WHATWG URL parser does.
PLAIN_REFERENCE = re.compile(r"(?:https?://[A-Za-z0-9.-]+(?::\d+)?)?[A-Za-z0-9/._~?=&%+-]*(?:#[A-Za-z0-9._~-]*)?",
                             re.IGNORECASE)
MARKER = re.compile(r"lnk\d+")


# --- the reference record ----------------------------------------------------------------------

def resolve(value):
    """resolve_page_url of the page URL and `value`: the crawl form, None, or SKIP."""
    v = reading.trim(value)
    if not v or v.startswith("#") or v.startswith(("mailto:", "tel:", "javascript:")):
        return None
    if not PLAIN_REFERENCE.fullmatch(v):
        return SKIP
    parts = urlsplit(urljoin(BASE, v))
    scheme = parts.scheme.lower()
    if scheme not in ("http", "https") or not parts.hostname:
        return None
    host = parts.hostname.lower()
    if parts.port is not None and parts.port != {"http": 80, "https": 443}[scheme]:
        host += ":%d" % parts.port
    return urlunsplit((scheme, host, parts.path or "/", parts.query, ""))


def rel_tokens(rel):
    return reading.collapse(rel.lower()).split(" ") if reading.collapse(rel) else []


def line_ends(source):
    """The offsets after each line break: LF, CR LF and a lone CR each end a line."""
    return [m.end() for m in re.finditer(r"\r\n|\r|\n", source)]


def source_lines(source, links):
    """The source line of each link (see the module's text); SKIP for a link without one marker."""
    cursor = 0
    out = []
    ends = line_ends(source)
    for link in links:
        markers = MARKER.findall(link["target_url"])
        found = [m.start() for m in re.finditer(re.escape(markers[0]) + r"(?!\d)", source)] if len(markers) == 1 else []
        if len(found) != 1:
            out.append(SKIP)
            continue
        tag = source.rfind("<", 0, found[0])
        # The marker must be this start tag's href value (an SVG xlink:href is no href).
        if tag >= cursor and re.fullmatch(r"<a\s+href=[\"']?\s*[^\"'<>]*", source[tag:found[0]], re.IGNORECASE):
            out.append(1 + bisect.bisect_right(ends, tag))
            cursor = source.find(">", found[0]) + 1
        else:
            out.append(0)
    return out


def ascii_lower(text):
    return text.translate({c: c + 32 for c in range(ord("A"), ord("Z") + 1)})


def meta_contents(metas, key):
    out = []
    for node in metas:
        name = reading.attribute(node, "name")
        if name is None:
            name = reading.attribute(node, "property")
        if name is None or ascii_lower(name) != ascii_lower(key):
            continue
        content = reading.attribute(node, "content")
        if content is not None and reading.collapse(content):
            out.append(reading.collapse(content))
    return out


def document_base(root):
    """The document base URL (HTML 2.4.1): the href of the first HTML base element that has one, in
    tree order, resolved against the page URL when that gives an http or https URL; else the page URL."""
    for node, _ in reading.elements(root):
        if reading.local_name(node) != "base" or node.namespace not in (None, reading.HTML):
            continue
        href = reading.attribute(node, "href")
        if href is None:
            continue
        resolved = urljoin(BASE, reading.trim(href))
        return resolved if urlsplit(resolved).scheme.lower() in ("http", "https") else BASE
    return BASE


def reference_record(source):
    """The compared fields as the page parse's rules give them on html5lib's corrected tree."""
    root = reading.parse(source)
    ordered = reading.creation_order(root)
    named = {}
    for node, region in ordered:
        named.setdefault(reading.local_name(node), []).append((node, region))

    def nodes(name):
        return [node for node, _ in named.get(name, [])]

    def head_nodes(name):
        # The document's title, meta and link elements are of its own tree: a shadow root's are not.
        return [node for node in nodes(name) if not reading.in_shadow_tree(node)]

    def texts(name, of=nodes):
        return [t for t in (reading.element_text(node) for node in of(name)) if t]

    record = {}
    titles, h1s, h2s = texts("title", head_nodes), texts("h1"), texts("h2")
    descriptions = meta_contents(head_nodes("meta"), "description")

    def nth(items, i):
        return items[i] if i < len(items) else None

    for field, items, index in (("title", titles, 0), ("meta_description", descriptions, 0), ("h1", h1s, 0),
                                ("h1_second", h1s, 1), ("h2_first", h2s, 0), ("h2_second", h2s, 1),
                                ("h2_third", h2s, 2)):
        record[field] = nth(items, index)
    record["title_count"], record["meta_description_count"] = len(titles), len(descriptions)
    record["h1_count"], record["h2_count"] = len(h1s), len(h2s)
    for field in ("title", "meta_description", "h1", "h2_first", "h2_second", "h2_third"):
        record[field + "_length"] = len(record[field]) if record[field] is not None else 0
    for level in range(3, 7):
        record["h%d_count" % level] = len(nodes("h%d" % level))

    record["canonical"] = None
    for node in head_nodes("link"):
        rel, href = reading.attribute(node, "rel"), reading.attribute(node, "href")
        if rel is None or "canonical" not in rel_tokens(rel) or href is None:
            continue
        resolved = resolve(href)
        if resolved is not None:
            record["canonical"] = resolved
            break
    record["meta_robots"] = nth(meta_contents(head_nodes("meta"), "robots"), 0)
    record["viewport_content"] = nth(meta_contents(head_nodes("meta"), "viewport"), 0)
    record["og_title"] = nth(meta_contents(head_nodes("meta"), "og:title"), 0)

    bodies = [node for node, _ in reading.elements(root) if reading.local_name(node) == "body"]
    body = reading.element_text(bodies[0]) if bodies else ""
    record["word_count"] = reading.count_words(body)
    record["text_length"] = len(body)
    record["text_hash"] = reading.fnv1a_64_hex(body) if body else None

    record["html_lang"] = None
    for node in nodes("html"):
        lang = reading.attribute(node, "lang")
        if lang is not None:
            record["html_lang"] = reading.collapse(lang) or None
            break

    empty_buttons = 0
    for node in nodes("button"):
        if not reading.element_text(node) and reading.attribute(node, "aria-label") is None and \
                reading.attribute(node, "title") is None:
            empty_buttons += 1
    record["empty_button_count"] = empty_buttons

    label_targets = {value for value in (reading.attribute(node, "for") for node in nodes("label")) if value is not None}
    missing_labels = 0
    for node in [node for node, _ in ordered if reading.local_name(node) in FORM_CONTROLS]:
        if reading.attribute(node, "type") in UNLABELLED_TYPES:
            continue
        if any(reading.attribute(node, name) is not None for name in ("aria-label", "aria-labelledby", "title")):
            continue
        if reading.attribute(node, "id") in label_targets:
            continue
        missing_labels += 1
    record["form_missing_label_count"] = missing_labels

    links = []
    empty_links = 0
    # An empty href and a fragment name the page itself only while the document base URL is the
    # page (fragments aside); else the URL parser resolves them against that base.
    base_is_page = urlsplit(document_base(root))._replace(fragment="") == urlsplit(BASE)._replace(fragment="")
    for node, region in named.get("a", []):
        href = reading.attribute(node, "href")
        if href is None:
            continue
        has_child_elements = any(reading.is_element(child) for child in node.childNodes)
        anchor = reading.anchor_text(node)
        if not has_child_elements and anchor is None and reading.attribute(node, "aria-label") is None and \
                reading.attribute(node, "title") is None:
            empty_links += 1
        reference = reading.trim(href)
        if reference.startswith("javascript:") or (base_is_page and (not reference or reference.startswith("#"))):
            continue
        rel = reading.attribute(node, "rel")
        links.append({"target_url": href, "anchor_text": anchor, "placement": region or "unknown",
                      "has_child_elements": has_child_elements,
                      "rel": reading.collapse(rel) if rel is not None else None,
                      "nofollow": rel is not None and "nofollow" in ascii_lower(reading.collapse(rel)).split(" ")})
    for link, line in zip(links, source_lines(source, links)):
        link["source_line"] = line
    record["links"] = links
    record["empty_link_count"] = empty_links

    record["hreflang_links"] = []
    for node in head_nodes("link"):
        rel, hreflang, href = (reading.attribute(node, name) for name in ("rel", "hreflang", "href"))
        if rel is None or hreflang is None or href is None or "alternate" not in rel_tokens(rel):
            continue
        record["hreflang_links"].append({"hreflang": reading.collapse(hreflang), "href": href})
    record["images"] = []
    for node in nodes("img"):
        if all(reading.attribute(node, name) is None for name in ("src", "data-src", "data-lazy-src", "data-original")):
            continue
        alt = reading.attribute(node, "alt")
        record["images"].append({"alt": reading.collapse(alt) or None if alt is not None else None,
                                 "alt_present": alt is not None})
    return record, root


# --- comparing ---------------------------------------------------------------------------------

def short(value):
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= 160 else text[:160] + "..."


def differences(ours, want):
    """{field: line} for every field that differs."""
    out = {}
    for field in SCALARS:
        if want[field] is SKIP:
            continue
        if ours[field] != want[field]:
            out[field] = "ours %s, reference %s" % (short(ours[field]), short(want[field]))
    got_targets = [link["target_url"] for link in ours["links"]]
    want_targets = [link["target_url"] for link in want["links"]]
    if got_targets != want_targets:
        out["links"] = "ours %s, reference %s" % (short(got_targets), short(want_targets))
    # Each field of the links both lists hold, paired in order by target.
    pending = {}
    for link in want["links"]:
        pending.setdefault(link["target_url"], []).append(link)
    for field in LINK_FIELDS:
        differ = []
        queues = {target: list(items) for target, items in pending.items()}
        for link in ours["links"]:
            if not queues.get(link["target_url"]):
                continue
            other = queues[link["target_url"]].pop(0)
            if other[field] is not SKIP and link[field] != other[field]:
                differ.append((link, other))
        if differ:
            g, w = differ[0]
            out["links." + field] = "%d differ, first %s: ours %s, reference %s" % (
                len(differ), short(g["target_url"]), short(g[field]), short(w[field]))
    got = [{"hreflang": h["hreflang"], "href": h["href"]} for h in ours["hreflang_links"]]
    if got != want["hreflang_links"]:
        out["hreflang_links"] = "ours %s, reference %s" % (short(got), short(want["hreflang_links"]))
    got = [{"alt": i["alt"], "alt_present": i["alt_present"]} for i in ours["images"]]
    if got != want["images"]:
        out["images"] = "ours %s, reference %s" % (short(got), short(want["images"]))
    return out


def our_record(dev, path):
    env = dict(os.environ)
    # The leak check at exit costs more than the parse of a small page; other tests keep it.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    done = subprocess.run([dev, "parse", "--base", BASE, path], capture_output=True, env=env, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("veldcrawl-dev parse exited %d: %s" % (done.returncode, done.stderr.decode(errors="replace")[-400:]))
    return json.loads(done.stdout)


def read_page(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def compare_page(args):
    dev, path = args
    try:
        ours = our_record(dev, path)
        want, _ = reference_record(read_page(path))
        return path, differences(ours, want), None
    except Exception as error:  # a crash of either side is a failure of the page
        return path, {}, "%s: %s" % (type(error).__name__, error)


def check(options):
    if options.dir:
        folder = options.dir
    else:
        folder = tempfile.mkdtemp(prefix="html-differential-")
        subprocess.run([sys.executable, MAKE_PAGES, folder, "--pages", str(options.pages), "--seed", options.seed],
                       check=True)
    # The cases on which the page parse is known to depart from the standard ("departs" names how):
    # each must still disagree, and is reported, not failed, until the parse is mended.
    departs = {}
    if options.cases:
        with open(options.cases, encoding="utf-8") as f:
            for index, case in enumerate(json.load(f)):
                name = "page-case-%02d.html" % index
                if case.get("departs"):
                    departs[name] = case["departs"]
                with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as out:
                    out.write(case["page"])
    pages = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                   if name.startswith("page-") and name.endswith(".html"))
    per_field = {}
    disagreeing = 0
    errors = 0
    known = 0
    keep = options.keep or tempfile.mkdtemp(prefix="html-differential-disagreeing-")
    os.makedirs(keep, exist_ok=True)
    with multiprocessing.Pool(options.jobs) as pool:
        for path, diffs, error in pool.imap(compare_page, [(options.dev, p) for p in pages], chunksize=4):
            name = os.path.basename(path)
            if error:
                errors += 1
                print("FAIL %s: %s" % (name, error))
                shutil.copy(path, keep)
            if name in departs:
                if diffs:
                    known += 1
                    print("KNOWN %s: %s (%s)" % (name, ", ".join(sorted(diffs)), departs[name]))
                else:
                    errors += 1
                    print("FAIL %s reads as the reference does: it departs no more, its \"departs\" goes" % name)
                continue
            if not diffs:
                continue
            disagreeing += 1
            for field, line in sorted(diffs.items()):
                per_field[field] = per_field.get(field, 0) + 1
                if not options.quiet:
                    print("DIFF %s %s: %s" % (name, field, line))
            shutil.copy(path, keep)
    if not options.dir:
        shutil.rmtree(folder)
    print("pages compared: %d, disagreeing: %d, failed to read: %d, known departures: %d" %
          (len(pages), disagreeing, errors, known))
    if disagreeing or errors:
        print("the pages that disagree or failed are in %s" % keep)
    elif not options.keep:
        os.rmdir(keep)
    for field, count in sorted(per_field.items(), key=lambda item: (-item[1], item[0])):
        print("  %-28s %d" % (field, count))
    return 1 if disagreeing or errors else 0


# --- minimising --------------------------------------------------------------------------------

def disagrees_on(dev, source, field, scratch):
    with open(scratch, "w", encoding="utf-8", newline="") as f:
        f.write(source)
    try:
        want, _ = reference_record(source)
        return field in differences(our_record(dev, scratch), want)
    except Exception:
        return False


def ddmin(parts, test):
    """Delta debugging: a 1-minimal sublist of `parts` for which test holds."""
    n = 2
    while len(parts) >= 2:
        chunk = max(1, len(parts) // n)
        subsets = [parts[i:i + chunk] for i in range(0, len(parts), chunk)]
        reduced = False
        for i in range(len(subsets)):
            complement = [p for j, s in enumerate(subsets) if j != i for p in s]
            if test(subsets[i]):
                parts, n, reduced = subsets[i], 2, True
                break
            if test(complement):
                parts, n, reduced = complement, max(n - 1, 2), True
                break
        if not reduced:
            if n >= len(parts):
                break
            n = min(len(parts), n * 2)
    return parts


def minimize(options):
    source = read_page(options.page)
    scratch = tempfile.mktemp(suffix=".html")
    test = lambda parts: disagrees_on(options.dev, "".join(parts), options.field, scratch)  # noqa: E731
    if not test([source]):
        print("the page does not disagree on %s" % options.field)
        return 1
    parts = ddmin(re.findall(r"<[^<>]*>?|[^<]+", source), test)
    parts = ddmin(list("".join(parts)), test)
    small = "".join(parts)
    if options.out:
        with open(options.out, "w", encoding="utf-8", newline="") as f:
            f.write(small)
    with open(scratch, "w", encoding="utf-8", newline="") as f:
        f.write(small)
    want, root = reference_record(small)
    ours = our_record(options.dev, scratch)
    os.unlink(scratch)
    print("page: %s" % json.dumps(small, ensure_ascii=False))
    for field, line in sorted(differences(ours, want).items()):
        print("%s: %s" % (field, line))
    print("html5lib's tree:")
    print(reading.dump(root))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("check")
    run.add_argument("--dev", required=True)
    run.add_argument("--pages", type=int, default=300)
    run.add_argument("--seed", default="1")
    run.add_argument("--dir")
    run.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    run.add_argument("--keep")
    run.add_argument("--cases")
    run.add_argument("--quiet", action="store_true")
    small = commands.add_parser("minimize")
    small.add_argument("--dev", required=True)
    small.add_argument("page")
    small.add_argument("field")
    small.add_argument("--out")
    options = parser.parse_args()
    return check(options) if options.command == "check" else minimize(options)


if __name__ == "__main__":
    sys.exit(main())
