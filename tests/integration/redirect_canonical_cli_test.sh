#!/usr/bin/env bash
# One crawl end to end through veldcrawl-dev of a site of redirects and canonicals, each case a
# fault once seen in a real audit:
#   a. /b1 names /rb as its canonical and /rb answers 301 to /b2, a page of the same title, H1,
#      description and text: /b1's canonical target redirects (status 301), and /b1 and /b2 are one
#      page to the search engine, so neither is anybody's duplicate;
#   b. a chain of canonicals /a1 -> /a2 -> /a3 (which names itself) over one page: no duplicates;
#   c. /d1 and /d2, two distinct pages of one title without canonicals: both duplicate titles;
#   d. /rr answers 301 to /t, the only page that links to /only-from-t: that page has one inlink
#      (the redirect's row holds /t's answer, but its links are /t's, not the redirect's);
#   e. /go answers 301 to a partner's host, whose page links to /hidden (linked from nowhere on the
#      site) and to /about: /hidden is never crawled and /about keeps its inlink from the site alone.
# The home page links every case's entry page.
#   redirect_canonical_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work" "$site_server" <<'PY'
import json, os, sqlite3, subprocess, sys
from crawl_checks import check, dev_invoke, failures, settings

dev, work, site_server = sys.argv[1], sys.argv[2], sys.argv[3]
root = os.path.join(work, "app")
site_host, partner_host = "site.localhost", "partner.localhost"

def words(topic):
    """Sixty words of prose on `topic`: past the word count from which two equal texts are twins."""
    return " ".join(f"{topic}{i}" for i in range(60))

def page(title, heading, description, text, links=(), canonical=None):
    head = f"<title>{title}</title><meta name=\"description\" content=\"{description}\">"
    if canonical:
        head += f"<link rel=\"canonical\" href=\"{canonical}\">"
    anchors = " ".join(f"<a href=\"{link}\">{link}</a>" for link in links)
    return (f"<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">{head}</head>"
            f"<body><h1>{heading}</h1><p>{text}</p><p>{anchors}</p></body></html>")

def own_page(slug, links=(), canonical=None):
    """A page whose title, H1, description and text are its own."""
    return page(f"The {slug} page of the site", f"All about {slug}", f"What the site says about {slug}.",
                words(slug), links, canonical)

# One page under several URLs (cases a and b): the same title, H1, description and text.
twin = ("Budget vote delayed again", "Budget vote delayed again", "The budget vote was delayed again.", words("budget"))
chain = ("Markets and the budget", "Markets and the budget", "What the markets made of the budget.", words("markets"))

entries = ["/b1", "/b2", "/rb", "/a1", "/a2", "/a3", "/d1", "/d2", "/rr", "/go", "/about"]
routes = {
    "/": own_page("home", entries),
    "/b1": page(*twin, canonical="/rb"),
    "/rb": {"redirect": "/b2"},
    "/b2": page(*twin, canonical="/b2"),
    "/a1": page(*chain, canonical="/a2"),
    "/a2": page(*chain, canonical="/a3"),
    "/a3": page(*chain, canonical="/a3"),
    "/d1": page("Our offices", "Offices in the north", "Where the northern offices are.", words("north")),
    "/d2": page("Our offices", "Offices in the south", "Where the southern offices are.", words("south")),
    "/rr": {"redirect": "/t"},
    "/t": own_page("target", ["/only-from-t", "/"]),
    "/only-from-t": own_page("deep"),
    "/go": {"redirect": f"http://{partner_host}:{{port}}/partner"},
    "/about": own_page("about", ["/"]),
    "/hidden": own_page("hidden"),
}
description = {"routes": [{"host": site_host, "target": target,
                           **(route if isinstance(route, dict) else {"body": route})}
                          for target, route in routes.items()]}
description["routes"].append({"host": partner_host, "target": "/partner", "body": own_page(
    "partner", [f"http://{site_host}:{{port}}/hidden", f"http://{site_host}:{{port}}/about", "/their-own"])})
site_file = os.path.join(work, "site.json")
with open(site_file, "w") as file:
    json.dump(description, file)

