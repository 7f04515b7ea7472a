#!/usr/bin/env bash
# A crawl end to end through veldcrawl-dev against the fixture site program: start_crawl with
# --wait stores every page of a URL list once and completes the scan; a crawl killed with SIGKILL
# in the middle is recovered at the next start-up and, continued, stores each page exactly once.
#   crawl_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

source "$(dirname "${BASH_SOURCE[0]}")/forty_page_site.sh"
start_forty_page_site "$work" "$site_server"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" "$work" "$site_server" <<'PY'
import csv, json, signal, sqlite3, subprocess, sys, time
from crawl_checks import check, dev_invoke, failures, release_pages, settings

dev, root, port = sys.argv[1], sys.argv[2], sys.argv[3]
origin = f"http://site.localhost:{port}"

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

def project(name, urls):
    ok, reply = invoke("create_project", {"input": {"name": name, "startUrl": origin + "/", "tags": [], "settings": settings(urls)}})
    check("create " + name, ok, reply)
    return reply["project"]["id"] if ok else None

def db():
    return sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite", timeout=30)

def scalar(sql, *args):
    with db() as connection:
        return connection.execute(sql, args).fetchone()[0]

pages = [f"{origin}/p{i}" for i in range(40)]

# A whole crawl through the command, waited for.
first = project("Whole", pages[:10])
ok, reply = invoke("start_crawl", {"projectId": first}, wait=True)
check("start_crawl answers a running scan", ok and reply["status"] == "running" and len(reply["scanId"]) == 36, reply)
scan = reply["scanId"] if ok else ""
check("scan completed", scalar("SELECT status FROM scans WHERE id = ?", scan) == "completed")
check("ten page rows", scalar("SELECT COUNT(*) FROM urls WHERE scan_id = ?", scan) == 10)
check("counters", scalar("SELECT total_crawled || '/' || total_discovered || '/' || error_count FROM scans WHERE id = ?",
                         scan) == "10/10/0")
ok, again = invoke("start_crawl", {"projectId": first})
check("a second start creates another scan", ok and again["scanId"] != scan, again)
invoke("start_crawl", {"projectId": first}, wait=True)
ok, missing = invoke("start_crawl", {"projectId": "nope"})
check("unknown project", not ok and missing == "Project not found", missing)

# Killed in the middle, recovered, continued.
request_log = f"{sys.argv[4]}/requests.jsonl"
def request_lines():
    with open(request_log) as log_file:
        return log_file.readlines()
