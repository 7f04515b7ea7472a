#!/usr/bin/env bash
# The resource and site-structure views end to end through veldcrawl-dev invoke (permission set,
# guard, dispatcher and a real database): a one-page scan with a resource written with the sqlite3
# shell, then each of the eight commands and a few refused arguments. Without sqlite3 the test is
# skipped.
#   resource_views_cli_test.sh PATH-TO-veldcrawl-dev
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
sqlite3 "$db" <<'SQL' || fail "could not write the resource rows"
INSERT INTO resource_inventory (id, scan_id, resource_url, normalized_resource_url, resource_type, scope, status_code,
                                content_length, first_seen_source_url_id, created_at, updated_at)
  VALUES ('ri1', 's1', 'https://site.localhost/a_c.js', 'https://site.localhost/a_c.js', 'js', 'internal', 404, 10,
          'u1', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
INSERT INTO resources (id, scan_id, source_url_id, resource_url, normalized_resource_url, resource_type, dom_order,
                       source_line, created_at)
  VALUES ('r1', 's1', 'u1', 'https://site.localhost/a_c.js', 'https://site.localhost/a_c.js', 'js', 3, 7,
          '2026-01-01T00:00:00+00:00');
SQL

python3 - "$dev" "$root/app" <<'PY' || failures=$((failures + 1))
import json, subprocess, sys
dev, root = sys.argv[1], sys.argv[2]
failed = []
def invoke(command, args):
    run = subprocess.run([dev, "invoke", "--root", root, command, json.dumps(args)], capture_output=True, text=True)
    return (True, json.loads(run.stdout)) if run.returncode == 0 else (False, run.stderr.strip())
def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)[:400]))
    if not ok: failed.append(name)

ok, page = invoke("list_scan_resources", {"query": {"scanId": "s1", "category": "js", "search": "a_c"}})
check("inventory answers", ok and page["total"] == 1 and page["limit"] == 50, page)
if ok:
    item = page["items"][0]
    check("inventory item", item["sourcePagesCount"] == 1 and item["sampleSourceUrl"] == "https://site.localhost/gone"
          and len(item) == 16, item)
ok, page = invoke("list_scan_resources", {"query": {"scanId": "s1", "search": "abc"}})
check("search is literal", ok and page["total"] == 0, page)
ok, err = invoke("list_scan_resources", {"query": {"scanId": "s1", "limit": 1.5}})
check("fractional limit refused", not ok and err.startswith("invalid args `query` for command `list_scan_resources`"), err)
ok, err = invoke("list_scan_resources", {})
check("missing query refused",
      not ok and err == "invalid args `query` for command `list_scan_resources`: command list_scan_resources missing required key query", err)

ok, overview = invoke("get_resource_overview", {"projectId": "p1"})
check("overview answers", ok and overview["scanId"] == "s1" and overview["brokenCount"] == 1
      and overview["totalsByType"][2] == {"key": "javascript", "count": 1, "totalBytes": 10}, overview)
ok, none = invoke("get_resource_overview", {"projectId": "nope"})
check("overview of no scan is null", ok and none is None, none)

ok, page = invoke("list_page_resources", {"query": {"scanId": "s1", "urlId": "u1"}})
check("page resources answer", ok and page["pageUrl"] == "https://site.localhost/gone" and page["total"] == 1
      and page["items"][0]["scope"] == "internal" and page["items"][0]["domOrder"] == 3, page)
ok, err = invoke("list_page_resources", {"query": {"scanId": "s1", "urlId": "nope"}})
check("unknown page", not ok and err == "Page URL was not found in this scan.", err)

ok, pages = invoke("list_resource_source_pages", {"scanId": "s1", "normalizedResourceUrl": "https://site.localhost/a_c.js"})
check("source pages answer", ok and pages == [{"sourceUrlId": "u1", "sourceUrl": "https://site.localhost/gone",
      "sourceTitle": None, "statusCode": 404, "sourceLine": 7, "domOrder": 3}], pages)
ok, err = invoke("list_resource_source_pages", {"scanId": "s1"})
check("missing resource refused", not ok and "normalizedResourceUrl" in err, err)

ok, summary = invoke("get_site_structure_summary", {"projectId": "p1"})
check("summary answers", ok and summary["status"] == "completed" and summary["root"]["totalUrls"] == 1
      and summary["root"]["childCount"] == 1, summary)
ok, node = invoke("get_site_structure_node", {"scanId": "s1", "nodeKey": " gone "})
check("node answers", ok and node["nodeKey"] == "/gone/" and node["status4xxCount"] == 1 and len(node) == 19, node)
ok, err = invoke("get_site_structure_node", {"scanId": "s1", "nodeKey": "/Gone/"})
check("node keys are exact", not ok and err == "Structure node not found", err)
ok, page = invoke("list_site_structure_nodes", {"query": {"scanId": "s1"}})
check("node list answers", ok and page["total"] == 1 and page["nextCursor"] is None and page["limit"] == 100, page)
ok, err = invoke("list_site_structure_nodes", {"query": {"scanId": "s1", "cursor": "e30="}})
check("padded cursor refused", not ok and err == "Invalid structure cursor", err)
ok, found = invoke("search_site_structure_nodes", {"query": {"scanId": "s1", "query": " gone "}})
check("search answers", ok and [n["nodeKey"] for n in found] == ["/gone/"], found)
ok, found = invoke("search_site_structure_nodes", {"query": {"scanId": "s1", "query": "   "}})
check("blank search", ok and found == [], found)
sys.exit(1 if failed else 0)
PY

((failures == 0)) && echo "resource views CLI: all checks passed"
exit $((failures > 0))
