#!/usr/bin/python3
"""The hostile pages read by an independent HTML5 parser (html5lib), compared with our records.

    hostile_pages_check.py expect PAGES-DIR     writes NAME.expected.json for every case
    hostile_pages_check.py compare PAGES-DIR    compares them with NAME.json and NAME.twin.json

PAGES-DIR holds what make_pages.py wrote and the records `veldcrawl-dev parse` printed for each page
(NAME.json) and twin (NAME.twin.json). The reading (html5_reading.py) applies the page parse's rules
to html5lib's tree, its departures from the HTML standard corrected (scripting off, as in our
parser, so noscript content is markup): element names are local names in any namespace,
lower-cased (an svg title is a title); a selection over the document visits elements in the order
the parser created them, checked here to be tree order (a page whose elements the parser moves or
re-creates is refused: html5_reading.py gives that order, html_differential_check.py compares it);
attributes without a namespace are found by name ignoring ASCII case, as the page parse finds
them; the element text is every text node below the element, script and style text included,
joined with one space and collapsed at Unicode white space. A link's source line is the line on which the page writes
its start tag (each href of a link is written once), as the HTML tokenizer reads the page: an
apostrophe in an unquoted value opens no quoted run and "<!-->" is a whole comment.

Compared, for each case: the links (target, order, placement, anchor text, child elements, source
line), the first h1, the first title and the count of empty links with the reading; the word count
(and the body text's hash where the padding leaves the body text as it was) with the twin's record.
A mismatch prints the case, the field and both values.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from html5_reading import anchor_text, attribute, element_text, elements, is_element, local_name, parse, trim  # noqa: E402

LINK_FIELDS = ("anchor_text", "placement", "has_child_elements", "source_line")


class HarnessError(Exception):
    pass


def source_line(source, href):
    """The line of the start tag that carries href="HREF", written once in the page."""
    needle = 'href="%s"' % href
    at = source.find(needle)
    if at < 0 or source.find(needle, at + 1) >= 0:
        raise HarnessError("the page must write %s exactly once" % needle)
    return source.count("\n", 0, source.rfind("<", 0, at)) + 1


def read(source):
    """The fields compared, as the page parse's rules give them on html5lib's tree."""
    root = parse(source)
    walked = elements(root)
    stamps = [node.stamp for node, _ in walked]
    if stamps != sorted(stamps):
        raise HarnessError("the parser moved or re-created elements: creation order is not tree order")

    def first_text(name):
        for node, _ in walked:
            if local_name(node) == name:
                text = element_text(node)
                if text:
                    return text
        return None

    links = []
    empty_links = 0
    for node, region in walked:
        if local_name(node) != "a":
            continue
        href = attribute(node, "href")
        if href is None:
            continue
        has_child_elements = any(is_element(child) for child in node.childNodes)
        anchor = anchor_text(node)
        if not has_child_elements and anchor is None and attribute(node, "aria-label") is None and \
                attribute(node, "title") is None:
            empty_links += 1
        reference = trim(href)
        if not reference or reference.startswith("#") or reference.startswith("javascript:"):
            continue
        links.append({"target_url": href, "anchor_text": anchor, "placement": region or "unknown",
                      "has_child_elements": has_child_elements, "source_line": source_line(source, href)})
    return {"links": links, "h1": first_text("h1"), "title": first_text("title"), "empty_link_count": empty_links}


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def expect(folder):
    for case in load(os.path.join(folder, "cases.json")):
        with open(os.path.join(folder, case["page"]), encoding="utf-8", newline="") as f:
            expected = read(f.read())
        with open(os.path.join(folder, case["name"] + ".expected.json"), "w", encoding="utf-8") as f:
            json.dump(expected, f)
        if case["twin"]:
            # The twin is read as well: the construct within the bound, the same reading.
            with open(os.path.join(folder, case["twin"]), encoding="utf-8", newline="") as f:
                expected = read(f.read())
            with open(os.path.join(folder, case["name"] + ".twin.expected.json"), "w", encoding="utf-8") as f:
                json.dump(expected, f)


def short(value):
    text = json.dumps(value)
    return text if len(text) <= 200 else text[:200] + "..."


def link_differences(got, want):
    """What differs between two link lists, one line each."""
    out = []
    got_targets = [link["target_url"] for link in got]
    want_targets = [link["target_url"] for link in want]
    if got_targets != want_targets:
        extra = [t for t in got_targets if t not in want_targets]
        missing = [t for t in want_targets if t not in got_targets]
        line = "links: got %d, want %d" % (len(got), len(want))
        if extra:
            line += "; %d not in the page's reading, from %s" % (len(extra), short(extra[:3]))
        if missing:
            line += "; %d missing, from %s" % (len(missing), short(missing[:3]))
        if not extra and not missing:
            line += "; in another order: got %s, want %s" % (short(got_targets[:5]), short(want_targets[:5]))
        out.append(line)
    # Each field of the links both lists hold (the targets are unique on these pages).
    wanted = {link["target_url"]: link for link in want}
    paired = [(link, wanted[link["target_url"]]) for link in got if link["target_url"] in wanted]
    for field in LINK_FIELDS:
        differ = [(g, w) for g, w in paired if g[field] != w[field]]
        if differ:
            g, w = differ[0]
            out.append("links.%s: %d of %d differ, first %s: got %s, want %s" %
                       (field, len(differ), len(paired), g["target_url"], short(g[field]), short(w[field])))
    return out


def differences(record, expected):
    out = link_differences(record["links"], expected["links"])
    for field in ("h1", "title", "empty_link_count"):
        if record[field] != expected[field]:
            out.append("%s: got %s, want %s" % (field, short(record[field]), short(expected[field])))
    return out


def compare(folder):
    failed = 0
    for case in load(os.path.join(folder, "cases.json")):
        name = case["name"]
        lines = []
        record = load(os.path.join(folder, name + ".json"))
        lines += differences(record, load(os.path.join(folder, name + ".expected.json")))
        if case["twin"]:
            twin = load(os.path.join(folder, name + ".twin.json"))
            twin_expected = load(os.path.join(folder, name + ".twin.expected.json"))
            lines += ["twin " + line for line in differences(twin, twin_expected)]
            for field in case["twin_fields"]:
                if record[field] != twin[field]:
                    lines.append("%s: got %s, the page without its padding %s" %
                                 (field, short(record[field]), short(twin[field])))
        if lines:
            failed += 1
            for line in lines:
                print("FAIL %s (%s): %s" % (name, case["about"], line))
        else:
            print("ok   %s" % name)
    return failed


def main(argv):
    if len(argv) != 3 or argv[1] not in ("expect", "compare"):
        sys.exit(__doc__)
    try:
        if argv[1] == "expect":
            expect(argv[2])
            return 0
        failed = compare(argv[2])
    except HarnessError as error:
        print("FAIL the harness: %s" % error)
        return 1
    if failed:
        print("%d of the cases failed" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
