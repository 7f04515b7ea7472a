#!/usr/bin/env bash
# The link-graph and site-structure rebuilds from the developer CLI, on a scan seeded straight into
# the database: the printed summaries, an unknown scan and the usage errors.
#   graph_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

"$dev" open-database --root "$root/app" >/dev/null || fail "open-database exited $?"
python3 - "$root/app/Data/Database/marrowfield.sqlite" <<'PY' || fail "seeding the scan"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
now = "2026-01-01T00:00:00+00:00"
db.execute("INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
           "VALUES ('p', 'Site', 'https://site.localhost/', 'https://site.localhost/', ?, ?)", (now, now))
db.execute("INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, "
           "concurrency, user_agent, respect_robots_txt, use_sitemap, created_at, updated_at) "
           "VALUES ('s', 'p', 'completed', 'idle', 10, 5, 0, 1, 'bot', 1, 1, ?, ?)", (now, now))
pages = ["https://site.localhost/", "https://site.localhost/blog/a", "https://site.localhost/blog/b"]
for i, url in enumerate(pages):
    db.execute("INSERT INTO urls (id, scan_id, url, normalized_url, status_code, created_at, updated_at) "
               "VALUES (?, 's', ?, ?, 200, ?, ?)", (f"u{i}", url, url, now, now))
links = [("u0", 1), ("u0", 2), ("u1", 0), ("u2", 1)]
for n, (source, target) in enumerate(links):
    db.execute("INSERT INTO links (id, scan_id, source_url_id, target_url, normalized_target_url, link_type, "
               "created_at) VALUES (?, 's', ?, ?, ?, 'internal', ?)",
               (f"l{n}", source, pages[target], pages[target], now))
db.commit()
PY

out=$("$dev" rebuild-link-graph --root "$root/app" s) || fail "rebuild-link-graph exited $?"
python3 - "$out" <<'PY' || fail "link graph summary: $out"
import json, sys
s = json.loads(sys.argv[1])
assert s["status"] == "ready", s
assert (s["nodes"], s["edges"], s["clusters"], s["clusterEdges"]) == (3, 4, 2, 3), s
assert s["pagerankIterations"] >= 1 and s["seconds"] >= 0, s
PY

out=$("$dev" rebuild-structure --root "$root/app" s) || fail "rebuild-structure exited $?"
python3 - "$out" <<'PY' || fail "structure summary: $out"
import json, sys
s = json.loads(sys.argv[1])
assert (s["nodes"], s["urls"]) == (4, 3), s
assert s["seconds"] >= 0, s
PY

# A scan that does not exist: its status row is refused by the foreign key.
err=$("$dev" rebuild-link-graph --root "$root/app" nope 2>&1 >/dev/null)
status=$?
[[ $status -eq 1 && "$err" == *"FOREIGN KEY constraint failed"* ]] || fail "unknown scan: exit $status, $err"

expect_usage() {
  local text=$1
  shift
  local err status
  err=$("$dev" "$@" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 2 && "$err" == *"$text"* ]] || fail "usage $*: exit $status, stderr: $err"
}
expect_usage "rebuild-link-graph needs --root DIR and SCAN_ID" rebuild-link-graph --root "$root/app"
expect_usage "rebuild-structure needs --root DIR and SCAN_ID" rebuild-structure s
expect_usage "rebuild-structure takes one SCAN_ID" rebuild-structure --root "$root/app" s t
expect_usage "unknown option --bogus" rebuild-link-graph --bogus

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
