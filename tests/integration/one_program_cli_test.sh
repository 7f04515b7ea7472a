#!/usr/bin/env bash
# The program alone is all it needs: only `veldcrawl` copied into an empty folder and started as
# the loopback host crawls a site of forty pages linked from its home page, storing every page
# with its title, and every parse helper it starts is that copy. Every idle helper killed with
# SIGKILL after the crawl is reaped at once (no zombie stays), and the next crawl is read whole:
# every page with its title, no "missing_title".
#   one_program_cli_test.sh PATH-TO-veldcrawl PATH-TO-veldcrawl-site-server
set -uo pipefail
program=$1
site_server=$2
work=$(mktemp -d)
chmod 755 "$work"
server_pid=
host_pid=
cleanup() {
  [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"

python3 - "$work/site.json" <<'PY'
import json, sys
links = "".join(f'<li><a href="/p{i}">Page {i}</a></li>' for i in range(40))
routes = [{"host": "site.localhost", "target": "/",
           "body": "<html><head><title>Home</title><meta name=description content='The home page'></head>"
                   f"<body><h1>Home</h1><ul>{links}</ul></body></html>"}]
for i in range(40):
    routes.append({"host": "site.localhost", "target": f"/p{i}",
                   "body": f"<html><head><title>Page {i}</title><meta name=description content='Page {i} of forty'>"
                           f"</head><body><h1>P{i}</h1><p>Words of page {i}.</p><a href=/>Home</a></body></html>"})
json.dump({"routes": routes}, open(sys.argv[1], "w"))
PY
coproc SERVER { exec "$site_server" --site "$work/site.json" --log "$work/requests.jsonl"; }
server_pid=$SERVER_PID
read -r -t 120 ready <&"${SERVER[0]}" || { echo "FAIL site server did not start"; exit 1; }
port=${ready#listening }

# A copy of the program alone, in a folder of its own: nothing beside it to find.
source "$(dirname "${BASH_SOURCE[0]}")/loopback_copy.sh"
start_loopback_copy "$work/copy" "$program" copy

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$serving" "$host_pid" "$work/copy" "$port" <<'PY'
import json, os, signal, sqlite3, sys, time
from crawl_checks import check, failures, loopback_ipc, settings

serving, host_pid, copy_root, port = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
copy = os.path.realpath(os.path.join(copy_root, "veldcrawl"))
database = os.path.join(copy_root, "Data", "Database", "marrowfield.sqlite")
origin = f"http://site.localhost:{port}"
ipc = loopback_ipc(serving)

def children():
    """The host's child processes: pid -> (state, the program it runs)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) != host_pid:
            continue
        try:
            exe = os.path.realpath(f"/proc/{entry}/exe")
        except OSError:
            exe = None
        found[int(entry)] = (fields[0], exe)
    return found

def crawl(name):
    """Crawls the site to its end, noting every child the host had meanwhile; the scan's id."""
    seen = {}
    ok, started = ipc("start_crawl", {"projectId": project})
    check(f"{name}: the crawl starts", ok and started["status"] == "running", started)
    deadline = time.time() + 240
    status = None
    while time.time() < deadline:
        seen.update(children())
        ok, listed = ipc("list_projects", {"query": {}})
        status = next(item for item in listed["items"] if item["id"] == project)["lastScanStatus"]
        if status not in ("running", "pending"):
            break
        time.sleep(0.02)
    seen.update(children())
    check(f"{name}: the crawl completes", status == "completed", status)
    return started["scanId"], seen

def pages(scan):
    with sqlite3.connect(database, timeout=30) as connection:
        return dict(connection.execute("SELECT normalized_url, title FROM urls WHERE scan_id = ?", (scan,)))

def issues(scan, issue_type):
    with sqlite3.connect(database, timeout=30) as connection:
        return connection.execute("SELECT COUNT(*) FROM issues WHERE scan_id = ? AND issue_type = ?",
                                  (scan, issue_type)).fetchone()[0]

wanted = {f"{origin}/": "Home", **{f"{origin}/p{i}": f"Page {i}" for i in range(40)}}
site_settings = settings([])
site_settings["concurrency"] = 4
ok, created = ipc("create_project", {"input": {"name": "Forty pages", "startUrl": origin + "/", "tags": [],
                                                "settings": site_settings}})
check("create a project", ok, created)
project = created["project"]["id"]

scan, seen = crawl("first crawl")
check("first crawl: every page is stored with its title", pages(scan) == wanted, pages(scan))
check("first crawl: no missing_title", issues(scan, "missing_title") == 0, issues(scan, "missing_title"))
helpers = {pid: exe for pid, (_, exe) in seen.items()}
check("first crawl: the host started its parse helpers", len(helpers) > 0, seen)
check("first crawl: every helper is the copy of the program", all(exe == copy for exe in helpers.values()),
      f"{helpers} against {copy}")

idle = children()
check("idle helpers wait after the crawl", len(idle) > 0, idle)
for pid in idle:
    os.kill(pid, signal.SIGKILL)
deadline = time.time() + 60
while time.time() < deadline and children():
    time.sleep(0.01)
check("every killed idle helper is reaped at once", not children(), children())

scan, seen = crawl("second crawl")
check("second crawl: every page is stored with its title", pages(scan) == wanted, pages(scan))
check("second crawl: no missing_title", issues(scan, "missing_title") == 0, issues(scan, "missing_title"))
with sqlite3.connect(database, timeout=30) as connection:
    reasons = connection.execute("SELECT reason, count FROM crawl_diagnostics WHERE scan_id = ? AND reason LIKE 'parse%'",
                                 (scan,)).fetchall()
check("second crawl: no page parse failed", reasons == [], reasons)
zombies = [pid for pid, (state, _) in children().items() if state == "Z"]
check("no zombie child remains", zombies == [], zombies)
sys.exit(1 if failures else 0)
PY
