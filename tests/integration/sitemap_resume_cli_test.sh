#!/usr/bin/env bash
# A blog-like site crawled end to end through veldcrawl-dev invoke, cut off half-way and resumed:
# - robots.txt names a sitemap index of a plain sitemap, a gzipped one (sitemap-posts.xml.gz, sent
#   as application/x-gzip without a Content-Encoding), a corrupt gzip file and a missing sitemap:
#   the pages listed only in the .gz file are crawled from it, and the two sitemaps that cannot be
#   read are logged and counted, not taken as empty;
# - the crawl is held at a depth-2 page (the fixture answers it only once released), its process is
#   killed there, the next start-up makes the scan paused and the resume completes it: what the scan
#   counted before the cut (a robots.txt block, an external redirect, a mailto link) stays counted
#   and the resumed run adds its own;
# - a two-hop redirect loop is one finding, the loop, and no network error.
#   sitemap_resume_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$site_server" "$work" <<'PY'
import base64, gzip, http.client, json, sqlite3, subprocess, sys, time
from crawl_checks import check, dev_invoke, failures, settings

dev, site_server, work = sys.argv[1:4]
root = f"{work}/app"
database = f"{root}/Data/Database/marrowfield.sqlite"

def page(title, links=(), head=""):
    anchors = "".join(f'<a href="{link}">{link}</a> ' for link in links)
    return f"<html><head><title>{title}</title>{head}</head><body><h1>{title}</h1>{anchors}</body></html>"

def urlset(paths):
    locs = "".join(f"<url><loc>http://site.localhost:{{port}}{path}</loc></url>" for path in paths)
    return f'<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">{locs}</urlset>'

posts = [f"/posts/{i}" for i in range(1, 7)]
listed_only_in_gzip = ["/orphan", "/noindex-post", "/gone"]
index = ('<?xml version="1.0" encoding="UTF-8"?><sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">' +
         "".join(f"<sitemap><loc>http://site.localhost:{{port}}{path}</loc></sitemap>"
                 for path in ("/sitemap-pages.xml", "/sitemap-posts.xml.gz", "/sitemap-broken.xml.gz",
                              "/sitemap-missing.xml")) + "</sitemapindex>")
# A gzip file cut off in its middle: its header is sound, its deflate data end early.
broken = gzip.compress(urlset(["/never"]).encode())[:20]
held = "/archive/"
routes = [
    {"host": "site.localhost", "target": "/robots.txt", "contentType": "text/plain",
     "body": "User-agent: *\nDisallow: /private/\nSitemap: http://site.localhost:{port}/sitemap_index.xml\n"},
    {"host": "site.localhost", "target": "/sitemap_index.xml", "contentType": "application/xml", "body": index},
    {"host": "site.localhost", "target": "/sitemap-pages.xml", "contentType": "application/xml",
     "body": urlset(["/", "/about"])},
    {"host": "site.localhost", "target": "/sitemap-posts.xml.gz", "contentType": "application/x-gzip", "gzip": True,
     "body": urlset(posts + listed_only_in_gzip)},
    {"host": "site.localhost", "target": "/sitemap-broken.xml.gz", "contentType": "application/x-gzip",
     "bodyBase64": base64.b64encode(broken).decode()},
    {"host": "site.localhost", "target": "/", "body": page(
        "The blog's home page, listing the newest posts", ["/about", "/posts/1", "/posts/2", "/private/drafts",
                                                            "mailto:editor@site.localhost", "/go-out", "/loop-a/"])},
    {"host": "site.localhost", "target": "/about", "body": page("About the people who write this blog")},
    {"host": "site.localhost", "target": "/orphan", "body": page("A post that no page links to any more")},
    {"host": "site.localhost", "target": "/noindex-post",
     "body": page("A post kept out of the index", head='<meta name="robots" content="noindex">')},
    {"host": "site.localhost", "target": "/gone", "status": 410, "body": page("Gone")},
    {"host": "site.localhost", "target": "/go-out", "redirect": "http://other.localhost:{port}/landing"},
    {"host": "other.localhost", "target": "/landing", "body": page("Somebody else's landing page")},
    {"host": "site.localhost", "target": "/loop-a/", "status": 302, "redirect": "/loop-b/"},
    {"host": "site.localhost", "target": "/loop-b/", "status": 302, "redirect": "/loop-a/"},
    # The only page at depth 2: every page above it is stored before the crawl reaches it.
    {"host": "site.localhost", "target": held, "holdUntil": "/release",
     "body": page("The archive of older posts", ["/private/archive", "http://other.localhost:{port}/elsewhere"])},
]
for i, path in enumerate(posts):
    routes.append({"host": "site.localhost", "target": path,
                   "body": page(f"Post number {i + 1} of the fixture blog", [held] if i == 0 else [])})
