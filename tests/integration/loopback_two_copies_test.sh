#!/usr/bin/env bash
# Two copies of the program serving at once, each from a folder of its own on a port of its own,
# and one browser that opened both printed addresses: one cookie jar for 127.0.0.1, whatever the
# port. Each copy keeps answering that browser's calls, each with its own data, and an address
# without its token (or with another launch's) is refused.
#   loopback_two_copies_test.sh PATH-TO-veldcrawl
set -uo pipefail
program=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/loopback_copy.sh"
start_loopback_copy "$work/first" "$program"
pids+=("$host_pid")
first=$serving
start_loopback_copy "$work/second" "$program"
pids+=("$host_pid")
second=$serving

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$first" "$second" <<'PY'
import http.cookiejar, json, re, sys, urllib.error, urllib.request
from crawl_checks import check, failures, settings

addresses = sys.argv[1:3]
origins = [re.match(r"serving (http://127\.0\.0\.1:\d+)/\?token=[0-9a-f]{64}$", line).group(1) for line in addresses]
check("two ports", origins[0] != origins[1], origins)

# One browser: one jar, and the redirect of the token address followed as a browser does.
jar = http.cookiejar.CookieJar()
browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))

def fetch(url, data=None, headers=None):
    request = urllib.request.Request(url, data=data, headers=headers or {}, method="POST" if data is not None else "GET")
    try:
        with browser.open(request, timeout=60) as response:
            return response.status, response.read(), response.geturl()
    except urllib.error.HTTPError as error:
        return error.code, error.read(), url

def call(origin, command, args):
    status, body, _ = fetch(origin + "/ipc/" + command, json.dumps(args).encode(),
                            {"Content-Type": "application/json", "X-Veldcrawl-Window": "main"})
    return status, (json.loads(body) if status == 200 else body)

for line, origin in zip(addresses, origins):
    status, page, landed = fetch(line[len("serving "):])
    check("the token address of %s opens the page" % origin,
          status == 200 and landed == origin + "/" and b'<div id="root"></div>' in page, (status, landed))
check("the jar holds a session cookie of each copy", len(jar) == 2, [cookie.name for cookie in jar])

# The first copy gets a project; the second stays empty. Calls alternate, as two open tabs would.
status, created = call(origins[0], "create_project", {"input": {
    "name": "First copy", "startUrl": "http://first.test/", "tags": [], "settings": settings([])}})
check("the first copy creates a project after both addresses were opened", status == 200 and "ok" in created, created)
for round in range(3):
    for origin, names in zip(origins, (["First copy"], [])):
        status, listed = call(origin, "list_projects", {"query": {}})
        shown = [item["name"] for item in listed.get("ok", {}).get("items", [])] if status == 200 else None
        check("round %d: %s answers with its own projects" % (round, origin), shown == names, (status, listed))

# Without the cookies, or with a token of another launch, a copy refuses: the address is the
# interface's page with 401, and its commands are refused.
bare = urllib.request.build_opener()
for origin in origins:
    try:
        bare.open(urllib.request.Request(origin + "/ipc/list_projects", data=b"{}", headers={"X-Veldcrawl-Window": "main"}), timeout=60)
        refused = None
    except urllib.error.HTTPError as error:
        refused = error.code
    check("%s refuses a call without its cookie" % origin, refused == 401, refused)
    try:
        bare.open(origin + "/?token=" + "0" * 64, timeout=60)
        stale = (None, b"")
    except urllib.error.HTTPError as error:
        stale = (error.code, error.read())
    check("%s answers a stale token with 401 and the page" % origin,
          stale[0] == 401 and b'<div id="root"></div>' in stale[1], stale[0])
sys.exit(1 if failures else 0)
PY
