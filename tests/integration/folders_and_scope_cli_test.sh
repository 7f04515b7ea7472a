#!/usr/bin/env bash
# A crawl end to end through veldcrawl-dev of a site whose pages sit under a Cyrillic folder
# (/а/, percent-encoded /%D0%B0/), its neighbour /ба/ (/%D0%B1%D0%B0/), an underscore folder and
# the folder that differs from it in the underscore's place, with robots.txt naming a sitemap that
# lists the home page, an asset and a redirect to a second host on another loopback address
# (127.0.0.2) that also serves an image and a script of the home page. The second host records
# every request: it must never see the crawl's custom header; the home page is found in the
# sitemap; and each folder filter (URL table prefix and search, structure node, linking pages and
# sections, URL segments) counts its own pages and no neighbour's.
#   folders_and_scope_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
work=$(mktemp -d)
site_pid=
other_pid=
cleanup() {
  [[ -n "$site_pid" ]] && kill "$site_pid" 2>/dev/null
  [[ -n "$other_pid" ]] && kill "$other_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

# Starts the fixture server with the arguments given and waits for its "listening PORT" line;
# sets started_pid and started_port.
start_server() {
  local out="$work/listening.$#.$RANDOM"
  "$site_server" "$@" >"$out" &
  started_pid=$!
  for _ in $(seq 1200); do
    started_port=$(sed -n 's/^listening //p' "$out")
    [[ -n "$started_port" ]] && return 0
    sleep 0.1
  done
  echo "FAIL the fixture server did not start: $*"
  exit 1
}

# The second host first: the site's pages name its port.
printf '{"routes": [{"host": "127.0.0.2", "target": "/landing", "body": "<html><head><title>Elsewhere</title></head></html>"},
                    {"host": "127.0.0.2", "target": "/pic.png", "contentType": "image/png", "body": "png"},
                    {"host": "127.0.0.2", "target": "/app.js", "contentType": "text/javascript", "body": "var x = 1;"}]}' \
  >"$work/other.json"
start_server --site "$work/other.json" --address 127.0.0.2 --log "$work/other.jsonl"
other_pid=$started_pid
other_port=$started_port

python3 - "$work/site.json" "$other_port" <<'PY'
import json, sys
other = f"http://127.0.0.2:{sys.argv[2]}"
folders = {"/%D0%B0/": ["one", "two"], "/%D0%B1%D0%B0/": ["one"], "/my_blog/": ["one"], "/myXblog/": ["one", "two"]}
pages = [folder + name for folder, names in folders.items() for name in names]
def page(title, links, head="", body=""):
    anchors = "".join(f'<a href="{link}">{link}</a>' for link in links)
    return (f"<html><head><title>{title}</title>{head}</head>"
            f"<body><main><h1>{title}</h1><p>{title} text for the folder tests.</p>{body}{anchors}</main></body></html>")
home = page("Home", pages + ["/go-away"],
            head=f'<script src="{other}/app.js"></script><link rel="stylesheet" href="/style.css">',
            body=f'<img src="{other}/pic.png" alt="elsewhere"><img src="/logo.png" alt="logo">')
routes = [{"host": "site.localhost", "target": "/", "body": home},
          {"host": "site.localhost", "target": "/robots.txt", "contentType": "text/plain",
           "body": "User-agent: *\nAllow: /\nSitemap: http://site.localhost:{port}/sitemap.xml\n"},
          {"host": "site.localhost", "target": "/sitemap.xml", "contentType": "application/xml",
           "body": '<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
                   "<url><loc>http://site.localhost:{port}/</loc></url>"
                   "<url><loc>http://site.localhost:{port}/logo.png</loc></url>"
                   "<url><loc>http://site.localhost:{port}/go-away</loc></url>"
                   "<url><loc>http://site.localhost:{port}/%D0%B0/one</loc></url></urlset>"},
          {"host": "site.localhost", "target": "/go-away", "status": 302, "redirect": f"{other}/landing"},
          {"host": "site.localhost", "target": "/logo.png", "contentType": "image/png", "body": "png"},
          {"host": "site.localhost", "target": "/style.css", "contentType": "text/css", "body": "body{}"}]
for target in pages:
    routes.append({"host": "site.localhost", "target": target, "body": page(target, ["/"] + pages)})
json.dump({"routes": routes}, open(sys.argv[1], "w"))
PY
start_server --site "$work/site.json" --log "$work/site.jsonl"
site_pid=$started_pid
port=$started_port

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" "$work" <<'PY'
import json, sqlite3, sys
from crawl_checks import check, dev_invoke, failures, settings

