#!/usr/bin/env bash
# Dataset exports and export files end to end: veldcrawl-dev export-table writes each table of a
# one-page scan as an export file (the workbook opened by openpyxl), the backup and
# open_export_file go through veldcrawl-dev invoke with a stand-in opener. Without sqlite3 the
# test is skipped.
#   exports_cli_test.sh PATH-TO-veldcrawl-dev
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
sqlite3 "$db" "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation,
  created_at) VALUES ('i1', 's1', 'u1', 'http_4xx', 'critical', '=cmd()', 'd', 'r', '2026-01-01T00:00:00+00:00');" \
  || fail "could not write the issue"

for dataset in urls issues redirects resources; do
  out=$("$dev" export-table --root "$root/app" --project p1 "$dataset") || fail "export-table $dataset exited $?"
  path=$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["filePath"])' <<<"$out")
  case "$path" in
    "$root"/app/Reports/Exports/site-"$dataset"-*.csv) ;;
    *) fail "$dataset written to $path" ;;
  esac
  [[ -f "$path" ]] || fail "$dataset file missing"
done
out=$("$dev" export-table --root "$root/app" --project p1 issues) || fail "issues again exited $?"
grep -q "'=cmd()" "$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["filePath"])' <<<"$out")" \
  || fail "the issue title is not guarded"
[[ $(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["rowCount"])' <<<"$out") == 1 ]] \
  || fail "issues row count: $out"

out=$("$dev" export-table --root "$root/app" --project p1 --filters '{"urlStatusGroup":"success"}' urls) \
  || fail "filtered export exited $?"
[[ $(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["rowCount"])' <<<"$out") == 0 ]] \
  || fail "the 404 page passed the success filter: $out"

out=$("$dev" export-table --root "$root/app" --project p1 --xlsx urls) || fail "xlsx export exited $?"
book=$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["filePath"])' <<<"$out")
unzip -tq "$book" >/dev/null || fail "unzip -t refused the workbook"
/usr/bin/python3 - "$book" <<'PY' || fail "openpyxl could not read the workbook"
import sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = [[c.value for c in row] for row in sheet.iter_rows()]
assert sheet.title == "URLs", sheet.title
assert rows[0][0] == "URL" and rows[1][0] == "https://site.localhost/gone" and rows[1][1] == "404", rows[:2]
PY

err=$("$dev" export-table --root "$root/app" --project nope urls 2>&1 >/dev/null)
[[ $? == 1 && "$err" == "No scan found for this project" ]] || fail "unknown project: $err"
"$dev" export-table --root "$root/app" --project p1 tables >/dev/null 2>&1
[[ $? == 2 ]] || fail "an unknown dataset is not a usage error"
ls "$root"/app/Reports/Exports | grep -q '^\.' && fail "a hidden file was left in Exports"

backup=$("$dev" invoke --root "$root/app" export_project_backup '{"projectId":"p1"}') || fail "backup exited $?"
backup_path=$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["filePath"])' <<<"$backup")
[[ -f "$backup_path" && "$backup_path" == "$root"/app/Reports/Backups/project-backup-site-*.json ]] \
  || fail "backup written to $backup_path"

opener="$root/opener.sh"
printf '#!/bin/sh\nprintf "%%s" "$1" > "%s/opened.tmp" && mv "%s/opened.tmp" "%s/opened"\n' "$root" "$root" "$root" >"$opener"
chmod +x "$opener"
export VELDCRAWL_OPENER=$opener
reply=$("$dev" invoke --root "$root/app" open_export_file "{\"filePath\":\"$book\"}") || fail "open_export_file exited $?"
[[ "$reply" == "null" ]] || fail "open_export_file replied $reply"
for _ in $(seq 1 1200); do [[ -f "$root/opened" ]] && break; sleep 0.1; done
[[ "$(cat "$root/opened" 2>/dev/null)" == "$book" ]] || fail "the opener got $(cat "$root/opened" 2>/dev/null)"
rm -f "$root/opened"
err=$("$dev" invoke --root "$root/app" open_export_file "{\"filePath\":\"$db\"}" 2>&1 >/dev/null)
[[ "$err" == "export file must be inside the application exports directory" ]] || fail "the database: $err"
err=$("$dev" invoke --root "$root/app" open_export_file "{\"filePath\":\"$root/app/Reports\"}" 2>&1 >/dev/null)
[[ "$err" == "export file must be inside the application exports directory" ]] || fail "Reports itself: $err"
sleep 0.3
[[ -f "$root/opened" ]] && fail "a refused path reached the opener"

((failures == 0)) && echo "exports CLI: all checks passed"
exit $((failures > 0))
