#!/usr/bin/env bash
# What is known of a page that could not be read still counts, and what is not known is not
# counted. A twelve-page site (a home page, ten pages and a sitemap of them all) is crawled three
# times; the test program's parse helper mode (VELDCRAWL_TEST_PARSE_HELPER) aborts on a page holding
# "fake-helper:crash".
# - First crawl: every page read. /p0 and /p1 are the pages with the most findings; /p0 is found
#   through the sitemap alone, so that its 503 later breaks no link of a page read.
# - Second crawl: /p0 answers 503 and /p1 200, both unread. The comparison counts /p0's status
#   change and its new http_5xx_page finding, and leaves out the two pages' parsed facts; no filter
#   on a parsed value lists them and "not read" lists both; the indexability distribution adds up;
#   the export filter of non-indexable pages counts what the dashboard counts; the segments count
#   the two apart; the score's change, over the pages read in both crawls, is about 0.
# - Third crawl: every page unread. The scan says so truthfully, keeps its fetch-level findings,
#   and neither it nor the project shows a score.
#   unread_scan_comparison_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server PATH-TO-base_tests
set -uo pipefail
dev=$1
site_server=$2
export VELDCRAWL_TEST_PARSE_HELPER=$3
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work" "$site_server" <<'PY'
import json, os, sqlite3, subprocess, sys
from crawl_checks import RestartableSite, check, dev_invoke, failures, settings

dev, work, site_server = sys.argv[1], sys.argv[2], sys.argv[3]
root = os.path.join(work, "app")
pages = ["/"] + [f"/p{i}" for i in range(10)]
poor = ["/p0", "/p1"]
CRASH = "<!-- fake-helper:crash -->"

def page(path, links, mark):
    """A page with what the rules ask of a page's head and text, but for the poor pages: they have
    no title, description, viewport, H1 or social tags, the most findings of the site."""
    slug = path.strip("/") or "home"
    head = "" if path in poor else (
        f"<title>Page {slug} of the fixture documentation site</title>"
        f"<meta name=\"description\" content=\"What the page {slug} of the fixture site is about, in a sentence.\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        f"<meta property=\"og:title\" content=\"Page {slug}\"><meta property=\"og:description\" content=\"About {slug}\">"
        f"<meta property=\"og:image\" content=\"/{slug}.png\"><meta name=\"twitter:card\" content=\"summary\">"
        f"<meta name=\"twitter:image\" content=\"/{slug}.png\">")
    heading = "" if path in poor else f"<h1>Page {slug}</h1><h2>About {slug}</h2>"
    return ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">" + head +
            f"<link rel=\"canonical\" href=\"{path}\">{mark}</head><body>{heading}<p>" +
            " ".join(f"word{slug}x{j}" for j in range(400)) + "</p>" + links + "</body></html>")

def site(unread, failing):
    """The site's routes: the pages of `unread` hold the helper's crash word, those of `failing`
    answer 503."""
    routes = []
    for path in pages:
        links = "".join(f'<a href="{p}">{p}</a> ' for p in pages if p not in ("/", "/p0")) if path == "/" else '<a href="/">Home</a>'
        route = {"host": "site.localhost", "target": path, "body": page(path, links, CRASH if path in unread else "")}
        if path in failing:
            route["status"] = 503
        routes.append(route)
    sitemap = ('<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
               + "".join(f"<url><loc>http://site.localhost:{{port}}{p}</loc></url>" for p in pages) + "</urlset>")
    routes.append({"host": "site.localhost", "target": "/sitemap.xml", "contentType": "application/xml",
                   "body": sitemap})
    return routes

server = RestartableSite(site_server, work)

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

