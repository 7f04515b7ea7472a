#!/usr/bin/env bash
# A site crawled three times with nothing changed on it, where five of its forty pages cannot be
# read in the second crawl (their parse helper ends on them: the test program's helper mode, named
# by VELDCRAWL_TEST_PARSE_HELPER, aborts on a page holding "fake-helper:crash"). What was not read
# is not known: the comparisons of the second and third crawls leave those five pages out (nothing
# resolved, new or changed), the health score of the pages read matches the clean crawl's, no
# unread page is indexable or a dead end, and the audit and client reports name them.
#   unread_pages_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server PATH-TO-base_tests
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
unread = [f"/p{i}" for i in range(5, 10)]

def page(path, title, heading, body, mark=""):
    """A page with most of what the rules ask of a page's head but a description (a warning on
    every page), so that the clean crawl's score is neither 0 nor 100 and moves when the findings
    of five pages are counted or not."""
    slug = path.strip("/") or "home"
    return ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            f"<title>{title}</title>"
            f"<link rel=\"canonical\" href=\"{path}\"><meta property=\"og:title\" content=\"{title}\">"
            f"<meta property=\"og:description\" content=\"About {slug}\">"
            f"<meta property=\"og:image\" content=\"/{slug}.png\"><meta name=\"twitter:card\" content=\"summary\">"
            f"<meta name=\"twitter:image\" content=\"/{slug}.png\">{mark}</head><body><h1>{heading}</h1>"
            + "<p>" + " ".join(f"word{slug}x{j}" for j in range(400)) + f"</p>{body}</body></html>")

def site(marked):
    """The site's routes: a home page linking to forty pages that link back to it; with
    `marked`, the five pages of `unread` hold the helper's crash word in a comment."""
    routes = [{"host": "site.localhost", "target": "/", "body": page(
        "/", "Home of the example documentation site", "Home",
        "".join(f'<a href="/p{i}">Page {i}</a> ' for i in range(40)))}]
    for i in range(40):
        mark = "<!-- fake-helper:crash -->" if marked and f"/p{i}" in unread else ""
        routes.append({"host": "site.localhost", "target": f"/p{i}", "body": page(
            f"/p{i}", f"Page {i} of the example documentation site", f"Page {i}", '<a href="/">Home</a>', mark)})
    return routes

server = RestartableSite(site_server, work)

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

try:
    origin = f"http://site.localhost:{server.serve(site(marked=False))}"
    ok, created = invoke("create_project", {"input": {"name": "Unread pages", "startUrl": origin + "/", "tags": [],
                                                      "settings": settings([origin + "/"])}})
    check("create project", ok, created)
    project = created["project"]["id"]
    db = sqlite3.connect(os.path.join(root, "Data/Database/marrowfield.sqlite"), timeout=30)

    def crawl(name):
        ok, reply = invoke("start_crawl", {"projectId": project}, wait=True)
        check(f"{name} crawl ran", ok, reply)
        scan = reply["scanId"]
        status = db.execute("SELECT status FROM scans WHERE id = ?", (scan,)).fetchone()[0]
        check(f"{name} crawl completed", status == "completed", status)
        ok, summary = invoke("get_scan_summary", {"projectId": project})
        check(f"{name} summary", ok, summary)
        ok, listed = invoke("get_project", {"projectId": project})
        check(f"{name} project", ok, listed)
        # The project's score (the projects list's) and the trend's score of the scan agree: the
        # site has HTML pages only, so the rows of the one are the pages of the other.
        listed = listed["project"]
        summary["healthScore"] = listed["healthScore"]
        if summary["scanTrend"]:
            check(f"{name} trend's score is the project's", summary["scanTrend"]["currentHealthScore"] == listed["healthScore"],
                  (summary["scanTrend"], listed["healthScore"]))
        return scan, summary

    def unread_rows(scan):
        return sorted(row[0][len(origin):] for row in db.execute(
            "SELECT normalized_url FROM urls WHERE scan_id = ? AND parse_skip_reason IS NOT NULL", (scan,)))

    clean, first = crawl("first")
    check("the clean crawl read every page", unread_rows(clean) == [], unread_rows(clean))
    check("the clean crawl has a score", first["healthScore"] is not None, first["healthScore"])

    server.serve(site(marked=True))
    second_scan, second = crawl("second")
    check("the second crawl left five pages unread", unread_rows(second_scan) == unread, unread_rows(second_scan))
    comparison = second["scanComparison"]
    check("nothing resolved", comparison["resolvedIssues"] == 0, comparison)
    check("nothing new", comparison["newIssues"] == 0, comparison)
    check("no title changes", comparison["urlChanges"]["titleChanges"] == 0, comparison["urlChanges"])
    check("no change of the issue total", second["scanTrend"]["issueTotalDelta"] == 0, second["scanTrend"])
    check("no URL changed", comparison["urlChanges"]["changedUrls"] == 0, comparison["urlChanges"])
    check("five pages left out of the comparison", comparison.get("unreadUrlsLeftOut") == 5, comparison)
    check("the score of the pages read matches the clean crawl's",
          second["healthScore"] is not None and abs(second["healthScore"] - first["healthScore"]) <= 1,
          (first["healthScore"], second["healthScore"]))
    indexable = db.execute("SELECT COUNT(*) FROM urls WHERE scan_id = ? AND parse_skip_reason IS NOT NULL "
                           "AND (indexable = 1 OR indexability_status <> 'unknown')", (second_scan,)).fetchone()[0]
    check("no unread page is indexable", indexable == 0, indexable)
    ok, linking = invoke("get_internal_linking_summary", {"projectId": project})
    check("linking summary", ok, linking)
    if ok:
        check("no dead end", linking["deadEndPages"] == 0, linking)
    for kind, locale, words in [("audit-html", "en", "Pages that could not be read: 5."),
                                ("client-html", "en", "Pages that could not be read: 5."),
                                ("client-html", "ru", "Страницы, которые не удалось прочитать: 5.")]:
        path = os.path.join(work, f"{kind}-{locale}.html")
        run = subprocess.run([dev, "report", "--root", root, "--project", project, "--locale", locale, kind, path],
                             capture_output=True, text=True)
        check(f"{kind} {locale} written", run.returncode == 0, run.stderr)
        if run.returncode == 0:
            text = open(path, encoding="utf-8").read()
            check(f"{kind} {locale} names the five unread pages", words in text, text[:300])

    server.serve(site(marked=False))
    third_scan, third = crawl("third")
    check("the third crawl read every page", unread_rows(third_scan) == [], unread_rows(third_scan))
    comparison = third["scanComparison"]
    check("nothing new after the unread crawl", comparison["newIssues"] == 0, comparison)
    check("nothing resolved after the unread crawl", comparison["resolvedIssues"] == 0, comparison)
    check("no title changes after the unread crawl", comparison["urlChanges"]["titleChanges"] == 0, comparison)
    check("no change of the issue total after the unread crawl", third["scanTrend"]["issueTotalDelta"] == 0,
          third["scanTrend"])
    check("five pages left out of the next comparison", comparison.get("unreadUrlsLeftOut") == 5, comparison)
    check("the clean crawls' scores agree", third["healthScore"] == first["healthScore"],
          (first["healthScore"], third["healthScore"]))
finally:
    server.stop()
sys.exit(1 if failures else 0)
PY
