#!/usr/bin/env bash
# The URL table and the URL details end to end through veldcrawl-dev invoke (permission set,
# guard, dispatcher and a real database): a few more rows beside the one-page scan written with the
# sqlite3 shell, then list_scan_urls and get_scan_url_details answered. Without sqlite3 the test is
# skipped.
#   url_table_cli_test.sh PATH-TO-veldcrawl-dev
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
sqlite3 "$db" <<'SQL' || fail "could not write the rows"
INSERT INTO urls (id, scan_id, url, normalized_url, status_code, title, depth, created_at, updated_at) VALUES
  ('u2', 's1', 'https://site.localhost/blog/a', 'https://site.localhost/blog/a', 200, 'Blog A', 3,
   '2026-01-01T00:00:01+00:00', '2026-01-01T00:00:01+00:00'),
  ('u3', 's1', 'https://site.localhost/blog/b', 'https://site.localhost/blog/b', 200, 'Blog B', 1,
   '2026-01-01T00:00:02+00:00', '2026-01-01T00:00:02+00:00'),
  ('u4', 's1', 'https://site.localhost/logo.png', 'https://site.localhost/logo.png', 200, NULL, 1,
   '2026-01-01T00:00:03+00:00', '2026-01-01T00:00:03+00:00');
INSERT INTO links (id, scan_id, source_url_id, target_url, normalized_target_url, link_type, anchor_text, dom_order,
                   created_at)
  VALUES ('l1', 's1', 'u2', 'https://site.localhost/blog/b', 'https://site.localhost/blog/b', 'internal', 'B', 4,
          '2026-01-01T00:00:01+00:00');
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

ok, page = invoke("list_scan_urls", {"query": {"scanId": "s1"}})
check("list answers", ok and page.get("total") == 3 and page.get("limit") == 25 and page.get("offset") == 0, page)
if ok:
    check("rows have 116 keys", all(len(item) == 116 for item in page["items"]), page["items"][:1])
    check("by creation time, no image", [i["id"] for i in page["items"]] == ["u1", "u2", "u3"], page["items"])
ok, page = invoke("list_scan_urls", {"query": {"scanId": "s1", "structureNodeKey": "blog", "sortBy": "crawlDepth",
                                               "sortDirection": "desc", "limit": 1, "offset": 1}})
check("structure filter, sort and paging", ok and page["total"] == 2 and [i["id"] for i in page["items"]] == ["u3"],
      page)
ok, err = invoke("list_scan_urls", {"query": {}})
check("missing scanId refused", not ok and "scanId" in err, err)
ok, err = invoke("list_scan_urls", {"query": {"scanId": "s1", "limit": "ten"}})
check("wrong type refused", not ok and "`query`" in err and "list_scan_urls" in err, err)

ok, details = invoke("get_scan_url_details", {"scanId": "s1", "urlId": "u2"})
check("details answer", ok and list(details) == ["url", "domItems", "nonDomItems"], details)
if ok:
    check("rebuilt items", [i["id"] for i in details["domItems"]] == ["title", "l1"], details["domItems"])
    check("42 checks", len(details["nonDomItems"]) == 42 and details["nonDomItems"][18]["value"] == "3",
          details["nonDomItems"][:2])
ok, err = invoke("get_scan_url_details", {"scanId": "s2", "urlId": "u2"})
check("another scan's URL not found", not ok and err == "URL not found", err)
ok, err = invoke("get_scan_url_details", {"scanId": "s1"})
check("missing urlId refused", not ok and "urlId" in err, err)
sys.exit(1 if failed else 0)
PY

((failures == 0)) && echo "URL table CLI: all checks passed"
exit $((failures > 0))
