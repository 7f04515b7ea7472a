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

"$dev" open-database --root "$root/app" >/dev/null || fail "open-database exited $?"
db="$root/app/Data/Database/marrowfield.sqlite"
sqlite3 "$db" <<'SQL' || fail "could not write the rows"
INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at)
  VALUES ('p1', 'Site', 'https://site.localhost/', 'https://site.localhost/', '2026-01-01T00:00:00+00:00',
          '2026-01-01T00:00:00+00:00');
INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, concurrency,
                   user_agent, respect_robots_txt, use_sitemap, created_at, updated_at)
  VALUES ('s1', 'p1', 'completed', 'idle', 1000, 5, 0, 4, 'VeldcrawlBot', 1, 1, '2026-01-01T00:00:00+00:00',
          '2026-01-01T00:00:00+00:00');
INSERT INTO urls (id, scan_id, url, normalized_url, status_code, created_at, updated_at)
  VALUES ('u1', 's1', 'https://site.localhost/gone', 'https://site.localhost/gone', 404,
          '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
SQL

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
