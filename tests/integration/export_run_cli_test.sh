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

# A loaded preset saved under a new name is a preset of its own; the loaded one stays as it was. An
# empty id is refused with its message and stores nothing.
preset_request='{"projectId":"p1","format":"csv","resources":["urls"]}'
out=$(invoke save_export_preset "{\"name\":\"Monthly\",\"request\":$preset_request}" 2>&1) \
  || fail "save_export_preset Monthly: $out"
monthly=$(py 'import json,sys; print(json.load(sys.stdin)["id"])' <<<"$out")
out=$(invoke save_export_preset "{\"id\":\"$monthly\",\"name\":\"Quarterly\",\"request\":$preset_request}" 2>&1) \
  || fail "save_export_preset Quarterly with the loaded id: $out"
[[ "$out" != *UNIQUE* ]] || fail "a database error reached the reply: $out"
py 'import json,sys; p=json.loads(sys.argv[1]); assert p["name"]=="Quarterly" and p["id"]!=sys.argv[2], p' \
  "$out" "$monthly" || fail "the new preset: $out"
out=$(invoke save_export_preset "{\"id\":\"\",\"name\":\"Weekly\",\"request\":$preset_request}" 2>&1) \
  && fail "a preset with an empty id was saved"
[[ "$out" == "Идентификатор пресета не может быть пустым" ]] || fail "empty id: $out"
out=$(invoke list_export_presets '{}') || fail "list_export_presets exited $?"
py 'import json,sys; l=json.loads(sys.argv[1])
assert [(p["name"], p["id"]==sys.argv[2]) for p in l]==[("Monthly", True), ("Quarterly", False)], l' \
  "$out" "$monthly" || fail "presets after the saves: $out"

# Every dataset of create_export holds the rows its preview counts under the same filters, in CSV,
# XLSX and JSON; the URL table also holds what export_urls_csv_with_options writes (every URL row
# of the scan, a PDF document included, not only the HTML pages).
sqlite3 "$db" "
  INSERT INTO urls (id, scan_id, url, normalized_url, status_code, indexable, content_type, created_at, updated_at) VALUES
    ('u2', 's1', 'https://site.localhost/', 'https://site.localhost/', 200, 1, 'text/html', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'),
    ('u3', 's1', 'https://site.localhost/a', 'https://site.localhost/a', 500, 0, 'text/html', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'),
    ('u4', 's1', 'https://site.localhost/b', 'https://site.localhost/b', NULL, 0, NULL, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'),
    ('u5', 's1', 'https://site.localhost/c', 'https://site.localhost/c', 200, 0, 'text/html', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'),
    ('u6', 's1', 'https://site.localhost/price.pdf', 'https://site.localhost/price.pdf', 200, 1, 'application/pdf', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'),
    ('u7', 's1', 'https://site.localhost/old.pdf', 'https://site.localhost/old.pdf', 410, 0, 'application/pdf', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
  INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, created_at) VALUES
    ('i2', 's1', 'u2', 'title_missing', 'warning', 'No title', 'd', 'r', '2026-01-01T00:00:00+00:00'),
    ('i3', 's1', 'u3', 'http_5xx', 'critical', 'Server error', 'd', 'r', '2026-01-01T00:00:00+00:00'),
    ('i4', 's1', NULL, 'sitemap_missing', 'notice', 'No sitemap', 'd', 'r', '2026-01-01T00:00:00+00:00');
  INSERT INTO resources (id, scan_id, source_url_id, resource_url, resource_type, created_at) VALUES
    ('r1', 's1', 'u2', 'https://site.localhost/a.css', 'css', '2026-01-01T00:00:00+00:00'),
    ('r2', 's1', 'u2', 'https://site.localhost/a.js', 'js', '2026-01-01T00:00:00+00:00'),
    ('r3', 's1', 'u3', 'https://site.localhost/b.css', 'css', '2026-01-01T00:00:00+00:00'),
    ('r4', 's1', 'u4', 'https://site.localhost/c.png', 'image', '2026-01-01T00:00:00+00:00');
  INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, status_code, created_at) VALUES
    ('c1', 's1', 'u2', 'https://site.localhost/', 0, 'http://site.localhost/', 301, '2026-01-01T00:00:00+00:00'),
    ('c2', 's1', 'u4', 'https://site.localhost/b', 0, 'https://site.localhost/b', 302, '2026-01-01T00:00:00+00:00'),
    ('c3', 's1', 'u4', 'https://site.localhost/b', 1, 'https://site.localhost/b/', NULL, '2026-01-01T00:00:00+00:00');" \
  || fail "could not write the filter rows"
# The URL overview's HTML table saved as xls guards a formula cell as its CSV does.
sqlite3 "$db" "UPDATE urls SET title = '=HYPERLINK(\"http://evil.localhost\",\"x\")' WHERE id = 'u5'" \
  || fail "could not write the formula title"
out=$(invoke export_url_overview_with_options '{"query":{"scanId":"s1","sortBy":"url"},"options":{"format":"xls","columns":["url","title"]}}') \
  || fail "export_url_overview_with_options xls exited $?"
py 'import json,sys; t=open(json.loads(sys.argv[1])["filePath"],encoding="utf-8").read()
assert "<td>&#39;=HYPERLINK(&quot;http://evil.localhost&quot;,&quot;x&quot;)</td>" in t, t
assert "<td>=" not in t, t' "$out" || fail "url overview xls: $out"
for filters in '{}' '{"urlStatusGroup":"errors"}' '{"urlStatusGroup":"fetchErrors"}' \
  '{"urlStatusGroup":"success","indexability":"indexable"}' '{"indexability":"nonIndexable","issueSeverity":"critical"}'; do
  preview=$(invoke preview_export "{\"request\":{\"projectId\":\"p1\",\"format\":\"csv\",\"resources\":[\"urls\"],\"filters\":$filters}}") \
    || { fail "preview_export $filters exited $?"; continue; }
  per_format=$(invoke export_urls_csv_with_options "{\"projectId\":\"p1\",\"filters\":$filters}") \
    || fail "export_urls_csv_with_options $filters exited $?"
  py 'import json,sys; p=json.loads(sys.argv[1]); r=json.loads(sys.argv[2])
assert r["rowCount"]==p["counts"]["urls"], (r["rowCount"], p["counts"])' "$preview" "$per_format" \
    || fail "export_urls_csv_with_options $filters: $per_format, preview $preview"
  for dataset in urls issues resources redirects; do
    for format in csv xlsx json; do
      out=$(invoke create_export "{\"request\":{\"projectId\":\"p1\",\"format\":\"$format\",\"resources\":[\"$dataset\"],\"filters\":$filters}}") \
        || { fail "create_export $dataset $format $filters exited $?"; continue; }
      py 'import csv, json, sys, warnings, openpyxl
warnings.simplefilter("ignore")
preview, reply, dataset, fmt = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3], sys.argv[4]
path = reply["filePath"]
if fmt == "csv":
    rows = len(list(csv.reader(open(path, encoding="utf-8-sig", newline="")))) - 1
elif fmt == "xlsx":
    rows = openpyxl.load_workbook(path)[dataset].max_row - 1
else:
    rows = len(json.load(open(path, encoding="utf-8"))["data"][dataset])
want = preview["counts"][dataset]
assert reply["rowCount"] == rows == want, (reply["rowCount"], rows, want)' "$preview" "$out" "$dataset" "$format" \
        || fail "create_export $dataset $format $filters: preview $preview, reply $out"
    done
  done
done

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all export run checks passed"
