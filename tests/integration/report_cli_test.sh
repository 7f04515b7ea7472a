#!/usr/bin/env bash
# The developer CLI's report and check-logo subcommands: the client report, audit report and
# tracker tasks of a small scan written to new files, and the logo check's answers.
#   report_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
python=/usr/bin/python3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

"$dev" open-database --root "$root/app" >/dev/null || fail "open-database"
"$python" - "$root/app/Data/Database/marrowfield.sqlite" <<'PY' || fail "seeding the database"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
           "VALUES ('p1', 'Site <script>alert(1)</script>', 'https://site.localhost', 'https://site.localhost/', "
           "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')")
db.execute("INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
           "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at, scan_kind, total_discovered, "
           "total_crawled, error_count) VALUES ('s1', 'p1', 'completed', 500, 4, 100, 3, 'Bot', 1, 0, "
           "'2026-02-01T00:00:00+00:00', '2026-02-01T00:00:00+00:00', 'full', 12, 10, 1)")
for i in range(10):
    critical = i % 3 == 0
    db.execute("INSERT INTO urls (id, scan_id, url, normalized_url, status_code, depth, url_depth, created_at, "
               "updated_at) VALUES (?, 's1', ?, ?, ?, 1, 1, 't', 't')",
               (f"u{i}", f"https://site.localhost/{i}", f"https://site.localhost/{i}", 404 if critical else 200))
    db.execute("INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, "
               "created_at) VALUES (?, 's1', ?, ?, ?, ?, 'd', 'r', 't')",
               (f"i{i}", f"u{i}", "http_4xx_page" if critical else "missing_h1",
                "critical" if critical else "warning", "4xx page" if critical else "Missing H1"))
db.commit()
PY

"$dev" report --root "$root/app" --project p1 --locale ru client-html "$root/client.html" >"$root/out.json" ||
  fail "client-html"
grep -q '"filePath":' "$root/out.json" || fail "client-html printed no path"
grep -q '<html lang="ru">' "$root/client.html" || fail "client-html is not Russian"
grep -q '4xx страница' "$root/client.html" || fail "client-html lacks the Russian issue title"
grep -q 'data:font/ttf;base64,' "$root/client.html" || fail "client-html lacks the font"
grep -q '<script' "$root/client.html" && fail "client-html holds a script element"
"$dev" report --root "$root/app" --project p1 audit-html "$root/audit.html" >/dev/null || fail "audit-html"
grep -q '<title>Site &lt;script&gt;alert(1)&lt;/script&gt; - SEO Audit Report</title>' "$root/audit.html" ||
  fail "audit-html title"
"$dev" report --root "$root/app" --project p1 tracker "$root/tasks.json" >/dev/null || fail "tracker"
"$python" -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["format"]=="marrowfield-tracker-tasks-v1"; assert len(d["tasks"])==2; assert d["tasks"][0]["externalKey"]=="marrowfield-s1-task-1"' \
  "$root/tasks.json" || fail "tracker JSON"
# An existing file is never replaced; an unknown project and kind are refused.
"$dev" report --root "$root/app" --project p1 tracker "$root/tasks.json" 2>/dev/null && fail "tracker replaced a file"
err=$("$dev" report --root "$root/app" --project nope audit-html "$root/none.html" 2>&1 >/dev/null)
[[ "$err" == "No scan found for this project" ]] || fail "unknown project: $err"
[[ -e "$root/none.html" ]] && fail "a failed report left a file"
"$dev" report --root "$root/app" --project p1 pie "$root/pie" 2>/dev/null
[[ $? -eq 2 ]] || fail "unknown kind is not a usage error"

printf 'data:image/svg+xml;base64,%s\n' "$(printf '<svg><rect fill="url(#a)"/></svg>' | base64 -w0)" >"$root/good.txt"
[[ "$("$dev" check-logo "$root/good.txt")" == "ok" ]] || fail "check-logo good"
printf 'data:image/svg+xml;base64,%s' "$(printf '<svg onload="alert(1)"/>' | base64 -w0)" >"$root/bad.txt"
out=$("$dev" check-logo "$root/bad.txt")
[[ $? -eq 1 && "$out" == "SVG must contain only local, passive graphics" ]] || fail "check-logo bad: $out"
printf 'https://logo.invalid/logo.png' >"$root/url.txt"
[[ "$("$dev" check-logo "$root/url.txt")" == "Invalid logo data URL" ]] || fail "check-logo URL"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
