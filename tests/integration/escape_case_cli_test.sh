#!/usr/bin/env bash
# One crawl end to end through veldcrawl-dev of tests/fixtures/site_server/escape_case.json, a town
# hall's site whose pages link one news page as /aktualnosci/%C5%82awki-w-parku, as
# /aktualnosci/%c5%82awki-w-parku and in letters, whose canonicals and hreflang links name pages in
# the other case of their escapes' hex digits (in the path and in a query), and whose server answers
# both spellings alike. RFC 3986 (6.2.2.1) makes the two spellings one address: each page is one row,
# requested once in the one spelling it is stored under; a canonical that differs only in hex case
# is no mismatch; the hreflang pair of the news page and its English version has its return links;
# no page is another's duplicate.
#   escape_case_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server FIXTURES-FOLDER
set -uo pipefail
dev=$1
site_server=$2
fixtures=$3
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work
start_site_server "$site_server" --site "$fixtures/site_server/escape_case.json" --log "$work/requests.jsonl"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" "$work/requests.jsonl" <<'PY'
import json, re, sqlite3, sys
from crawl_checks import check, dev_invoke, failures, settings

dev, root, port, log = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
origin = f"http://site.localhost:{port}"
news, cranes, search, english = ("/aktualnosci/%C5%82awki-w-parku", "/aktualnosci/%C5%BCurawie",
                                  "/szukaj?q=%C5%82awki", "/en/news/park-benches")
lower_hex = re.compile(r"%([0-9A-Fa-f][a-f]|[a-f][0-9A-Fa-f])")

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

ok, created = invoke("create_project", {"input": {"name": "Urząd Miasta", "startUrl": origin + "/", "tags": [],
                                                  "settings": settings([])}})
check("create project", ok, created)
ok, reply = invoke("start_crawl", {"projectId": created["project"]["id"] if ok else ""}, wait=True)
check("crawl ran", ok, reply)
scan = reply["scanId"] if ok else ""
db = sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite", timeout=30)
db.row_factory = sqlite3.Row
status = db.execute("SELECT status FROM scans WHERE id = ?", (scan,)).fetchone()
check("scan completed", status is not None and status[0] == "completed", status and status[0])

rows = {row["normalized_url"][len(origin):]: row for row in db.execute("SELECT * FROM urls WHERE scan_id = ?", (scan,))}
check("each page is one row, spelled with upper-case hex digits",
      sorted(rows) == sorted(["/", news, cranes, search, english]), sorted(rows))
check("each row's URL is the address it was fetched at", all(row["url"] == row["normalized_url"] for row in rows.values()),
      [(row["url"], row["normalized_url"]) for row in rows.values()])
requests = [json.loads(line) for line in open(log)]
targets = [entry["target"] for entry in requests if entry["host"].startswith("site.localhost")]
check("no request spells an escape in lower case", not [t for t in targets if lower_hex.search(t)], targets)
check("the news page is requested once", targets.count(news) == 1, targets)

findings = [(row["issue_type"], (row["normalized_url"] or "")[len(origin):]) for row in db.execute(
    "SELECT i.issue_type, u.normalized_url FROM issues i LEFT JOIN urls u ON u.id = i.url_id WHERE i.scan_id = ?",
    (scan,))]
check("findings were written", findings != [], findings)
for kind in ("canonical_mismatch", "canonicalized_indexability_status", "hreflang_missing_return_tag",
             "hreflang_to_non_canonical", "duplicate_title", "duplicate_h1", "duplicate_meta_description",
             "duplicate_content"):
    check(f"no {kind}", [f for f in findings if f[0] == kind] == [], sorted(findings))

for path, canonical in ((news, news), (cranes, cranes), (search, search), (english, english)):
    row = rows.get(path)
    check(f"{path}: its canonical is itself", row is not None and row["canonical"] == origin + canonical,
          row and row["canonical"])
    check(f"{path}: indexable, not canonicalized", row is not None and row["indexability_status"] == "indexable",
          row and row["indexability_status"])
hreflang = sorted((h["hreflang"], (h["normalized_href"] or "")[len(origin):]) for h in db.execute(
    "SELECT h.hreflang, h.normalized_href FROM hreflang_links h JOIN urls u ON u.id = h.source_url_id "
    "WHERE h.scan_id = ? AND u.normalized_url = ?", (scan, origin + news)))
check("the news page's hreflang links name the stored addresses", hreflang == [("en", english), ("pl", news)], hreflang)

targets_of_links = [row[0] for row in db.execute(
    "SELECT normalized_target_url FROM links WHERE scan_id = ? AND normalized_target_url IS NOT NULL", (scan,))]
check("no link target spells an escape in lower case", not [t for t in targets_of_links if lower_hex.search(t)],
      targets_of_links)
to_news = sorted(row[0][len(origin):] for row in db.execute(
    "SELECT s.normalized_url FROM links l JOIN urls s ON s.id = l.source_url_id "
    "WHERE l.scan_id = ? AND l.normalized_target_url = ?", (scan, origin + news)))
check("the five links to the news page, in three spellings, reach its row",
      to_news == ["/", "/", "/", english, search], to_news)
sys.exit(1 if failures else 0)
PY
