#!/usr/bin/env bash
# veldcrawl-dev parse: the parsed record of a fixture page as JSON, with data layers chosen.
#   parse_cli_test.sh PATH-TO-veldcrawl-dev FIXTURES-DIR
set -uo pipefail
dev=$1
fixtures=$2
failures=0

out=$("$dev" parse --base https://site.example/guide "$fixtures/parser/article.html") || {
  echo "FAIL parse exited $?"
  exit 1
}
python3 - "$out" <<'PY' || failures=$((failures + 1))
import json, sys
page = json.loads(sys.argv[1])
checks = [
    ("title", page["title"] == "Crawling guide"),
    ("h1", page["h1"] == "Hello World"),
    ("canonical", page["canonical"] == "https://site.example/guide"),
    ("six links", len(page["links"]) == 6),
    ("link lines", [l["source_line"] for l in page["links"]] == [17, 17, 21, 23, 26, 29]),
    ("element record keys", set(page["links"][0]) >= {"target_url", "normalized_target_url", "link_type",
                                                       "anchor_text", "placement", "source_line"}),
    ("lists", all(k in page for k in ("images", "hreflang_links", "resources", "dom_items"))),
]
bad = [name for name, ok in checks if not ok]
for name in bad:
    print("FAIL", name)
sys.exit(1 if bad else 0)
PY

out=$("$dev" parse --base https://site.example/guide --layers technical "$fixtures/parser/article.html")
python3 - "$out" <<'PY' || failures=$((failures + 1))
import json, sys
page = json.loads(sys.argv[1])
ok = page["title"] is None and page["canonical"] == "https://site.example/guide" and page["images"] == []
print("ok   layers" if ok else "FAIL layers")
sys.exit(0 if ok else 1)
PY

# isindex is an unknown element (no prompt text, form or input), and the text that ends a form stays
# in it: read whole and in pieces of two items.
page=$(mktemp)
trap 'rm -f "$page"' EXIT
printf '%s' '<h1>One<form>Two</form>Three</h1><a href=/x><isindex></a>' >"$page"
for items in 300000 2; do
  out=$("$dev" parse --base https://site.example/ --max-items "$items" "$page")
  python3 - "$out" "$items" <<'PY' || failures=$((failures + 1))
import json, sys
page = json.loads(sys.argv[1])
got = (page["h1"], page["word_count"], page["form_missing_label_count"], [(l["target_url"], l["anchor_text"]) for l in page["links"]])
want = ("One Two Three", 3, 0, [("/x", None)])
print(("ok   " if got == want else "FAIL ") + "isindex and form text in pieces of %s: %r" % (sys.argv[2], got))
sys.exit(0 if got == want else 1)
PY
done

err=$("$dev" parse --base https://site.example/ --layers bogus "$fixtures/parser/article.html" 2>&1 >/dev/null)
[[ $? -eq 2 && "$err" == *"unknown data layer bogus"* ]] || { echo "FAIL bad layer: $err"; failures=$((failures + 1)); }
err=$("$dev" parse --base "not a url" "$fixtures/parser/article.html" 2>&1 >/dev/null)
[[ $? -eq 1 && "$err" == *"the base URL does not parse"* ]] || { echo "FAIL bad base: $err"; failures=$((failures + 1)); }
for items in 0 12x ""; do
  err=$("$dev" parse --base https://site.example/ --max-items "$items" "$fixtures/parser/article.html" 2>&1 >/dev/null)
  [[ $? -eq 2 && "$err" == *"bad --max-items $items"* ]] || { echo "FAIL bad --max-items '$items': $err"; failures=$((failures + 1)); }
done

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