try:
    origin = f"http://site.localhost:{server.serve(site([], []))}"
    ok, created = invoke("create_project", {"input": {"name": "Unread pages compared", "startUrl": origin + "/",
                                                      "tags": [], "settings": dict(settings([]), useSitemap=True)}})
    check("create project", ok, created)
    project = created["project"]["id"]
    db = sqlite3.connect(os.path.join(root, "Data/Database/marrowfield.sqlite"), timeout=30)

    def crawl(name):
        ok, reply = invoke("start_crawl", {"projectId": project}, wait=True)
        check(f"{name} crawl ran", ok, reply)
        scan = reply["scanId"]
        ok, summary = invoke("get_scan_summary", {"projectId": project})
        check(f"{name} summary", ok, summary)
        return scan, summary

    def unread_rows(scan):
        return sorted(row[0][len(origin):] for row in db.execute(
            "SELECT normalized_url FROM urls WHERE scan_id = ? AND parse_skip_reason IS NOT NULL", (scan,)))

    def listed(scan, query):
        ok, reply = invoke("list_scan_urls", {"query": dict({"scanId": scan, "limit": 100}, **query)})
        check(f"list {query}", ok, reply)
        return sorted(row["url"][len(origin):] for row in reply["items"]) if ok else []

    def project_figures():
        ok, reply = invoke("get_project", {"projectId": project})
        check("project", ok, reply)
        return reply["project"] if ok else {}

    first_scan, first = crawl("first")
    check("the first crawl read every page", unread_rows(first_scan) == [], unread_rows(first_scan))
    check("the first crawl stored every page",
          db.execute("SELECT COUNT(*) FROM urls WHERE scan_id = ?", (first_scan,)).fetchone()[0] == len(pages))

    server.serve(site(poor, ["/p0"]))
    second_scan, second = crawl("second")
    check("the second crawl left the poor pages unread", unread_rows(second_scan) == poor, unread_rows(second_scan))
    check("the second crawl completed",
          db.execute("SELECT status FROM scans WHERE id = ?", (second_scan,)).fetchone()[0] == "completed")
    comparison, trend = second["scanComparison"], second["scanTrend"]
    changes = comparison["urlChanges"]
    check("every URL is matched", changes["matchedUrls"] == len(pages), changes)
    check("the 503 is a status change", changes["statusCodeChanges"] == 1, changes)
    check("the 503 page is the one changed URL", changes["changedUrls"] == 1, changes)
    check("no title change is read into the unread pages", changes["titleChanges"] == 0, changes)
    check("no canonical change is read into the unread pages", changes["canonicalChanges"] == 0, changes)
    # New: /p0's http_5xx_page and sitemap_error_url; resolved: its http_page (a 503 is no HTTP
    # page of the site). The two pages' missing titles, headings and tags are not known to be gone.
    check("the 503 page's new fetch-level findings are new issues", comparison["newIssues"] == 2, comparison)
    check("only the 503 page's fetch-level finding is resolved", comparison["resolvedIssues"] == 1, comparison)
    check("two pages' parsed facts left out", comparison["unreadUrlsLeftOut"] == 2, comparison)
    check("the 5xx finding is stored",
          db.execute("SELECT COUNT(*) FROM issues i JOIN urls u ON u.id = i.url_id WHERE i.scan_id = ? "
                     "AND i.issue_type = 'http_5xx_page' AND u.normalized_url = ?",
                     (second_scan, origin + "/p0")).fetchone()[0] == 1)
    check("each scan keeps its own score", trend["currentHealthScore"] is not None
          and trend["previousHealthScore"] is not None, trend)
    check("the score's change over the pages read in both is about 0",
          trend["healthScoreDelta"] is not None and abs(trend["healthScoreDelta"]) <= 1, trend)

    for query in [{"contentBucket": "thin"}, {"contentBucket": "normal"}, {"maxResourceTotalSize": 0},
                  {"maxOutlinksCount": 0}, {"maxInternalOutlinksCount": 0}, {"indexable": False},
                  {"indexable": True}]:
        found = listed(second_scan, query)
        check(f"no unread page matches {query}", not set(found) & set(poor), found)
    check("a filter on a fetch fact still lists the 503 page", listed(second_scan, {"statusCode": 503}) == ["/p0"])
    for query in [{"indexabilityStatus": "unknown"}, {"contentBucket": "not_read"}, {"resourceBucket": "not_read"}]:
        check(f"{query} lists both unread pages", listed(second_scan, query) == poor)

    distribution = second["indexabilityStatusDistribution"]
    parts = sum(value for key, value in distribution.items() if key != "total")
    check("the indexability distribution adds up", parts == distribution["total"], distribution)
    check("the distribution counts the unread pages as unknown", distribution.get("unknown") == 2, distribution)
    non_indexable = second["indexabilityDistribution"]["nonIndexable"]
    ok, preview = invoke("preview_report_export_filters", {"projectId": project,
                                                           "filters": {"indexability": "nonIndexable"}})
    check("the export filter of non-indexable pages counts what the dashboard counts",
          ok and preview["urlsCount"] == non_indexable, (preview, non_indexable))
    ok, segments = invoke("list_url_segments", {"projectId": project, "scanId": second_scan})
    check("segments", ok, segments)
    if ok:
        rows = segments if isinstance(segments, list) else segments.get("segments", segments.get("items", []))
        check("the segments count the unread pages apart", sum(row.get("unreadUrls", 0) for row in rows) == 2, rows)

    server.serve(site(pages, ["/p0"]))
    third_scan, third = crawl("third")
    check("the third crawl read no page", unread_rows(third_scan) == sorted(pages), unread_rows(third_scan))
    status, error = db.execute("SELECT status, error FROM scans WHERE id = ?", (third_scan,)).fetchone()
    check("the third scan says that no page could be read",
          (error or "").startswith(f"None of the {len(pages)} pages fetched could be read: "), (status, error))
    check("the third scan's fetch-level findings are kept",
          db.execute("SELECT COUNT(*) FROM issues i JOIN urls u ON u.id = i.url_id WHERE i.scan_id = ? "
                     "AND i.issue_type = 'http_5xx_page' AND u.normalized_url = ?",
                     (third_scan, origin + "/p0")).fetchone()[0] == 1)
    check("the third scan has no score", third["scanTrend"] is None or third["scanTrend"]["currentHealthScore"] is None,
          third["scanTrend"])
    figures = project_figures()
    check("the project shows no score of an earlier scan as current", figures.get("healthScore") is None, figures)
finally:
    server.stop()
sys.exit(1 if failures else 0)
PY
