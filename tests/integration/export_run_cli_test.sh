#!/usr/bin/env bash
# The export constructor's commands end to end through veldcrawl-dev invoke on a one-page scan:
# the catalogue, a preview and the filter preview, create_export of the URL table as CSV, XLSX and
# JSON (read back with python3's json and openpyxl), and the export history with a deleted file.
# Without sqlite3 the test is skipped.
#   export_run_cli_test.sh PATH-TO-veldcrawl-dev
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
sqlite3 "$db" "UPDATE urls SET title = '=1+1', depth = 3 WHERE id = 'u1';
  INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, created_at)
  VALUES ('i1', 's1', 'u1', 'http_4xx', 'critical', 'Broken', 'd', 'r', '2026-01-01T00:00:00+00:00');" \
  || fail "could not write the rows"
invoke() { "$dev" invoke --root "$root/app" "$@"; }

out=$(invoke get_export_catalog '{}') || fail "get_export_catalog exited $?"
[[ "$out" == "$(invoke get_export_catalog '{}')" ]] || fail "the catalogue differs between calls"
py 'import json,sys; c=json.load(sys.stdin); f=c["resources"][0]["fields"][0]
assert f=={"id":"status","label":"Статус","group":"Базовые","default":True}, f
assert c["resources"][4]["formats"]==["json"] and c["resources"][4]["fields"]==[]' <<<"$out" \
  || fail "catalogue: $out"

out=$(invoke preview_export '{"request":{"projectId":"p1","format":"csv","resources":["urls"],"mode":"report",
  "columns":{"urls":["url","url"],"issues":[]},"sections":["cover"]}}') || fail "preview_export exited $?"
[[ "$out" == '{"scanId":"s1","scanStatus":"completed","counts":{"urls":1,"issues":1,"resources":0,"redirects":0},"selectedFieldCount":3,"warnings":[],"errors":["Выберите HTML или PDF для клиентского отчёта"],"outputs":[],"appendixRowCount":0}' ]] \
  || fail "preview: $out"
out=$(invoke preview_report_export_filters '{"projectId":"p1","filters":{"urlStatusGroup":"Success"}}') \
  || fail "preview_report_export_filters exited $?"
[[ "$out" == '{"scanId":"s1","scanStatus":"completed","urlsCount":1,"issuesCount":1,"resourcesCount":0,"redirectsCount":0,"htmlFocusUrlCount":1}' ]] \
  || fail "filter preview: $out"
out=$(invoke preview_export '{"request":{"projectId":"nobody","format":"csv","resources":[]}}' 2>&1) \
  && fail "a preview without a scan succeeded"
[[ "$out" == *"No scan found for this project"* ]] || fail "no-scan preview: $out"

request() { echo "{\"request\":{\"projectId\":\"p1\",\"format\":\"$1\",\"resources\":[\"urls\"],\"locale\":\"ru\",\"columns\":{\"urls\":[\"url\",\"title\",\"crawl_depth\"]}$2}}"; }
path_of() { py 'import json,sys; print(json.load(sys.stdin)["filePath"])'; }

out=$(invoke create_export "$(request csv ',"fileName":" Audit: May "')") || fail "csv exited $?"
csv=$(path_of <<<"$out")
[[ "$csv" == "$root"/app/Reports/Exports/audit--may.csv ]] || fail "csv written to $csv"
py 'import sys; t=open(sys.argv[1],encoding="utf-8").read()
assert t.startswith("\ufeffURL,Title,Глубина обхода\n"), t
assert ",'"'"'=1+1,3\n" in t, t' "$csv" || fail "csv content"
py 'import json,sys; r=json.load(sys.stdin)
assert r["format"]=="csv" and r["resources"]==["urls"] and r["rowCount"]==1 and r["historyId"], r' <<<"$out" \
  || fail "csv reply: $out"

out=$(invoke create_export "$(request json '')") || fail "json exited $?"
json=$(path_of <<<"$out")
[[ "$json" == "$root"/app/Reports/Exports/site-data-*.json ]] || fail "json written to $json"
py 'import json,sys; d=json.load(open(sys.argv[1],encoding="utf-8"))
row=d["data"]["urls"][0]
assert "Глубина обхода" not in row and row["Title"]=="=1+1", row
assert d["filters"]=={"indexability":None,"issueSeverity":None,"urlStatusGroup":None}, d["filters"]
assert d["schema"]=="veldcrawl-export-v1" and d["scan"]=={"id":"s1","status":"completed"}, d' "$json" \
  || fail "json content"

out=$(invoke create_export "$(request xlsx '')") || fail "xlsx exited $?"
xlsx=$(path_of <<<"$out")
py 'import sys, openpyxl; b=openpyxl.load_workbook(sys.argv[1]); s=b["urls"]
rows=[[c.value for c in r] for r in s.iter_rows()]
assert b.sheetnames==["urls"], b.sheetnames
assert rows==[["URL","Title","Глубина обхода"],["https://site.localhost/gone","=1+1","3"]], rows' "$xlsx" \
  || fail "xlsx content"

out=$(invoke create_export '{"request":{"projectId":"p1","format":"csv","resources":["issues"],"columns":{"issues":["Nope"]}}}' 2>&1) \
  && fail "an unknown column was exported"
[[ "$out" == *"Неизвестная колонка Nope для issues"* ]] || fail "unknown column: $out"

rm -f "$csv"
out=$(invoke list_export_history '{"projectId":"p1","limit":0}') || fail "list_export_history exited $?"
py 'import json,sys; h=json.load(sys.stdin)
assert h["total"]==3 and len(h["items"])==1, h
assert h["items"][0]["format"]=="xlsx" and h["items"][0]["fileExists"] is True, h' <<<"$out" \
  || fail "history page: $out"
out=$(invoke list_export_history '{"projectId":"p1","offset":-5}') || fail "list_export_history exited $?"
py 'import json,sys; h=json.load(sys.stdin)
by={i["format"]: i["fileExists"] for i in h["items"]}
assert by=={"xlsx":True,"json":True,"csv":False}, by' <<<"$out" || fail "history items: $out"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all export run checks passed"
