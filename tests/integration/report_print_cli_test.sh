#!/usr/bin/env bash
# The developer CLI's printed and packed reports: the client report printed by the Debian headless
# shell in English and Russian (qpdf, pdfinfo, pdftotext, pdffonts read it back), the summary PDF,
# the report workbook (openpyxl), and the bundle (python's zipfile and unzip -t) with its row count.
#   report_print_cli_test.sh PATH-TO-veldcrawl-dev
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
           "VALUES ('p1', 'Ромашка Shop', 'https://site.localhost', 'https://site.localhost/', "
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
               "created_at, evidence_json) VALUES (?, 's1', ?, ?, ?, ?, 'd', 'r', 't', ?)",
               (f"i{i}", f"u{i}", "http_4xx_page" if critical else "missing_h1",
                "critical" if critical else "warning", "4xx page" if critical else "Missing H1",
                '{"status": 404}' if critical else '{}'))
db.commit()
PY

# The client report printed in both languages.
for locale in en ru; do
  pdf="$root/client-$locale.pdf"
  "$dev" report --root "$root/app" --project p1 --locale "$locale" client-pdf "$pdf" >/dev/null || fail "client-pdf $locale"
  qpdf --check "$pdf" >/dev/null 2>&1 || fail "qpdf --check $locale"
  pdfinfo "$pdf" | grep -Eq 'Page size: +59[45](\.[0-9]+)? x 84[12](\.[0-9]+)? pts \(A4\)' || fail "pdfinfo A4 $locale"
  pdftotext "$pdf" "$root/client-$locale.txt" || fail "pdftotext $locale"
  grep -q 'Ромашка Shop' "$root/client-$locale.txt" || fail "the project name is not in the $locale text"
  pdffonts "$pdf" | awk 'NR > 2 && $(NF-4) == "yes" { found = 1 } END { exit !found }' ||
    fail "no embedded font in the $locale print"
done
grep -q '4xx страница' "$root/client-ru.txt" || fail "the Russian print lacks its Cyrillic issue title"
[[ -z "$(ls -A "$root/app/Cache" 2>/dev/null)" ]] || fail "a PDF job folder was left in Cache"

# A stand-in engine that fails, and a missing one.
printf '#!/bin/sh\nexit 21\n' >"$root/failing" && chmod +x "$root/failing"
err=$("$dev" report --root "$root/app" --project p1 --pdf-engine "$root/failing" client-pdf "$root/f.pdf" 2>&1 >/dev/null)
[[ "$err" == "Движок PDF завершился с ошибкой exit code: 21" ]] || fail "failing engine: $err"
err=$("$dev" report --root "$root/app" --project p1 --pdf-engine "$root/none" client-pdf "$root/n.pdf" 2>&1 >/dev/null)
[[ "$err" == "Встроенный движок PDF не найден. Установите пакет chromium-headless-shell (scripts/deps)" ]] ||
  fail "missing engine: $err"
[[ -e "$root/f.pdf" || -e "$root/n.pdf" ]] && fail "a failed print left a file"

# The summary PDF and the report workbook.
"$dev" report --root "$root/app" --project p1 summary-pdf "$root/summary.pdf" >/dev/null || fail "summary-pdf"
qpdf --check "$root/summary.pdf" >/dev/null 2>&1 || fail "qpdf --check summary"
pdftotext "$root/summary.pdf" - | grep -q 'SEO Audit Report: ??????? Shop' || fail "summary text"
"$dev" report --root "$root/app" --project p1 workbook "$root/report.xlsx" >/dev/null || fail "workbook"
"$python" -c '
import openpyxl, sys
book = openpyxl.load_workbook(sys.argv[1])
assert book.sheetnames == ["Summary", "Status", "Top issues", "Technical tasks", "Critical URLs"], book.sheetnames
assert book["Summary"].max_row == 17, book["Summary"].max_row
' "$root/report.xlsx" || fail "workbook sheets"

# The bundle: entries, order, deflate, the 1980 date and the row count.
"$dev" report --root "$root/app" --project p1 --locale ru bundle "$root/bundle.zip" >"$root/bundle.json" || fail "bundle"
unzip -tq "$root/bundle.zip" >/dev/null || fail "unzip -t"
"$python" - "$root/bundle.zip" "$root/bundle.json" <<'PY' || fail "bundle entries"
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = [i.filename for i in z.infolist()]
assert names == ["report.html", "report.pdf", "appendix.xlsx", "csv/urls.csv", "csv/issues.csv",
                 "csv/resources.csv", "csv/redirects.csv", "Приложение 1 — 4xx страница.xlsx",
                 "Приложение 2 — Отсутствует H1.xlsx"], names
for info in z.infolist():
    assert info.compress_type == zipfile.ZIP_DEFLATED and info.date_time == (1980, 1, 1, 0, 0, 0), info
assert z.read("report.pdf").startswith(b"%PDF-")
# 10 URLs + 10 issues + 0 + 0, and the 10 issues again as evidence.
assert json.load(open(sys.argv[2]))["rowCount"] == 30
PY
[[ -z "$(ls -A "$root/app/Cache" 2>/dev/null)" ]] || fail "the bundle left scratch files in Cache"
(cd "$root" && mkdir x && cd x && unzip -q ../bundle.zip && [[ -f "Приложение 2 — Отсутствует H1.xlsx" ]]) ||
  fail "the Russian entry does not extract under its name"

# Pages are counted as pages: /x has five broken links and /y one, six issues on two pages. The
# printed client report, the summary PDF, the workbook and the tracker tasks say 2 pages, and /x is
# one example.
"$python" - "$root/app/Data/Database/marrowfield.sqlite" <<'PY' || fail "seeding the second project"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
           "VALUES ('p2', 'Pages Shop', 'https://shop.localhost', 'https://shop.localhost/', "
           "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')")
