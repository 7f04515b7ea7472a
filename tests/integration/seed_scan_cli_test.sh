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

for args in "--pages 0" "--pages 12x" "--bogus 1" "--pages"; do
  # shellcheck disable=SC2086
  "$dev" seed-scan --root "$root" $args 2>/dev/null
  [ $? -eq 2 ] || fail "seed-scan $args should be a usage error"
done
"$dev" seed-scan --pages 5 2>/dev/null
[ $? -eq 2 ] || fail "seed-scan without --root should be a usage error"

[ "$failures" -eq 0 ] && echo "seed_scan_cli: all passed"
exit $((failures > 0))
