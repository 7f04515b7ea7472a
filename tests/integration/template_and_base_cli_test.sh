#!/usr/bin/env bash
# veldcrawl-dev parse reads a page as a browser does: nothing inside a template element is the
# page's (a row template and a head template leave one title, one H1 and no template link, image,
# resource, robots directive, canonical, hreflang or JSON-LD), read whole and in pieces; and the
# page's references resolve against the document base URL, the first base element's href, unless
# that is not an http or https URL (a page without one keeps the page URL); an empty or fragment
# href is a link to that base URL unless it is the page itself.
#   template_and_base_cli_test.sh PATH-TO-veldcrawl-dev FIXTURES-DIR
set -uo pipefail
dev=$1
fixtures=$2
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for items in 300000 3; do
  out=$("$dev" parse --base https://site.example/shop/list --max-items "$items" "$fixtures/parser/template_rows.html") || {
    echo "FAIL parse of the template page exited $?"
    exit 1
  }
  python3 - "$out" "$items" <<'PY' || failures=$((failures + 1))
import json, sys
page = json.loads(sys.argv[1])
h1_lines = [i["source_line"] for i in page["dom_items"] if i["item_type"] == "h1"]
checks = [
    ("one title", (page["title"], page["title_count"]) == ("Shop", 1)),
    ("one h1", (page["h1"], page["h1_count"], page["h1_second"]) == ("Shop", 1, None)),
    ("no noindex", page["meta_robots"] is None),
    ("the page's canonical", page["canonical"] == "https://site.example/shop"),
    ("no template link", [l["target_url"] for l in page["links"]] == ["/real"]),
    ("no template image", page["images"] == []),
    ("no template resource", [r["resource_url"] for r in page["resources"]] == []),
    ("no template hreflang", page["hreflang_links"] == []),
    ("no template JSON-LD", page["jsonld_count"] == 0),
    ("the page's words", page["word_count"] == 4),
    ("no template DOM item", not any("{{" in json.dumps(i) or "Row title" in json.dumps(i) for i in page["dom_items"])),
    ("the h1 on its own line", h1_lines == [9]),
    ("the link on its own line", [l["source_line"] for l in page["links"]] == [14]),
]
bad = [name for name, ok in checks if not ok]
for name in bad:
    print("FAIL template page in pieces of %s items: %s" % (sys.argv[2], name))
if bad:
    print(json.dumps(page, indent=1)[:3000])
sys.exit(1 if bad else 0)
PY
done

out=$("$dev" parse --base https://site.example/guide/page "$fixtures/parser/base_href.html") || {
  echo "FAIL parse of the base page exited $?"
  exit 1
}
python3 - "$out" <<'PY' || failures=$((failures + 1))
import json, sys
page = json.loads(sys.argv[1])
under = "https://site.example/dir/sub/"
checks = [
    ("links", [(l["normalized_target_url"], l["link_type"]) for l in page["links"]] ==
     [(under + "x", "internal"), ("https://site.example/dir/up", "internal"), ("https://site.example/abs", "internal"),
      (under + "?q=1", "internal"), ("https://other.example/y", "external")]),
    ("targets as written", [l["target_url"] for l in page["links"]] == ["x", "../up", "/abs", "?q=1", "https://other.example/y"]),
    ("canonical", page["canonical"] == under + "c"),
    ("amp", page["amp_url"] == under + "amp/"),
    ("hreflang", [h["normalized_href"] for h in page["hreflang_links"]] == [under + "de/"]),
    ("images", [i["src"] for i in page["images"]] == [under + "i.png", under]),
    ("resources", [(r["resource_url"], r["normalized_resource_url"]) for r in page["resources"]] ==
     [("amp/", under + "amp/"), ("s.css", under + "s.css"), ("i.png", under + "i.png"), ("", None)]),
    ("DOM items", [(i["item_type"], i["primary_value"], i["secondary_value"]) for i in page["dom_items"]
                   if i["item_type"] in ("canonical", "amp", "hreflang", "image")] ==
     [("canonical", under + "c", None), ("amp", under + "amp/", None), ("hreflang", "de/", under + "de/"),
      ("image", under + "i.png", "i"), ("image", under, None)]),
]
bad = [name for name, ok in checks if not ok]
for name in bad:
    print("FAIL base page: " + name)
