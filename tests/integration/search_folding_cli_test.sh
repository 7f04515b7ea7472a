#!/usr/bin/env bash
# Searches find what the reader sees, in every view, end to end through veldcrawl-dev: a crawl of
# tests/fixtures/site_server/search_letters.json, a site with a Cyrillic path (/Москва), a page
# titled "Hauptstraße", a path with a combining accent (/cafe%CC%81, drawn /café), a path whose
# folders are the hex digits of an escape (/colors/c3/a9-series) and a page with a title of 2,100
# letters, each page with a resource of its own. Searches typed in another case or form find their
# page in the URL explorer, the structure search and the internal-linking list, their resources in
# the inventory and the project by its name; "é" does not find the colors page; a search of 20,000
# letters answers in every view, cut where every view cuts it.
#   search_folding_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server FIXTURES-FOLDER
set -uo pipefail
dev=$1
site_server=$2
fixtures=$3
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work
start_site_server "$site_server" --site "$fixtures/site_server/search_letters.json" --log "$work/requests.jsonl"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" <<'PY'
import sys
from crawl_checks import check, dev_invoke, failures, settings

dev, root, port = sys.argv[1], sys.argv[2], sys.argv[3]
origin = f"http://site.localhost:{port}"

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

crawl = settings([])
crawl["collectResources"] = True
ok, created = invoke("create_project", {"input": {"name": "Café Москва, Hauptstraße", "startUrl": origin + "/",
                                                  "tags": [], "settings": crawl}})
check("create project", ok, created)
project = created["project"]["id"] if ok else ""
ok, reply = invoke("start_crawl", {"projectId": project}, wait=True)
check("crawl started", ok, reply)
scan = reply["scanId"] if ok else ""

MOSCOW = "/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0"
STREET = "/street/5"
CAFE = "/cafe%CC%81"
COLORS = "/colors/c3/a9-series"
LONG = "/long"
TITLES = {MOSCOW: "Capital city", STREET: "Hauptstraße", CAFE: "Coffee", COLORS: "Colour series", LONG: "ж" * 2100}

def path(url):
    return url[len(origin):] if url and url.startswith(origin) else url

def explorer(text):
    ok, page = invoke("list_scan_urls", {"query": {"scanId": scan, "search": text, "limit": 100}})
    return (ok, sorted(path(item["normalizedUrl"]) for item in page["items"]) if ok else page)

def structure(text):
    # Node rows name the page by its title: the pages at the root share the root's node.
    ok, nodes = invoke("search_site_structure_nodes", {"query": {"scanId": scan, "query": text}})
    titles = {title: page for page, title in TITLES.items()}
    return (ok, sorted(titles.get(node["pageTitle"], node["nodeKey"]) for node in nodes) if ok else nodes)

def linking(text):
    ok, page = invoke("list_internal_linking_pages", {"query": {"projectId": project, "scanId": scan, "search": text}})
    return (ok, sorted(path(item["url"]) for item in page["items"]) if ok else page)

def resources(text):
    ok, page = invoke("list_scan_resources", {"query": {"scanId": scan, "search": text}})
    return (ok, sorted(path(item["normalizedResourceUrl"]) for item in page["items"]) if ok else page)

def projects(text):
    ok, page = invoke("list_projects", {"query": {"search": text}})
    return (ok, [item["id"] for item in page["items"]] if ok else page)

ok, listed = explorer("")
check("every page was crawled", ok and listed == sorted(["/", MOSCOW, STREET, CAFE, COLORS, LONG]), listed)

IMAGE = "/images/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0.png"
SCRIPT = "/js/Hauptstra%C3%9Fe.js"
STYLE = "/css/cafe%CC%81.css"
for text, page, found_resources, finds_project in [
    ("МОСКВА", MOSCOW, [IMAGE], True),
    ("/москва", MOSCOW, [IMAGE], False),
    ("HAUPTSTRASSE", STREET, [SCRIPT], True),
    ("café", CAFE, [STYLE], True),
]:
    for view in (explorer, structure, linking):
        ok, found = view(text)
        check(f"{view.__name__}: {text} finds its page", ok and found == [page], found)
    ok, found = resources(text)
    check(f"resources: {text} finds its resource", ok and found == found_resources, found)
    ok, found = projects(text)
    check(f"projects: {text}", ok and found == ([project] if finds_project else []), found)

# The escape of "é" is C3 A9: the colors page's folders are no such letter.
for view in (explorer, structure, linking):
    ok, found = view("é")
    check(f"{view.__name__}: é does not find the colors page", ok and COLORS not in found and CAFE in found, found)

# 20,000 letters, 57,900 bytes: cut after 2,048 letters, which the long title holds.
long_text = "Ж" * 2100 + "ა" * 17900
for view in (explorer, structure, linking):
    ok, found = view(long_text)
    check(f"{view.__name__}: a search of 20,000 letters finds the long title", ok and found == [LONG], found)
for view in (resources, projects):
    ok, found = view(long_text)
    check(f"{view.__name__}: a search of 20,000 letters answers", ok and found == [], found)
ok, issues = invoke("list_issues", {"query": {"scanId": scan, "search": long_text}})
check("issues: a search of 20,000 letters answers", ok and isinstance(issues.get("items"), list), issues)

sys.exit(1 if failures else 0)
PY
status=$?
((status == 0)) && echo "Search folding CLI: all checks passed"
exit $status
