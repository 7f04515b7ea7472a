#!/usr/bin/env bash
# What a crawl learns from the sitemap, end to end through veldcrawl-dev against the fixture site
# program, and what a selected recrawl keeps of it:
# - the sitemap lists the start URL (queued before the sitemap is read) and a linked page: both
#   page rows are found in the sitemap with their source, and the home page raises no
#   "missing from sitemap" issue; a linked page the sitemap does not list does;
# - recrawl_selected_urls of the listed page, changed on the site meanwhile: the source scan's row
#   keeps its depth, URL depth and sitemap facts; its issues that persist keep their ids, times,
#   status and note, one that went is gone and the new one is a new row.
#   sitemap_recrawl_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$site_server" "$work" <<'PY'
import json, sqlite3, subprocess, sys
from crawl_checks import check, dev_invoke, failures, settings

dev, site_server, work = sys.argv[1:4]
root = f"{work}/app"

def page(title, body):
    head = f"<title>{title}</title>" if title else ""
    return f"<html><head>{head}</head><body>{body}</body></html>"

def site(about):
    """The site: a home page linking to /a and /b, and a sitemap of the home page and /a."""
    sitemap = ('<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
               '<url><loc>http://site.localhost:{port}/</loc></url>'
               '<url><loc>http://site.localhost:{port}/a</loc></url></urlset>')
    routes = [
        {"host": "site.localhost", "target": "/",
         "body": page("The fixture site's home page for sitemaps",
                      '<h1>Home</h1><a href="/a">About</a> <a href="/b">Blog</a>')},
        {"host": "site.localhost", "target": "/a", "body": about},
        {"host": "site.localhost", "target": "/b", "body": page("The fixture site's blog page, linked only", "<h1>Blog</h1>")},
        {"host": "site.localhost", "target": "/sitemap.xml", "contentType": "application/xml", "body": sitemap},
    ]
    path = f"{work}/site.json"
    json.dump({"routes": routes}, open(path, "w"))
    return path

def serve(about, port=None):
    argv = [site_server, "--site", site(about)] + (["--port", str(port)] if port else [])
    server = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("listening "):
        print("FAIL site server did not start")
        sys.exit(1)
    return server, int(line.split()[1])

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

def rows(sql, *args):
    with sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite", timeout=30) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute(sql, args)]

# /a at first: a short title, no description, no H1.
server, port = serve(page("About", "<p>About us</p>"))
try:
    origin = f"http://site.localhost:{port}"
    sitemap_url = origin + "/sitemap.xml"
    crawl = dict(settings([]), useSitemap=True)
    ok, created = invoke("create_project", {"input": {"name": "Sitemap", "startUrl": origin + "/", "tags": [],
                                                      "settings": crawl}})
    check("create a project", ok, created)
    project = created["project"]["id"]
    ok, started = invoke("start_crawl", {"projectId": project}, wait=True)
    check("the crawl runs", ok, started)
    scan = started["scanId"]
    check("the scan completes", rows("SELECT status FROM scans WHERE id = ?", scan) == [{"status": "completed"}])

    def page_rows(scan_id):
        return {row["normalized_url"][len(origin):]: row for row in rows(
            "SELECT id, normalized_url, depth, url_depth, found_in_sitemap, sitemap_source, title, h1 "
            "FROM urls WHERE scan_id = ?", scan_id)}
    pages = page_rows(scan)
    check("three pages", sorted(pages) == ["/", "/a", "/b"], sorted(pages))
    for path, depth in (("/", 0), ("/a", 1)):
        row = pages.get(path, {})
        check(f"{path} found in the sitemap at depth {depth}",
              (row.get("found_in_sitemap"), row.get("sitemap_source"), row.get("depth")) == (1, sitemap_url, depth), row)
    check("/b is not in the sitemap", (pages["/b"]["found_in_sitemap"], pages["/b"]["sitemap_source"]) == (0, None), pages["/b"])

    ok, listed = invoke("list_issues", {"query": {"scanId": scan, "issueType": "indexable_url_missing_from_sitemap"}})
    missing = sorted(item["normalizedUrl"][len(origin):] for item in listed["items"]) if ok else listed
    check("only /b is missing from the sitemap", missing == ["/b"], missing)

    def issues_of(url_id):
        return {row["issue_type"]: row for row in rows(
            "SELECT id, issue_type, created_at, COALESCE(issue_status, 'open') AS issue_status, issue_note "
            "FROM issues WHERE url_id = ?", url_id)}
    about = pages["/a"]
    before = issues_of(about["id"])
    check("/a has the issues of its page",
          {"title_too_short", "missing_meta_description", "missing_h1"} <= set(before) and "missing_title" not in before,
          sorted(before))
    triaged = before["missing_meta_description"]["id"]
    ok, reply = invoke("update_issue_status", {"input": {"issueId": triaged, "issueStatus": "ignored"}})
    check("an issue ignored", ok, reply)
    ok, reply = invoke("update_issue_note", {"input": {"issueId": triaged, "issueNote": "Written by the CMS"}})
    check("and noted", ok, reply)
    before = issues_of(about["id"])

    # /a changed on the site: an H1 now, and no title.
    server.terminate()
    server.wait()
    server, _ = serve(page("", "<h1>About</h1><p>About us</p>"), port)

    ok, recrawl = invoke("recrawl_selected_urls", {"projectId": project, "scanId": scan, "urlIds": [about["id"]]},
                         wait=True)
    check("the recrawl runs", ok and recrawl["scanId"] != scan, recrawl)
    check("the recrawl task completes",
          rows("SELECT status FROM selected_url_recrawl_tasks WHERE source_scan_id = ?", scan) == [{"status": "completed"}])
    merged = page_rows(scan)["/a"]
    check("the refreshed row is the page's new content", (merged["id"], bool(merged["title"]), merged["h1"]) == (about["id"], False, "About"),
          merged)
    check("the refreshed row keeps what the crawl learnt",
          {key: merged[key] for key in ("depth", "url_depth", "found_in_sitemap", "sitemap_source")} ==
          {"depth": 1, "url_depth": 1, "found_in_sitemap": 1, "sitemap_source": sitemap_url}, merged)

    after = issues_of(about["id"])
    persisting = sorted(set(before) & set(after))
    check("issues persist", "missing_meta_description" in persisting, sorted(after))
    check("the persisting issues keep id, time, status and note",
          all({k: after[t][k] for k in ("id", "created_at", "issue_status", "issue_note")} ==
              {k: before[t][k] for k in ("id", "created_at", "issue_status", "issue_note")} for t in persisting),
          [(t, before[t], after[t]) for t in persisting])
    check("the ignored issue stays ignored with its note",
          (after["missing_meta_description"]["issue_status"], after["missing_meta_description"]["issue_note"]) ==
          ("ignored", "Written by the CMS"), after.get("missing_meta_description"))
    check("the issues the page lost are gone", "missing_h1" not in after and "title_too_short" not in after, sorted(after))
    new = after.get("missing_title", {})
    check("the new issue is a new row", new and new["id"] not in {row["id"] for row in before.values()}
          and new["issue_status"] == "open", new)
    ok, listed = invoke("list_issues", {"query": {"scanId": scan, "issueType": "indexable_url_missing_from_sitemap"}})
    missing = sorted(item["normalizedUrl"][len(origin):] for item in listed["items"]) if ok else listed
    check("still only /b is missing from the sitemap", missing == ["/b"], missing)
finally:
    server.terminate()
    server.wait()

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
PY
