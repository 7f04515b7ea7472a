#!/usr/bin/env bash
# veldcrawl-dev seed-scan: a generated scan that the result commands read like a crawled one, and
# its usage errors.
#   seed_scan_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
field() { /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

seeded=$("$dev" seed-scan --root "$root" --pages 300 --name "Seeded site") || fail "seed-scan exited $?"
project=$(echo "$seeded" | field '["projectId"]')
scan=$(echo "$seeded" | field '["scanId"]')
[ "$(echo "$seeded" | field '["pages"]')" = 300 ] || fail "pages: $seeded"

listed=$("$dev" invoke --root "$root" list_projects '{"query":{}}')
[ "$(echo "$listed" | field '["items"][0]["name"]')" = "Seeded site" ] || fail "project list: $listed"
[ "$(echo "$listed" | field '["items"][0]["lastScanStatus"]')" = completed ] || fail "last scan status: $listed"

summary=$("$dev" invoke --root "$root" get_scan_summary "{\"projectId\":\"$project\"}")
[ "$(echo "$summary" | field '["id"]')" = "$scan" ] || fail "summary scan: $summary"

# 300 generated pages hold 6 stored images (every fiftieth page from the 49th), which are not HTML pages.
urls=$("$dev" invoke --root "$root" list_scan_urls "{\"query\":{\"scanId\":\"$scan\",\"limit\":1000,\"smartViewId\":\"all_urls\"}}")
[ "$(echo "$urls" | field '["total"]')" = 294 ] || fail "URL total: $(echo "$urls" | field '["total"]')"
# The 404 pages (every fiftieth from the 48th) are the HTTP errors, with the time-outs (from the 50th).
errors=$("$dev" invoke --root "$root" list_scan_urls "{\"query\":{\"scanId\":\"$scan\",\"smartViewId\":\"http_errors\"}}")
[ "$(echo "$errors" | field '["total"]')" = 12 ] || fail "HTTP errors: $(echo "$errors" | field '["total"]')"

# Two issues a page: every page holds two different types, and the list reads them.
with_issues=$("$dev" seed-scan --root "$root/issues" --pages 120 --issues-per-page 2) || fail "seed-scan with issues exited $?"
[ "$(echo "$with_issues" | field '["issues"]')" = 240 ] || fail "issue count: $with_issues"
issue_scan=$(echo "$with_issues" | field '["scanId"]')
issues=$("$dev" invoke --root "$root/issues" list_issues "{\"query\":{\"scanId\":\"$issue_scan\",\"limit\":5}}")
[ "$(echo "$issues" | field '["total"]')" = 240 ] || fail "listed issues: $(echo "$issues" | field '["total"]')"
groups=$("$dev" invoke --root "$root/issues" list_issue_groups "{\"scanId\":\"$issue_scan\"}")
[ "$(echo "$groups" | field '[0]["count"] + 0')" = 40 ] || fail "a type on every third page: $groups"
pairs=$(/usr/bin/python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT COUNT(*) FROM (SELECT url_id FROM issues GROUP BY url_id HAVING COUNT(DISTINCT issue_type) = 2)').fetchone()[0])" "$root/issues/Data/Database/marrowfield.sqlite")
[ "$pairs" = 120 ] || fail "pages with two types: $pairs"

for args in "--pages 0" "--pages 12x" "--bogus 1" "--pages" "--issues-per-page x" "--issues-per-page 101"; do
  # shellcheck disable=SC2086
  "$dev" seed-scan --root "$root" $args 2>/dev/null
  [ $? -eq 2 ] || fail "seed-scan $args should be a usage error"
done
"$dev" seed-scan --pages 5 2>/dev/null
[ $? -eq 2 ] || fail "seed-scan without --root should be a usage error"

[ "$failures" -eq 0 ] && echo "seed_scan_cli: all passed"
exit $((failures > 0))