site = f"{work}/site.json"
json.dump({"routes": routes}, open(site, "w"))
request_log = f"{work}/requests.jsonl"
server = subprocess.Popen([site_server, "--site", site, "--log", request_log], stdout=subprocess.PIPE, text=True)
line = server.stdout.readline()
if not line.startswith("listening "):
    print("FAIL site server did not start")
    sys.exit(1)
port = int(line.split()[1])
origin = f"http://site.localhost:{port}"

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

def rows(sql, *args):
    with sqlite3.connect(database, timeout=30) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute(sql, args)]

def wait_until(condition, seconds=120):
    """Polls `condition` (a state the crawl reaches) until it holds or the deadline passes."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if condition():
                return True
        except sqlite3.OperationalError:
            pass
        time.sleep(0.05)
    return False

def requested(target):
    """Whether the site's request log holds `target` (a line still being written is not read)."""
    try:
        lines = open(request_log).read().split("\n")[:-1]
    except FileNotFoundError:
        return False
    return any(json.loads(entry)["target"] == target for entry in lines)

def diagnostics(scan):
    ok, reply = invoke("get_crawl_diagnostics", {"scanId": scan})
    check("get_crawl_diagnostics answers", ok, reply)
    return {item["reason"]: item for item in reply} if ok else {}

def counts(found):
    return {reason: found[reason]["count"] if reason in found else None
            for reason in ("robots_disallowed", "external_host", "non_http_scheme", "sitemap_unreadable")}