db.execute("INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
           "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at, scan_kind, total_discovered, "
           "total_crawled, error_count) VALUES ('s2', 'p2', 'completed', 500, 4, 100, 3, 'Bot', 1, 0, "
           "'2026-02-01T00:00:00+00:00', '2026-02-01T00:00:00+00:00', 'full', 2, 2, 0)")
for page, links in (("x", 5), ("y", 1)):
    db.execute("INSERT INTO urls (id, scan_id, url, normalized_url, status_code, depth, url_depth, created_at, "
               "updated_at) VALUES (?, 's2', ?, ?, 200, 1, 1, 't', 't')",
               (f"u{page}", f"https://shop.localhost/{page}", f"https://shop.localhost/{page}"))
    for i in range(links):
        db.execute("INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, "
                   "recommendation, created_at) VALUES (?, 's2', ?, 'broken_internal_link', 'critical', "
                   "'Broken internal link', 'd', 'r', 't')", (f"i{page}{i}", f"u{page}"))
db.commit()
PY
"$dev" report --root "$root/app" --project p2 client-pdf "$root/pages.pdf" >/dev/null || fail "client-pdf pages"
pdftotext "$root/pages.pdf" "$root/pages.txt" || fail "pdftotext pages"
grep -q '^2 pages$' "$root/pages.txt" || fail "the printed client report does not count 2 pages"
grep -q 'All 2 affected pages are reviewed.' "$root/pages.txt" || fail "the printed criterion does not count 2 pages"
[[ $(grep -c '^https://shop.localhost/x$' "$root/pages.txt") == 1 ]] || fail "the printed examples repeat /x"
"$dev" report --root "$root/app" --project p2 summary-pdf "$root/pages-summary.pdf" >/dev/null || fail "summary-pdf pages"
pdftotext "$root/pages-summary.pdf" - | grep -q 'Broken internal link (2 pages)' || fail "the summary PDF does not count 2 pages"
"$dev" report --root "$root/app" --project p2 workbook "$root/pages.xlsx" >/dev/null || fail "workbook pages"
"$python" -c '
import openpyxl, sys
sheet = openpyxl.load_workbook(sys.argv[1])["Top issues"]
header = [cell.value for cell in sheet[1]]
assert sheet[2][header.index("Affected pages")].value == "2", sheet[2][header.index("Affected pages")].value
' "$root/pages.xlsx" || fail "the workbook does not count 2 pages"
"$dev" report --root "$root/app" --project p2 tracker "$root/pages.json" >/dev/null || fail "tracker pages"
grep -q '"title": "Fix Broken internal link on 2 affected pages"' "$root/pages.json" || fail "the tracker task does not count 2 pages"

# A Greek site: the printed client report shows the letters of its addresses in both languages (the
# report font has Greek), a full-width solidus stays escaped, and the summary PDF, whose Helvetica
# prints no Greek, keeps the stored escapes.
"$python" - "$root/app/Data/Database/marrowfield.sqlite" <<'PY' || fail "seeding the Greek project"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
           "VALUES ('p3', 'Greek News', 'https://xn--hxargifdar.example/', 'https://xn--hxargifdar.example/', "
           "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')")
db.execute("INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
           "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at, scan_kind, total_discovered, "
           "total_crawled, error_count) VALUES ('s3', 'p3', 'completed', 500, 4, 100, 3, 'Bot', 1, 0, "
           "'2026-02-01T00:00:00+00:00', '2026-02-01T00:00:00+00:00', 'full', 2, 2, 0)")
for key, url in (("g", "https://xn--hxargifdar.example/%CE%B5%CE%B9%CE%B4%CE%AE%CF%83%CE%B5%CE%B9%CF%82/"),
                 ("f", "https://xn--hxargifdar.example/admin%EF%BC%8Flogin")):
    db.execute("INSERT INTO urls (id, scan_id, url, normalized_url, status_code, depth, url_depth, created_at, "
               "updated_at) VALUES (?, 's3', ?, ?, 404, 1, 1, 't', 't')", (f"u{key}", url, url))
    db.execute("INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, "
               "created_at) VALUES (?, 's3', ?, 'http_4xx_page', 'critical', '4xx page', 'd', 'r', 't')",
               (f"i{key}", f"u{key}"))
db.commit()
PY
for locale in en ru; do
  "$dev" report --root "$root/app" --project p3 --locale "$locale" client-pdf "$root/greek-$locale.pdf" >/dev/null ||
    fail "client-pdf greek $locale"
  pdftotext "$root/greek-$locale.pdf" "$root/greek-$locale.txt" || fail "pdftotext greek $locale"
  grep -qxF 'https://ελληνικά.example/' "$root/greek-$locale.txt" || fail "the $locale print lacks the Greek start URL"
  grep -qxF 'https://ελληνικά.example/ειδήσεις/' "$root/greek-$locale.txt" ||
    fail "the $locale print lacks the Greek example URL"
  grep -qxF 'https://ελληνικά.example/admin%EF%BC%8Flogin' "$root/greek-$locale.txt" ||
    fail "the $locale print does not keep the full-width solidus escaped"
  grep -qF -e '%CE%B5' -e 'xn--' "$root/greek-$locale.txt" && fail "the $locale print shows a stored form"
done
"$dev" report --root "$root/app" --project p3 summary-pdf "$root/greek-summary.pdf" >/dev/null || fail "summary-pdf greek"
pdftotext "$root/greek-summary.pdf" - | grep -qF 'Start URL: https://xn--hxargifdar.example/' ||
  fail "the summary PDF does not keep the stored start URL"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "report print CLI: all checks passed"
