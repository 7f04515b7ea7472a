#!/usr/bin/env bash
# Targets that fail without being pages, and sites whose robots.txt cannot be read, through
# `veldcrawl-dev invoke --wait start_crawl` against the fixture site of
# tests/fixtures/site_server/failing_targets.json: the linking page has a broken-link finding for a
# 500 in text/plain and a JSON 404 (each a resource of the scan, no page), a link to a dead port of
# the crawl's own host gives that URL a network error, and a start site whose robots.txt answers 500
# ends its scan "failed" with an error that says so, which list_projects shows.
#   failing_targets_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server FIXTURES-FOLDER
set -uo pipefail
dev=$1
site_server=$2
fixtures=$3
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work
start_site_server "$site_server" --site "$fixtures/site_server/failing_targets.json" --log "$work/requests.jsonl"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" "$work" <<'PY'
import json, sqlite3, sys
from crawl_checks import check, dev_invoke, failures, settings

dev, root, port, work = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
origin = f"http://site.localhost:{port}"

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

def project(name, start):
    crawl = settings([])
    crawl["respectRobotsTxt"] = True
    ok, reply = invoke("create_project", {"input": {"name": name, "startUrl": start, "tags": [], "settings": crawl}})
    check("create " + name, ok, reply)
    return reply["project"]["id"] if ok else None

def rows(sql, *args):
    with sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite", timeout=30) as connection:
        return connection.execute(sql, args).fetchall()

# Failing targets that are no pages, and a dead port of the crawl's own host.
shop = project("Failing targets", origin + "/")
ok, reply = invoke("start_crawl", {"projectId": shop}, wait=True)
check("start_crawl answers a running scan", ok and reply["status"] == "running", reply)
scan = reply["scanId"] if ok else ""
check("scan completed", rows("SELECT status, error FROM scans WHERE id = ?", scan) == [("completed", None)],
      rows("SELECT status, error FROM scans WHERE id = ?", scan))
pages = sorted(url for (url,) in rows("SELECT normalized_url FROM urls WHERE scan_id = ?", scan))
dead = [url for url in pages if url.endswith("/shop")]
check("the dead port's URL has its page row", len(dead) == 1 and not dead[0].startswith(origin), pages)
dead_url = dead[0] if dead else ""
check("the failing files are no pages", pages == sorted([origin + "/", origin + "/ok", dead_url]), pages)
check("they are resources of the scan with their statuses",
      rows("SELECT normalized_resource_url, status_code FROM resource_inventory WHERE scan_id = ? "
           "ORDER BY normalized_resource_url", scan)
      == [(origin + "/api/missing", 404), (origin + "/busy", 500)],
      rows("SELECT normalized_resource_url, status_code, discovery_source FROM resource_inventory WHERE scan_id = ?", scan))

ok, listed = invoke("list_issues", {"query": {"scanId": scan, "issueType": "broken_internal_link", "pageSize": 100}})
check("list_issues answers", ok, listed)
found = rows("SELECT u.normalized_url, i.evidence_json FROM issues i INNER JOIN urls u ON u.id = i.url_id "
             "WHERE i.scan_id = ? AND i.issue_type = 'broken_internal_link' ORDER BY i.evidence_json", scan)
evidence = sorted((url, json.loads(text)["targetUrl"], json.loads(text)["targetStatus"]) for url, text in found)
dead_status = next((status for url, target, status in evidence if target == dead_url), "")
check("the linking page has a broken link for each failing target", evidence == sorted([
    (origin + "/", origin + "/api/missing", "status: 404"),
    (origin + "/", origin + "/busy", "status: 500"),
    (origin + "/", dead_url, dead_status)]) and dead_status.startswith("error: error sending request"), evidence)
check("list_issues lists them for the linking page", ok and listed["total"] == 3, listed)
errors = rows("SELECT u.normalized_url, u.error FROM issues i INNER JOIN urls u ON u.id = i.url_id "
              "WHERE i.scan_id = ? AND i.issue_type = 'network_error'", scan)
check("the dead port's URL has a network error", len(errors) == 1 and errors[0][0] == dead_url
      and "gave no answer, so this URL was not requested" in (errors[0][1] or ""), errors)
blocked = rows("SELECT COUNT(*) FROM issues WHERE scan_id = ? AND issue_type = 'robots_txt_blocked_urls'", scan)
check("nothing is reported as blocked by robots.txt", blocked == [(0,)], blocked)
with open(f"{work}/requests.jsonl") as log:
    asked = [json.loads(line)["target"] for line in log]
check("the failing targets were each fetched once", asked.count("/busy") == 1 and asked.count("/api/missing") == 1, asked)

# A start site whose robots.txt answers 500.
closed_origin = f"http://closed.localhost:{port}"
closed = project("Closed", closed_origin + "/")
ok, reply = invoke("start_crawl", {"projectId": closed}, wait=True)
check("start_crawl of the closed site", ok, reply)
closed_scan = reply["scanId"] if ok else ""
wanted = (f"robots.txt of {closed_origin} answered 500, so the site may not be crawled now; nothing was crawled")
check("the scan failed with what robots.txt answered",
      rows("SELECT status, error FROM scans WHERE id = ?", closed_scan) == [("failed", wanted)],
      rows("SELECT status, error FROM scans WHERE id = ?", closed_scan))
check("no page was stored", rows("SELECT COUNT(*) FROM urls WHERE scan_id = ?", closed_scan) == [(0,)])
ok, listing = invoke("list_projects", {"query": {}})
item = next((p for p in listing["items"] if p["id"] == closed), None) if ok else None
check("list_projects shows the failed scan's error",
      item is not None and item["lastScanStatus"] == "failed" and item["lastScanError"] == wanted, item)

sys.exit(1 if failures else 0)
PY