server = subprocess.Popen([site_server, "--site", site_file], stdout=subprocess.PIPE, text=True)
try:
    port = int(server.stdout.readline().split()[1])
    origin = f"http://{site_host}:{port}"

    def invoke(command, args, wait=False):
        return dev_invoke(dev, root, command, args, wait)

    ok, created = invoke("create_project", {"input": {"name": "Redirects and canonicals", "startUrl": origin + "/",
                                                      "tags": [], "settings": settings([])}})
    check("create project", ok, created)
    ok, reply = invoke("start_crawl", {"projectId": created["project"]["id"] if ok else ""}, wait=True)
    check("crawl ran", ok, reply)
    scan = reply["scanId"] if ok else ""
    db = sqlite3.connect(os.path.join(root, "Data/Database/marrowfield.sqlite"), timeout=30)
    db.row_factory = sqlite3.Row
    status = db.execute("SELECT status FROM scans WHERE id = ?", (scan,)).fetchone()
    check("crawl completed", status is not None and status[0] == "completed", status and status[0])
    rows = {row["normalized_url"][len(origin):]: row for row in db.execute(
        "SELECT * FROM urls WHERE scan_id = ? AND normalized_url LIKE ?", (scan, origin + "/%"))}
    crawled = ["/"] + entries + ["/t", "/only-from-t"]
    check("every page of the cases has its row", all(path in rows for path in crawled), sorted(rows))

    findings, offset = [], 0
    while True:
        ok, listed = invoke("list_issues", {"query": {"scanId": scan, "limit": 500, "offset": offset}})
        check("list_issues", ok, listed)
        if not ok:
            break
        findings += listed["items"]
        offset += len(listed["items"])
        if not listed["items"] or offset >= listed.get("total", offset):
            break

    def path_of(item):
        url = item.get("normalizedUrl") or ""
        return url[len(origin):] if url.startswith(origin) else url

    def on(kind, path):
        return [item for item in findings if item["issueType"] == kind and path_of(item) == path]

    duplicates = ["duplicate_title", "duplicate_h1", "duplicate_meta_description", "duplicate_content"]

    def no_duplicates(name, paths):
        found = sorted((item["issueType"], path_of(item)) for item in findings
                       if item["issueType"] in duplicates and path_of(item) in paths)
        check(name, found == [], found)

    # a. A canonical whose target redirects, over one page.
    redirecting = on("canonical_target_redirect", "/b1")
    check("a: /b1's canonical target redirects", len(redirecting) == 1,
          sorted({(item["issueType"], path_of(item)) for item in findings if "canonical" in item["issueType"]}))
    check("a: the finding names the target's status 301",
          any("Target status: 301" in item.get("description", "") or
              str((item.get("evidence") or {}).get("targetStatus")) == "301" for item in redirecting),
          [(item.get("description"), item.get("evidence")) for item in redirecting])
    no_duplicates("a: /b1 and its canonical's final page /b2 are nobody's duplicates", ["/b1", "/b2"])

    # b. A chain of canonicals.
    no_duplicates("b: the canonical chain /a1 -> /a2 -> /a3 has no duplicates", ["/a1", "/a2", "/a3"])

    # c. Two distinct pages of one title.
    for path in ["/d1", "/d2"]:
        check(f"c: {path} has a duplicate title", len(on("duplicate_title", path)) == 1,
              sorted((item["issueType"], path_of(item)) for item in findings if item["issueType"] in duplicates))

    # d. A page linked only from a redirect's target.
    deep = rows.get("/only-from-t")
    check("d: /only-from-t has the one inlink of /t", deep is not None and deep["inlinks_count"] == 1,
          deep and deep["inlinks_count"])

    # e. A redirect out of the site.
    hidden = db.execute("SELECT COUNT(*) FROM urls WHERE scan_id = ? AND normalized_url = ?",
                        (scan, origin + "/hidden")).fetchone()[0]
    check("e: /hidden, linked only from the partner's page, is not crawled", hidden == 0, hidden)
    about = rows.get("/about")
    check("e: /about has only the home page's inlink", about is not None and about["inlinks_count"] == 1,
          about and about["inlinks_count"])
    sources = sorted(row[0][len(origin):] for row in db.execute(
        "SELECT source.normalized_url FROM links l JOIN urls source ON source.id = l.source_url_id "
        "WHERE l.scan_id = ? AND l.normalized_target_url = ?", (scan, origin + "/about")))
    check("e: the links to /about are the home page's", sources == ["/"], sources)
    go = rows.get("/go")
    check("e: /go keeps the partner's answer", go is not None and (go["status_code"], go["redirect_chain_length"])
          == (200, 1), go and dict(go))
finally:
    server.terminate()
    server.wait()
sys.exit(1 if failures else 0)
PY