if bad:
    print(json.dumps(page, indent=1)[:3000])
sys.exit(1 if bad else 0)
PY

# Bases that are not used: the link x resolves against the page URL as it does without one.
cases=(
  "no base element|<a href=x>x</a>"
  "a base without href|<base target=_top><a href=x>x</a>"
  "a data: base|<base href=\"data:text/html,hi\"><a href=x>x</a>"
  "a javascript: base|<base href=\"javascript:void(0)\"><a href=x>x</a>"
  "a base that does not parse|<base href=\"http://[::1\"><a href=x>x</a>"
  "a base inside a template|<template><base href=/t/></template><a href=x>x</a>"
  "an svg base|<svg><base href=/svg/></base></svg><a href=x>x</a>"
)
for case in "${cases[@]}"; do
  what=${case%%|*}
  printf '%s' "${case#*|}" >"$scratch/page.html"
  out=$("$dev" parse --base https://site.example/guide/page "$scratch/page.html")
  python3 - "$out" "$what" <<'PY' || failures=$((failures + 1))
import json, sys
page = json.loads(sys.argv[1])
got = [l["normalized_target_url"] for l in page["links"]]
ok = got == ["https://site.example/guide/x"]
print(("ok   " if ok else "FAIL ") + "%s: %r" % (sys.argv[2], got))
sys.exit(0 if ok else 1)
PY
done

# A relative base resolves against the page URL; a later base changes nothing.
printf '%s' '<base href="../"><a href=x>x</a><base href="/late/">' >"$scratch/page.html"
out=$("$dev" parse --base https://site.example/guide/deep/page "$scratch/page.html")
python3 - "$out" <<'PY' || failures=$((failures + 1))
import json, sys
got = [l["normalized_target_url"] for l in json.loads(sys.argv[1])["links"]]
ok = got == ["https://site.example/guide/x"]
print(("ok   " if ok else "FAIL ") + "relative base: %r" % got)
sys.exit(0 if ok else 1)
PY

# An empty href and a fragment resolve against the document base URL: under a base on the home
# page they are links to the home page, and while the base is the page itself (or there is none)
# they name the page and are no links.
same_page_cases=(
  "a base on the home page|<base href=\"/\">|[[\"#top\", \"https://site.example/\", \"internal\"], [\"\", \"https://site.example/\", \"internal\"]]|[[\"#top\", \"https://site.example/\"]]"
  "a base on the page itself|<base href=\"page#intro\">|[]|[]"
  "no base element||[]|[]"
)
for case in "${same_page_cases[@]}"; do
  IFS='|' read -r what head links items <<<"$case"
  printf '<html><head>%s</head><body><a href="#top">Top</a> <a href="">Home</a></body></html>' "$head" >"$scratch/page.html"
  out=$("$dev" parse --base https://site.example/guide/page "$scratch/page.html") || {
    echo "FAIL parse of the page with $what exited $?"
    failures=$((failures + 1))
    continue
  }
  python3 - "$out" "$what" "$links" "$items" <<'PY' || failures=$((failures + 1))
import json, sys
page = json.loads(sys.argv[1])
links = [[l["target_url"], l["normalized_target_url"], l["link_type"]] for l in page["links"]]
items = [[i["primary_value"], i["secondary_value"]] for i in page["dom_items"] if i["item_type"] == "link"]
ok = links == json.loads(sys.argv[3]) and items == json.loads(sys.argv[4])
print(("ok   " if ok else "FAIL ") + "fragment and empty links under %s: %r %r" % (sys.argv[2], links, items))
sys.exit(0 if ok else 1)
PY
done

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