log_mark = len(request_lines())
second = project("Killed", pages)
run = subprocess.Popen([dev, "invoke", "--root", root, "--wait", "start_crawl", json.dumps({"projectId": second})],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
scan = None
deadline = time.time() + 120
while time.time() < deadline:
    try:
        row = db().execute("SELECT s.id, (SELECT COUNT(*) FROM crawl_frontier f WHERE f.scan_id = s.id AND f.state = 'done') "
                           "FROM scans s WHERE s.project_id = ?", (second,)).fetchone()
    except sqlite3.OperationalError:
        row = None
    if row and row[1] >= 6:
        scan = row[0]
        break
    time.sleep(0.02)
run.send_signal(signal.SIGKILL)
run.wait()
check("killed mid-crawl", scan is not None and scalar("SELECT COUNT(*) FROM urls WHERE scan_id = ?", scan) < 40)
with db() as connection:
    done_before = {row[0] for row in connection.execute(
        "SELECT normalized_url FROM crawl_frontier WHERE scan_id = ? AND state = 'done'", (scan,))}
opened = subprocess.run([dev, "open-database", "--root", root], capture_output=True, text=True)
check("recovery at start-up", opened.returncode == 0 and scalar("SELECT status FROM scans WHERE id = ?", scan) == "paused",
      opened.stderr)
release_pages(sys.argv[4])
resumed = subprocess.run([dev, "crawl-scan", "--root", root, scan], capture_output=True, text=True, timeout=120)
check("continued crawl completes", resumed.returncode == 0 and json.loads(resumed.stdout)["status"] == "completed",
      resumed.stdout + resumed.stderr)
check("each page stored once", scalar("SELECT COUNT(*) FROM urls WHERE scan_id = ?", scan) == 40)
# The fixture's request log says what was fetched: every page, and none of the pages stored
# before the kill again (only those in flight at the kill are fetched a second time).
fetches = {}
for line in request_lines()[log_mark:]:
    target = json.loads(line)["target"]
    if target.startswith("/p"):
        fetches[target] = fetches.get(target, 0) + 1
paths = [page[len(origin):] for page in pages]
check("every page fetched", all(fetches.get(path, 0) >= 1 for path in paths), fetches)
check("no stored page fetched again", all(fetches.get(url[len(origin):], 0) == 1 for url in done_before),
      (sorted(done_before), fetches))
check("no page fetched more than twice", all(count <= 2 for count in fetches.values()), fetches)
check("crawled equals done rows",
      scalar("SELECT total_crawled FROM scans WHERE id = ?", scan) ==
      scalar("SELECT COUNT(*) FROM crawl_frontier WHERE scan_id = ? AND state = 'done'", scan) == 40)

# A site whose pages write a user name and password into their links, a redirect, the canonical
# and hreflang links, robots.txt's Sitemap line and the sitemap: each names the page without them,
# so every page has one row, no request carries credentials, and no stored URL holds them.
secret = "pw-secret-4411"
def credentials_site(folder):
    with_user = "http://user:" + secret + "@site.localhost:{port}"
    def page(title, body="", head=""):
        return f"<html><head><title>{title}</title>{head}</head><body><h1>{title}</h1>{body}</body></html>"
    routes = [
        {"host": "site.localhost", "target": "/",
         "body": page("Home", f'<a href="{with_user}/page">Page</a> <a href="/hop">Hop</a>',
                      f'<link rel="canonical" href="{with_user}/">'
                      f'<link rel="alternate" hreflang="de" href="{with_user}/de">')},
        {"host": "site.localhost", "target": "/page",
         "body": page("Page", '<a href="child">Child</a> <a href="/">Home</a> '
                              '<a href="//ann:' + secret + '@site.localhost:{port}/page#top">Self</a>')},
        {"host": "site.localhost", "target": "/child",
         "body": page("Child", f'<a href="../page">Up</a> <img src="{with_user}/logo.png" alt="Logo">')},
        {"host": "site.localhost", "target": "/de", "body": page("German")},
        {"host": "site.localhost", "target": "/listed", "body": page("Listed")},
        {"host": "site.localhost", "target": "/hop", "redirect": "http://ann:" + secret + "@site.localhost:{port}/page"},
        {"host": "site.localhost", "target": "/robots.txt", "contentType": "text/plain",
         "body": "User-agent: *\nAllow: /\nSitemap: http://map:" + secret + "@site.localhost:{port}/sitemap.xml\n"},
        {"host": "site.localhost", "target": "/sitemap.xml", "contentType": "application/xml",
         "body": '<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
                 f'<url><loc>{with_user}/listed</loc></url></urlset>'},
    ]
    json.dump({"routes": routes}, open(f"{folder}/credentials-site.json", "w"))
    return f"{folder}/credentials-site.json"

credentials_log = f"{sys.argv[4]}/credentials-requests.jsonl"
credentials_server = subprocess.Popen([sys.argv[5], "--site", credentials_site(sys.argv[4]), "--log", credentials_log],
                                      stdout=subprocess.PIPE, text=True)
try:
    listening = credentials_server.stdout.readline()
    check("credentials site listening", listening.startswith("listening "), listening)
    credentials_origin = f"http://site.localhost:{listening.split()[1]}"
    ok, created = invoke("create_project", {"input": {"name": "Credentials", "startUrl": credentials_origin + "/", "tags": [],
                                                      "settings": dict(settings([]), respectRobotsTxt=True, useSitemap=True)}})
    check("create credentials project", ok, created)
    ok, reply = invoke("start_crawl", {"projectId": created["project"]["id"]}, wait=True)
    check("credentials crawl started", ok, reply)
    scan = reply["scanId"]
    check("credentials scan completed", scalar("SELECT status FROM scans WHERE id = ?", scan) == "completed")
    with db() as connection:
        stored = connection.execute("SELECT normalized_url, url, COALESCE(canonical, '') || COALESCE(redirect_final_url, ''), "
                                    "COALESCE(title, ''), redirect_chain_length "
                                    "FROM urls WHERE scan_id = ?", (scan,)).fetchall()
    paths = sorted(row[0][len(credentials_origin):] for row in stored)
    check("one row per page", paths == ["/", "/child", "/hop", "/listed", "/page"], paths)
    # The redirect's row shows the page it ends on; every page answered itself has its own title.
    titles = sorted(row[3] for row in stored if row[4] == 0)
    check("no title twice", titles == ["Child", "Home", "Listed", "Page"], titles)
    check("no page row with user info", not [row for row in stored if any("@" in text for text in row[:3])], stored)
    requests = [json.loads(line) for line in open(credentials_log)]
    check("the linked pages were fetched", {"/page", "/child", "/listed", "/sitemap.xml"} <=
          {request["target"] for request in requests}, [request["target"] for request in requests])
    sent = [request for request in requests
            if any(name.lower() == "authorization" for name, _ in request["headers"]) or secret in json.dumps(request)]
    check("no request carries the credentials", not sent, sent)
    # No table holds the password in a URL the crawl keeps; only the site's own texts, as written
    # (a link's href, a Location header), may still show it.
    written_as_is = {("links", "target_url"), ("url_dom_items", "primary_value"), ("hreflang_links", "href"),
                     ("redirect_chains", "location")}
    holding = []
    with db() as connection:
        tables = [row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        for table in tables:
            columns = [row[1] for row in connection.execute(f"PRAGMA table_info({table})")]
            if "scan_id" not in columns:
                continue
            for column in columns:
                found = connection.execute(f"SELECT COUNT(*) FROM {table} WHERE scan_id = ? AND instr(CAST({column} AS TEXT), ?) > 0",
                                           (scan, secret)).fetchone()[0]
                if found and (table, column) not in written_as_is:
                    holding.append((table, column, found))
    check("no stored URL holds the password", not holding, holding)
    ok, exported = invoke("export_urls_csv_with_options", {"projectId": created["project"]["id"], "filters": {}})
    check("URL CSV exported", ok, exported)
    if ok:
        text = open(exported["filePath"], encoding="utf-8-sig").read()
        check("URL CSV without the password", secret not in text and "@site.localhost" not in text)
finally:
    credentials_server.terminate()
    credentials_server.wait()

log = open(f"{root}/Logs/crawl.log").read()
check("log names the start and the end", "start_crawl created scan project_id=" + first in log and
      "crawl completed project_id=" + second in log)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
PY
