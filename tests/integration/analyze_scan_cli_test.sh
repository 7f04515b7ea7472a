#!/usr/bin/env bash
# The scan analysis from the developer CLI: a scan with one missing page is analysed, its issues
# are counted per type, and the project gets its count and score. Rows are written with the sqlite3
# shell; without it the test is skipped.
#   analyze_scan_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

source "$(dirname "${BASH_SOURCE[0]}")/one_page_scan.sh"
write_one_page_scan "$dev" "$root/app" completed idle

out=$("$dev" analyze-scan --root "$root/app" s1) || fail "analyze-scan exited $?"
want='{"issuesCount":4,"healthScore":0,"issueTypes":{"http_4xx_page":1,"missing_h1":1,"missing_meta_description":1,"missing_title":1}}'
[[ "$out" == "$want" ]] || fail "unexpected summary: $out"
stored=$(sqlite3 "$db" "SELECT issues_count || '/' || health_score FROM projects WHERE id = 'p1'")
[[ "$stored" == "4/0" ]] || fail "project holds $stored"

err=$("$dev" analyze-scan --root "$root/app" nope 2>&1 >/dev/null)
status=$?
[[ $status == 1 && "$err" == "Scan not found" ]] || fail "unknown scan: status $status, error '$err'"
"$dev" analyze-scan --root "$root/app" >/dev/null 2>&1
[[ $? == 2 ]] || fail "a missing scan id is not a usage error"

((failures == 0)) && echo "analyze-scan CLI: all checks passed"
exit $((failures > 0))
