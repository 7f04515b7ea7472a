#!/usr/bin/env bash
# The per-format export commands and the export file commands end to end through veldcrawl-dev
# invoke on a scan of 40 crawled URLs and 57 issues: each of the sixteen exports (kind, extension,
# folder, row count; the workbook read back with python3's openpyxl, the PDF checked by qpdf), the
# argument errors, a project with only a selected-URL recrawl, and the copy and reveal of an export
# file with a stand-in opener that records what it was asked to show.
# Without sqlite3 the test is skipped.
#   per_format_exports_cli_test.sh PATH-TO-veldcrawl-dev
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
py() {
  local script=$1
  shift
  /usr/bin/python3 -c "$script" "$@"
}

source "$(dirname "${BASH_SOURCE[0]}")/one_page_scan.sh"
write_one_page_scan "$dev" "$root/app" completed idle
stamp="'2026-01-01T00:00:00+00:00'"
sqlite3 "$db" <<SQL || fail "could not write the rows"
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
INSERT INTO urls (id, scan_id, url, normalized_url, status_code, created_at, updated_at)
  SELECT 'u' || i, 's1', 'https://site.localhost/p' || i, 'https://site.localhost/p' || i, 200, $stamp, $stamp FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 57)
INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, created_at)
  SELECT 'i' || i, 's1', 'u' || (1 + i % 40),
         CASE i % 3 WHEN 0 THEN 'http_4xx' WHEN 1 THEN 'missing_title' ELSE 'missing_meta_description' END,
         CASE i % 3 WHEN 0 THEN 'critical' WHEN 1 THEN 'warning' ELSE 'notice' END, 't', 'd', 'r', $stamp FROM n;
UPDATE scans SET total_crawled = 40, total_discovered = 40 WHERE id = 's1';
INSERT INTO resources (id, scan_id, source_url_id, resource_url, resource_type, status_code, created_at) VALUES
  ('r1', 's1', 'u2', 'https://site.localhost/a.css', 'stylesheet', 200, $stamp),
  ('r2', 's1', 'u3', 'https://site.localhost/a.js', 'script', 404, $stamp);
INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, created_at) VALUES
  ('c1', 's1', 'u4', 'https://site.localhost/p4', 0, 'https://site.localhost/q', $stamp);
INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at)
  VALUES ('p2', 'Recrawled', 'https://other.localhost/', 'https://other.localhost/', $stamp, $stamp);
INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, concurrency,
                   user_agent, respect_robots_txt, use_sitemap, created_at, updated_at, scan_kind)
  VALUES ('s2', 'p2', 'completed', 'idle', 10, 1, 0, 1, 'VeldcrawlBot', 1, 0, $stamp, $stamp, 'selected_recrawl');
SQL

# The stand-in opener appends each argument it is given to a log.
opened="$root/opened.log"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$opened" > "$root/opener.sh"
chmod +x "$root/opener.sh"
export VELDCRAWL_OPENER="$root/opener.sh"
invoke() { "$dev" invoke --root "$root/app" "$@"; }
reports="$root/app/Reports"
exports="$reports/Exports"

# command, arguments, kind, extension, folder, row count
while IFS='|' read -r command args kind extension folder rows; do
  out=$(invoke "$command" "$args") || { fail "$command exited $?"; continue; }
  py 'import json, os, re, sys
r = json.loads(sys.argv[1]); kind, ext, folder, rows = sys.argv[2:6]
assert re.fullmatch("site-" + kind + r"-\d{8}-\d{6}(-\d+)?\." + ext, r["fileName"]), r["fileName"]
assert os.path.dirname(r["filePath"]) == os.path.realpath(folder), r["filePath"]
assert r["format"] == ext and r["historyId"] is None and r["resources"] == [], r
assert r["rowCount"] == int(rows), (r["rowCount"], rows)
assert r["fileSize"] == os.path.getsize(r["filePath"]) > 0, r' \
    "$out" "$kind" "$extension" "$folder" "$rows" || fail "$command: $out"
