#!/usr/bin/env bash
# A crawl end to end through veldcrawl-dev of tests/fixtures/site_server/redirects_and_twins.json, a
# news front page that links to a 301, to a chain of two 301s, to the story they lead to, to its
# tracking variant (whose canonical is the story), to two distinct pages of one title and text, and
# with links whose texts are prose with a colon beside one whose text is a style rule. The front
# page has a redirect finding for each link to a redirect, named by the first hop's status; a
# redirect carries only the findings of its redirect and is nobody's twin, nor is the tracking
# variant; the two distinct pages are each other's twins; prose is anchor text, the style rule is not.
#   redirects_and_twins_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server FIXTURES-FOLDER
set -uo pipefail
dev=$1
site_server=$2
fixtures=$3
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work
start_site_server "$site_server" --site "$fixtures/site_server/redirects_and_twins.json" --log "$work/requests.jsonl"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" <<'PY'
import sqlite3, sys
from crawl_checks import check, dev_invoke, failures, settings

dev, root, port = sys.argv[1], sys.argv[2], sys.argv[3]
origin = f"http://site.localhost:{port}"

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

ok, created = invoke("create_project", {"input": {"name": "Newsroom", "startUrl": origin + "/", "tags": [],
                                                  "settings": settings([])}})
check("create project", ok, created)
ok, reply = invoke("start_crawl", {"projectId": created["project"]["id"]}, wait=True)
check("crawl started", ok, reply)
scan = reply["scanId"] if ok else ""
db = sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite", timeout=30)
db.row_factory = sqlite3.Row
check("scan completed", db.execute("SELECT status FROM scans WHERE id = ?", (scan,)).fetchone()[0] == "completed")
rows = {row["normalized_url"][len(origin):]: row for row in db.execute("SELECT * FROM urls WHERE scan_id = ?", (scan,))}
expected_rows = ["/", "/latest/", "/old/2018/story.php?id=77", "/story-77", "/story-77?utm_source=mail",
                 "/economy/budget", "/economy/budget-copy", "/notes"]
check("every URL has its row", sorted(rows) == sorted(expected_rows), sorted(rows))
check("a redirect's row holds its target's answer", rows.get("/latest/") is not None and
      (rows["/latest/"]["status_code"], rows["/latest/"]["redirect_chain_length"]) == (200, 1),
      dict(rows["/latest/"]) if "/latest/" in rows else None)

def findings():
    """(issue type, page path, description) of every finding of the scan."""
    out, offset = [], 0
    while True:
        ok, listed = invoke("list_issues", {"query": {"scanId": scan, "limit": 500, "offset": offset}})
        check("list_issues", ok, listed)
        if not ok:
            return out
        for item in listed["items"]:
            out.append((item["issueType"], (item.get("normalizedUrl") or "")[len(origin):], item.get("description", "")))
        offset += len(listed["items"])
        if not listed["items"] or offset >= listed.get("total", offset):
            return out

found = findings()
def pages_with(issue_type):
    return sorted(page for (kind, page, _) in found if kind == issue_type)

# Links to redirects, each named by its first hop.
to_redirect = sorted((page, text) for (kind, page, text) in found if kind == "internal_link_to_redirect")
check("each link to a redirect is reported on the linking page",
      [page for page, _ in to_redirect] == ["/", "/"], to_redirect)
for target in ["/latest/", "/old/2018/story.php?id=77"]:
    check(f"the link to {target} names its first hop's status",
          any(text.endswith(f"Target: {origin}{target} (status: 301)") for _, text in to_redirect), to_redirect)
check("no link is broken", pages_with("broken_internal_link") == [], pages_with("broken_internal_link"))

# A redirect carries the findings of its redirect alone.
redirect_types = {"redirect_loop", "redirect_chain", "temporary_redirect", "redirect_final_url_error",
                  "redirected_indexability_status", "http_3xx_page", "http_4xx_page", "http_5xx_page",
                  "network_error", "timeout_error", "sitemap_redirect_url", "sitemap_error_url"}
for redirect in ["/latest/", "/old/2018/story.php?id=77"]:
    own = sorted({kind for (kind, page, _) in found if page == redirect})
    check(f"{redirect} has only findings of its redirect", own and set(own) <= redirect_types, own)
check("the chain of two hops is a redirect chain", "/old/2018/story.php?id=77" in pages_with("redirect_chain"),
      pages_with("redirect_chain"))
check("the story's own findings are raised once, on its row", pages_with("title_too_long") == ["/story-77", "/story-77?utm_source=mail"],
      pages_with("title_too_long"))

# Twins.
for kind in ["duplicate_title", "duplicate_h1", "duplicate_meta_description", "duplicate_content"]:
    check(f"{kind} only between the two distinct pages", pages_with(kind) == ["/economy/budget", "/economy/budget-copy"],
          pages_with(kind))

# Prose in a link is anchor text; a style rule is not.
anchors = [(row["anchor_text"], row["has_child_elements"]) for row in db.execute(
    "SELECT l.anchor_text, l.has_child_elements FROM links l JOIN urls u ON u.id = l.source_url_id "
    "WHERE l.scan_id = ? AND u.normalized_url = ? AND l.normalized_target_url = ? ORDER BY l.dom_order",
    (scan, origin + "/", origin + "/notes"))]
check("prose with a colon is anchor text, a style rule is not",
      anchors == [("Note: see below;", 0), ("Warning: do not use;", 0), ("color: red;", 0), (None, 0)], anchors)
check("one textless link, the style rule's", rows["/"]["empty_link_count"] == 1, rows["/"]["empty_link_count"])
check("the style rule's link is the one without anchor text", pages_with("link_missing_anchor_text") == ["/"],
      pages_with("link_missing_anchor_text"))

sys.exit(1 if failures else 0)
PY
