#!/usr/bin/env bash
# veldcrawl-dev parse on hostile pages, each compared with an independent HTML5 parser's reading
# (Debian's python3-html5lib): constructs placed across the cut of a page parsed in pieces, text
# that only looks like markup, and tags of more attributes than the parser is given. The pages are
# written by fixtures/hostile_pages/make_pages.py; HOSTILE_PAGES_BOUND=300000 builds every case at
# the crawl's bound instead of the small one most of them use.
#   hostile_pages_cli_test.sh PATH-TO-veldcrawl-dev FIXTURES-DIR
set -uo pipefail
dev=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
# The machine's python3 may lack Debian's modules; scripts/deps installs python3-html5lib.
py=/usr/bin/python3
if ! "$py" -c 'import html5lib' 2>/dev/null; then
  echo "FAIL $py cannot import html5lib: scripts/deps installs python3-html5lib"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$py" "$fixtures/hostile_pages/make_pages.py" "$work" ${HOSTILE_PAGES_BOUND:+--bound "$HOSTILE_PAGES_BOUND"} || {
  echo "FAIL make_pages.py exited $?"
  exit 1
}
# The reading takes as long as the parses: the two run side by side.
"$py" "$here/hostile_pages_check.py" expect "$work" &
reading=$!

failures=0
while IFS=$'\t' read -r page max_items; do
  bound=()
  [[ -n "$max_items" ]] && bound=(--max-items "$max_items")
  if ! "$dev" parse --base https://site.example/page "${bound[@]}" "$work/$page" >"$work/${page%.html}.json"; then
    echo "FAIL parse of $page exited with an error"
    failures=$((failures + 1))
  fi
done < <("$py" -c '
import json, sys
for case in json.load(open(sys.argv[1])):
    for page in (case["page"], case["twin"]):
        if page:
            print("%s\t%s" % (page, case["max_items"] if case["max_items"] and page == case["page"] else ""))
' "$work/cases.json")

if ! wait "$reading"; then
  echo "FAIL the html5lib reading exited with an error"
  exit 1
fi
((failures)) && exit 1
"$py" "$here/hostile_pages_check.py" compare "$work"