done <<EOF_TABLE
export_urls_csv|{"projectId":"p1"}|urls|csv|$exports|40
export_urls_csv_with_options|{"projectId":"p1","filters":{"urlStatusGroup":"errors"}}|urls|csv|$exports|1
export_issues_csv|{"projectId":"p1"}|issues|csv|$exports|57
export_issues_csv_with_options|{"projectId":"p1","filters":{"issueSeverity":"critical"}}|issues|csv|$exports|19
export_resources_csv|{"projectId":"p1"}|resources|csv|$exports|2
export_resources_csv_with_options|{"projectId":"p1","filters":{}}|resources|csv|$exports|2
export_redirects_csv|{"projectId":"p1"}|redirects|csv|$exports|1
export_redirects_csv_with_options|{"projectId":"p1","filters":{"urlStatusGroup":"errors"}}|redirects|csv|$exports|0
export_html_report|{"projectId":"p1"}|report|html|$reports|1
export_html_report_with_options|{"projectId":"p1","options":{"agencyName":"Agency"}}|report|html|$reports|1
export_pdf_report|{"projectId":"p1"}|report|pdf|$reports|1
export_pdf_report_with_options|{"projectId":"p1","options":{"scanId":"s1"}}|report|pdf|$reports|1
export_xlsx_report|{"projectId":"p1"}|report|xlsx|$exports|57
export_xlsx_report_with_options|{"projectId":"p1","options":{"filters":{"issueSeverity":"critical"}}}|report|xlsx|$exports|40
EOF_TABLE

# The same table with and without empty filters: the same bytes.
plain=$(invoke export_issues_csv '{"projectId":"p1"}' | py 'import json,sys; print(json.load(sys.stdin)["filePath"])')
empty=$(invoke export_issues_csv_with_options '{"projectId":"p1","filters":{}}' |
  py 'import json,sys; print(json.load(sys.stdin)["filePath"])')
cmp -s "$plain" "$empty" || fail "export_issues_csv and empty filters differ"
[[ "$plain" != "$empty" ]] || fail "two exports share one file"

# Tracker tasks: the row count is the number of tasks; the options' provider and filters reach it.
for args in '{"projectId":"p1"}' '{"projectId":"p1","options":{}}' \
  '{"projectId":"p1","options":{"provider":"jira","filters":{"issueSeverity":"critical"}}}'; do
  command=export_tracker_tasks_json
  [[ "$args" == *options* ]] && command=export_tracker_tasks_json_with_options
  out=$(invoke "$command" "$args") || { fail "$command $args exited $?"; continue; }
  py 'import json, os, re, sys
r = json.loads(sys.argv[1]); args = json.loads(sys.argv[2]); exports = sys.argv[3]
assert re.fullmatch(r"site-tracker-tasks-\d{8}-\d{6}(-\d+)?\.json", r["fileName"]), r
assert os.path.dirname(r["filePath"]) == os.path.realpath(exports), r
doc = json.load(open(r["filePath"], encoding="utf-8"))
assert r["rowCount"] == len(doc["tasks"]) > 0, (r["rowCount"], len(doc["tasks"]))
options = args.get("options", {})
assert doc["provider"] == options.get("provider", "generic"), doc["provider"]
assert doc["filters"]["issueSeverity"] == options.get("filters", {}).get("issueSeverity", "all"), doc["filters"]' \
    "$out" "$args" "$exports" || fail "$command $args: $out"
done

# The workbook's sheets in their order, readable by openpyxl; the summary PDF passes qpdf.
xlsx=$(invoke export_xlsx_report '{"projectId":"p1"}' | py 'import json,sys; print(json.load(sys.stdin)["filePath"])')
py 'import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
assert book.sheetnames == ["Summary", "Status", "Top issues", "Technical tasks", "Critical URLs"], book.sheetnames' \
  "$xlsx" || fail "the report workbook does not read back"
