#!/usr/bin/env bash
# A crawl end to end through veldcrawl-dev of the fixture site's anchor and canonical pages
# (veldcrawl-site-server --routes anchors-and-canonicals): links named by C++ members keep their
# text, so they are neither textless links nor empty links, while a link whose text is a style
# rule still has none; a canonical sent only in a Link header is the page's canonical (its row,
# its flags, its indexability, the canonical rules and the URL details), and a canonical link
# element holds over the header.
#   anchors_and_canonicals_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work
start_site_server "$site_server" --routes anchors-and-canonicals --log "$work/requests.jsonl"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" <<'PY'
import sqlite3, sys
from crawl_checks import check, dev_invoke, failures, settings

dev, root, port = sys.argv[1], sys.argv[2], sys.argv[3]
origin = f"http://site.localhost:{port}"
paths = ["/member-names", "/style-rule-link", "/header-canonical", "/header-canonical-elsewhere",
         "/element-over-header"]

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

ok, created = invoke("create_project", {"input": {"name": "Anchors and canonicals", "startUrl": origin + "/member-names",
                                                  "tags": [], "settings": settings([origin + p for p in paths])}})
check("create project", ok, created)
ok, reply = invoke("start_crawl", {"projectId": created["project"]["id"]}, wait=True)
check("crawl started", ok, reply)
scan = reply["scanId"]
db = sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite", timeout=30)
db.row_factory = sqlite3.Row
check("scan completed", db.execute("SELECT status FROM scans WHERE id = ?", (scan,)).fetchone()[0] == "completed")
rows = {row["normalized_url"][len(origin):]: row for row in db.execute("SELECT * FROM urls WHERE scan_id = ?", (scan,))}
check("every page crawled", sorted(rows) == sorted(paths), sorted(rows))

def issues(issue_type):
    ok, listed = invoke("list_issues", {"query": {"scanId": scan, "issueType": issue_type, "limit": 100}})
    check(f"list_issues {issue_type}", ok, listed)
    return sorted((item.get("normalizedUrl") or "")[len(origin):] for item in listed["items"]) if ok else []

# Anchor texts.
anchors = [row[0] for row in db.execute(
    "SELECT l.anchor_text FROM links l JOIN urls u ON u.id = l.source_url_id "
    "WHERE l.scan_id = ? AND u.normalized_url = ? ORDER BY l.dom_order", (scan, origin + "/member-names"))]
check("member names are anchor texts", anchors == ["QEvent::HoverEnter", "ON_3dmViewPosition::Read",
                                                  "vtkCommand::HoverEvent", "std::vector::push_back"], anchors)
check("no empty link among the member names", rows["/member-names"]["empty_link_count"] == 0,
      rows["/member-names"]["empty_link_count"])
check("a style rule is still no anchor text", rows["/style-rule-link"]["empty_link_count"] == 1,
      rows["/style-rule-link"]["empty_link_count"])
check("only the style rule link is textless", issues("link_missing_anchor_text") == ["/style-rule-link"],
      issues("link_missing_anchor_text"))

# Canonicals.
def canonical_of(path):
    row = rows[path]
    return (row["canonical"], row["canonical_is_self"], row["canonical_is_missing"], row["canonical_is_different"],
            row["indexability_status"])
check("the Link header's canonical", canonical_of("/header-canonical") ==
      (origin + "/header-canonical", 1, 0, 0, "indexable"), tuple(canonical_of("/header-canonical")))
check("the second Link header's canonical", canonical_of("/header-canonical-elsewhere") ==
      (origin + "/member-names", 0, 0, 1, "canonicalized"), tuple(canonical_of("/header-canonical-elsewhere")))
check("the element holds over the header", canonical_of("/element-over-header") ==
      (origin + "/element-over-header", 1, 0, 0, "indexable"), tuple(canonical_of("/element-over-header")))
missing = issues("canonical_missing")
check("no canonical missing where a Link header names it",
      not {"/header-canonical", "/header-canonical-elsewhere", "/element-over-header"} & set(missing), missing)
check("the pages without any canonical are missing it", missing == ["/member-names", "/style-rule-link"], missing)
check("a header canonical elsewhere is a mismatch", issues("canonical_mismatch") == ["/header-canonical-elsewhere"],
      issues("canonical_mismatch"))
check("and a canonicalized page", issues("canonicalized_indexability_status") == ["/header-canonical-elsewhere"],
      issues("canonicalized_indexability_status"))

ok, details = invoke("get_scan_url_details", {"scanId": scan, "urlId": rows["/header-canonical"]["id"]})
check("URL details answer", ok, details)
if ok:
    check("URL details: the row's canonical and flags",
          (details["url"]["canonical"], details["url"]["canonicalIsSelf"], details["url"]["canonicalIsMissing"]) ==
          (origin + "/header-canonical", True, False), details["url"])
    state = [item["value"] for item in details["nonDomItems"] if item["label"] == "Canonical state"]
    check("URL details: the canonical state", state == ["self yes · missing no · different no"], state)
    items = [(item["itemType"], item["primary"], item.get("meta")) for item in details["domItems"]
             if item["itemType"] == "canonical"]
    check("URL details: the canonical item of the Link header",
          items == [("canonical", origin + "/header-canonical", "Link header")], details["domItems"])
ok, details = invoke("get_scan_url_details", {"scanId": scan, "urlId": rows["/element-over-header"]["id"]})
if ok:
    items = [(item["itemType"], item["primary"], item.get("meta")) for item in details["domItems"]
             if item["itemType"] == "canonical"]
    check("URL details: only the element's canonical where both are sent",
          items == [("canonical", origin + "/element-over-header", "head")], details["domItems"])

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
PY