dev, root, port, work = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
origin = f"http://site.localhost:{port}"
secret = "sekret-cafe-1234"

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

crawl = settings([])
crawl.update({"respectRobotsTxt": True, "useSitemap": True, "collectResources": True,
              "customHeaders": [{"name": "X-Api-Key", "value": secret}]})
ok, reply = invoke("create_project", {"input": {"name": "Folders", "startUrl": origin + "/", "tags": [], "settings": crawl}})
check("create project", ok, reply)
project = reply["project"]["id"] if ok else ""
ok, reply = invoke("start_crawl", {"projectId": project}, wait=True)
check("crawl started", ok, reply)
scan = reply["scanId"] if ok else ""

db = sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite", timeout=30)
def scalar(sql, *args):
    return db.execute(sql, args).fetchone()[0]
check("scan completed", scalar("SELECT status FROM scans WHERE id = ?", scan) == "completed",
      scalar("SELECT status || ' ' || COALESCE(error, '') FROM scans WHERE id = ?", scan))

def logged(name):
    with open(f"{work}/{name}") as log:
        return [json.loads(line) for line in log]
def carries_secret(request):
    return any(secret in value for _, value in request["headers"])

# The custom header: on the site's own host, never on the other one.
site_requests, other_requests = logged("site.jsonl"), logged("other.jsonl")
home_fetches = [r for r in site_requests if r["target"] == "/" and r["method"] == "GET"]
check("the home page was fetched with the custom header", home_fetches and all(carries_secret(r) for r in home_fetches),
      home_fetches)
other_targets = sorted({r["target"] for r in other_requests})
check("the redirect, the image and the script reached the second host",
      {"/landing", "/pic.png", "/app.js"} <= set(other_targets), other_targets)
check("no request to the second host carries the custom header value",
      not any(carries_secret(r) for r in other_requests), [r for r in other_requests if carries_secret(r)])

# The sitemap lists the start URL, which the crawl had queued first.
home = db.execute("SELECT found_in_sitemap, sitemap_source, id FROM urls WHERE scan_id = ? AND normalized_url = ?",
                  (scan, origin + "/")).fetchone()
check("the home page is found in the sitemap", home is not None and home[0] == 1 and home[1], home)
check("no missing-from-sitemap issue for the home page",
      home is not None and scalar("SELECT COUNT(*) FROM issues WHERE scan_id = ? AND url_id = ? AND issue_type = "
                                  "'indexable_url_missing_from_sitemap'", scan, home[2]) == 0)
listed = scalar("SELECT found_in_sitemap FROM urls WHERE scan_id = ? AND normalized_url = ?", scan, origin + "/%D0%B0/one")
check("a listed folder page is found in the sitemap", listed == 1, listed)

folders = {"/%D0%B0/": 2, "/%D0%B1%D0%B0/": 1, "/my_blog/": 1, "/myXblog/": 2}

def total(query):
    ok, reply = invoke("list_scan_urls", {"query": dict({"scanId": scan, "limit": 100}, **query)})
    return reply["total"] if ok else reply

for folder, count in folders.items():
    check(f"URL table prefix {folder}", total({"urlPrefix": folder}) == count, total({"urlPrefix": folder}))
    check(f"URL table structure node {folder}", total({"structureNodeKey": folder}) == count,
          total({"structureNodeKey": folder}))
    ok, node = invoke("get_site_structure_node", {"scanId": scan, "nodeKey": folder})
    check(f"structure node {folder}", ok and node["totalUrls"] == count, node)
    ok, pages = invoke("list_internal_linking_pages", {"query": {"projectId": project, "scanId": scan, "nodeKey": folder}})
    check(f"linking pages of {folder}", ok and pages["total"] == count, pages)
check("a search for an underscore finds the underscore folder's page only",
      total({"search": "_"}) == 1, total({"search": "_"}))
ok, sections = invoke("list_internal_linking_sections",
                      {"query": {"projectId": project, "scanId": scan, "nodeKeys": list(folders)}})
check("linking sections count their own pages",
      ok and {s["nodeKey"]: s["eligiblePages"] for s in sections} == folders, sections)
ok, segments = invoke("list_url_segments", {"projectId": project})
by_prefix = {s["urlPrefix"]: s["totalUrls"] for s in segments} if ok else segments
check("URL segments count their own pages", ok and all(by_prefix.get(f) == c for f, c in folders.items()), by_prefix)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
PY