pdf=$(invoke export_pdf_report '{"projectId":"p1"}' | py 'import json,sys; print(json.load(sys.stdin)["filePath"])')
if command -v qpdf >/dev/null; then
  qpdf --check "$pdf" >/dev/null || fail "qpdf refuses $pdf"
fi

# Refusals: a recrawl-only project, a missing or null argument; none writes a file.
before=$(find "$reports" -type f | wc -l)
expect_error() {
  local command=$1 args=$2 text=$3 err
  err=$(invoke "$command" "$args" 2>&1 >/dev/null) && { fail "$command $args succeeded"; return; }
  [[ "$err" == "$text" ]] || fail "$command $args: '$err', want '$text'"
}
for command in export_urls_csv export_issues_csv export_resources_csv export_redirects_csv export_html_report \
  export_pdf_report export_xlsx_report export_tracker_tasks_json; do
  expect_error "$command" '{"projectId":"p2"}' "No scan found for this project"
done
expect_error export_pdf_report_with_options '{"projectId":"p1","options":{"scanId":"s2"}}' \
  "No scan found for this project"
expect_error export_issues_csv_with_options '{"projectId":"p1"}' \
  "invalid args \`filters\` for command \`export_issues_csv_with_options\`: command export_issues_csv_with_options missing required key filters"
expect_error export_issues_csv_with_options '{"projectId":"p1","filters":null}' \
  "invalid args \`filters\` for command \`export_issues_csv_with_options\`: invalid type: null, expected struct ReportExportFilters"
expect_error export_tracker_tasks_json_with_options '{"projectId":"p1","options":null}' \
  "invalid args \`options\` for command \`export_tracker_tasks_json_with_options\`: invalid type: null, expected struct TrackerTaskExportOptions"
expect_error export_urls_csv '{}' \
  "invalid args \`projectId\` for command \`export_urls_csv\`: command export_urls_csv missing required key projectId"
[[ $(find "$reports" -type f | wc -l) == "$before" ]] || fail "a refused export wrote a file"

# Copies: the same file twice, then the copy of a copy, all in Copies under free names.
copies="$exports/Copies"
first=$(invoke save_export_copy "{\"filePath\":\"$pdf\"}") || fail "save_export_copy exited $?"
second=$(invoke save_export_copy "{\"filePath\":\"$pdf\"}") || fail "save_export_copy exited $?"
name=$(basename "$pdf" .pdf)
[[ "$first" == "\"$(realpath "$copies")/$name.pdf\"" ]] || fail "first copy answered $first"
[[ "$second" == "\"$(realpath "$copies")/$name-1.pdf\"" ]] || fail "second copy answered $second"
cmp -s "$pdf" "$copies/$name-1.pdf" || fail "the copy differs from its source"
third=$(invoke save_export_copy "{\"filePath\":\"$copies/$name.pdf\"}") || fail "copy of a copy exited $?"
[[ "$third" == "\"$(realpath "$copies")/$name-2.pdf\"" ]] || fail "copy of a copy answered $third"
expect_error save_export_copy "{\"filePath\":\"$root/app/Data/Database/marrowfield.sqlite\"}" \
  "export file must be inside the application exports directory"

# Reveal: a file shows its folder; without a path Reports itself, created when it is missing.
invoke reveal_export_file "{\"filePath\":\"$xlsx\"}" >/dev/null || fail "reveal of a file exited $?"
invoke reveal_export_file '{"filePath":null}' >/dev/null || fail "reveal without a path exited $?"
expect_error reveal_export_file "{\"filePath\":\"$reports\"}" \
  "export file must be inside the application exports directory"
for _ in $(seq 1200); do
  [[ $(wc -l <"$opened" 2>/dev/null || echo 0) -ge 2 ]] && break
  sleep 0.1
done
expected="$(realpath "$exports")
$reports"
[[ "$(cat "$opened" 2>/dev/null)" == "$expected" ]] || fail "the opener was asked for: $(cat "$opened" 2>/dev/null)"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