try:
    crawl = dict(settings([]), useSitemap=True, respectRobotsTxt=True, concurrency=1)
    ok, created = invoke("create_project", {"input": {"name": "Blog", "startUrl": origin + "/", "tags": [],
                                                      "settings": crawl}})
    check("create a project", ok, created)
    project = created["project"]["id"]

    # The crawl runs in a process of its own, which is killed while the held page is being fetched.
    argv = [dev, "invoke", "--root", root, "--wait", "start_crawl", json.dumps({"projectId": project})]
    crawler = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check("the crawl reaches the held page", wait_until(lambda: requested(held)))
    scan = rows("SELECT id FROM scans WHERE project_id = ?", project)[0]["id"]
    above = ["/", "/about", "/go-out", "/loop-a/"] + posts + listed_only_in_gzip
    check("every page above it is stored",
          wait_until(lambda: rows("SELECT COUNT(*) AS n FROM urls WHERE scan_id = ?", scan)[0]["n"] == len(above)),
          rows("SELECT normalized_url FROM urls WHERE scan_id = ?", scan))
    crawler.kill()
    crawler.wait()

    before = diagnostics(scan)
    check("the scan is paused at the next start-up",
          rows("SELECT status FROM scans WHERE id = ?", scan) == [{"status": "paused"}])
    check("what the cut-off run counted is stored",
          counts(before) == {"robots_disallowed": 1, "external_host": 1, "non_http_scheme": 1, "sitemap_unreadable": 2},
          before)

    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", "/release", headers={"Host": f"site.localhost:{port}"})
    connection.getresponse().read()
    ok, resumed = invoke("resume_crawl", {"projectId": project}, wait=True)
    check("resume_crawl continues the scan", ok and resumed == {"scanId": scan, "status": "running"}, resumed)
    check("the resumed scan completes", rows("SELECT status FROM scans WHERE id = ?", scan) == [{"status": "completed"}])

    after = diagnostics(scan)
    check("the resumed run adds to what was counted",
          counts(after) == {"robots_disallowed": 2, "external_host": 2, "non_http_scheme": 1, "sitemap_unreadable": 2},
          after)
    check("the robots.txt samples of both runs are kept",
          sorted(after.get("robots_disallowed", {}).get("sampleUrls", [])) ==
          [origin + "/private/archive", origin + "/private/drafts"], after.get("robots_disallowed"))
    check("the unreadable sitemaps are named",
          sorted(after.get("sitemap_unreadable", {}).get("sampleUrls", [])) ==
          [origin + "/sitemap-broken.xml.gz", origin + "/sitemap-missing.xml"], after.get("sitemap_unreadable"))

    pages = {row["normalized_url"][len(origin):]: row for row in rows(
        "SELECT normalized_url, found_in_sitemap, sitemap_source, status_code FROM urls WHERE scan_id = ?", scan)}
    gz = origin + "/sitemap-posts.xml.gz"
    for path in posts + listed_only_in_gzip:
        row = pages.get(path, {})
        check(f"{path} is crawled from the gzipped sitemap",
              (row.get("found_in_sitemap"), row.get("sitemap_source")) == (1, gz), row)
    check("every page once", sorted(pages) == sorted(above + [held]), sorted(pages))

    def issues(issue_type):
        ok, listed = invoke("list_issues", {"query": {"scanId": scan, "issueType": issue_type, "limit": 100}})
        check(f"list_issues {issue_type}", ok, listed)
        return listed["items"] if ok else []

    def paths(items):
        return sorted((item.get("normalizedUrl") or "")[len(origin):] for item in items)

    missing = paths(issues("indexable_url_missing_from_sitemap"))
    check("no listed page is missing from the sitemap",
          not set(missing) & set(["/", "/about"] + posts + listed_only_in_gzip), missing)
    check("the 410 listed in the gzipped sitemap is an error URL in it",
          paths(issues("sitemap_error_url")) == ["/gone"], paths(issues("sitemap_error_url")))
    blocked = issues("robots_txt_blocked_urls")
    check("the robots.txt finding counts both runs",
          len(blocked) == 1 and "Robots.txt blocked 2 discovered URL(s)" in blocked[0].get("description", ""), blocked)
    check("the loop is a redirect loop", paths(issues("redirect_loop")) == ["/loop-a/"], paths(issues("redirect_loop")))
    check("the loop is no network error", paths(issues("network_error")) == [], paths(issues("network_error")))
    loop = rows("SELECT error, redirect_loop FROM urls WHERE scan_id = ? AND normalized_url = ?", scan, origin + "/loop-a/")
    check("the loop's row holds no error", loop == [{"error": None, "redirect_loop": 1}], loop)

    log = open(f"{root}/Logs/crawl.log").read()
    check("the crawl log names the corrupt gzip",
          f"sitemap unreadable reason=corrupt_gzip entries=0 url={origin}/sitemap-broken.xml.gz" in log, log[-3000:])
    check("the crawl log names the missing sitemap",
          f"sitemap unreadable reason=http_status status=404 url={origin}/sitemap-missing.xml" in log, log[-3000:])
    check("the sitemap step ran once", log.count("sitemap discovery finished") == 1, log.count("sitemap discovery finished"))

    # The sitemap subcommand reads the files as the crawl does.
    plain = f"{work}/posts.xml"
    open(plain, "w").write(urlset(posts).replace("{port}", str(port)))
    packed = f"{work}/posts.xml.gz"
    open(packed, "wb").write(gzip.compress(open(plain, "rb").read()))
    listed = subprocess.run([dev, "sitemap", packed], capture_output=True, text=True)
    check("sitemap reads a gzip file", listed.returncode == 0 and
          listed.stdout.split() == [origin + path for path in posts], (listed.returncode, listed.stdout, listed.stderr))
    corrupt = f"{work}/broken.xml.gz"
    open(corrupt, "wb").write(broken)
    listed = subprocess.run([dev, "sitemap", corrupt], capture_output=True, text=True)
    check("sitemap reports a corrupt gzip file", listed.returncode == 1 and
          listed.stderr.strip() == "sitemap unreadable reason=corrupt_gzip", (listed.returncode, listed.stderr))
finally:
    server.terminate()
    server.wait()

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
PY
