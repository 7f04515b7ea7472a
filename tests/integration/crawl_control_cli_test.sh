#!/usr/bin/env bash
# The crawl control commands end to end against the fixture site program.
# - veldcrawl-dev invoke, one process per call: a crawl left running by its process is a paused
#   scan at the next start-up, so pause finds nothing running, resume continues it to the end,
#   cancel ends another, and the smaller commands answer through the same route.
# - the loopback host of the program, one process for every call: a live crawl paused, resumed
#   and completed, and a live crawl cancelled.
#   crawl_control_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
program=$2
site_server=$3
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

source "$(dirname "${BASH_SOURCE[0]}")/forty_page_site.sh"
start_forty_page_site "$work" "$site_server"

# The program's application root is its own folder: give it a copy.
source "$(dirname "${BASH_SOURCE[0]}")/loopback_copy.sh"
start_loopback_copy "$work/host" "$program"

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work/app" "$port" "$serving" "$work/host" \
  "$work/requests.jsonl" <<'PY'
import json, sqlite3, sys, time
from crawl_checks import (check, dev_invoke, failures, hold_pages, loopback_ipc, release_pages, settings,
                          wait_for_text)

dev, root, port, serving, host_root, request_log = sys.argv[1:7]
site_folder = request_log.rsplit("/", 1)[0]
origin = f"http://site.localhost:{port}"
pages = [f"{origin}/p{i}" for i in range(40)]

def project_input(name):
    return {"input": {"name": name, "startUrl": origin + "/", "tags": [], "settings": settings(pages)}}

def scalar(database, sql, *args):
    with sqlite3.connect(database, timeout=30) as connection:
        return connection.execute(sql, args).fetchone()[0]

def wait_until(database, sql, args, wanted, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if scalar(database, sql, *args) == wanted:
                return True
        except sqlite3.OperationalError:
            pass
        time.sleep(0.02)
    return False

# --- veldcrawl-dev invoke, one process per call -------------------------------------------------
dev_db = f"{root}/Data/Database/marrowfield.sqlite"

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

ok, created = invoke("create_project", project_input("Left running"))
check("create a project", ok, created)
first = created["project"]["id"]
ok, started = invoke("start_crawl", {"projectId": first})
check("start_crawl answers a running scan", ok and started["status"] == "running", started)
scan = started["scanId"]
# Its process has ended: the next start-up makes the scan an acknowledged pause.
ok, paused = invoke("pause_crawl", {"projectId": first})
check("pause_crawl finds nothing running", ok and paused == {"scanId": "", "status": "paused"}, paused)
check("the scan is paused", scalar(dev_db, "SELECT status || '/' || COALESCE(control_action, '-') FROM scans WHERE id = ?",
                                   scan) == "paused/-")
release_pages(site_folder)
ok, resumed = invoke("resume_crawl", {"projectId": first}, wait=True)
check("resume_crawl continues the scan", ok and resumed == {"scanId": scan, "status": "running"}, resumed)
check("the resumed scan completes", scalar(dev_db, "SELECT status FROM scans WHERE id = ?", scan) == "completed")
check("every page once", scalar(dev_db, "SELECT COUNT(DISTINCT normalized_url) || '/' || COUNT(*) FROM urls WHERE scan_id = ?",
                                scan) == "40/40")
ok, nothing = invoke("resume_crawl", {"projectId": first})
check("nothing left to resume", not ok and nothing == "No paused or failed scan found for this project.", nothing)

ok, created = invoke("create_project", project_input("Cancelled"))
second = created["project"]["id"]
ok, started = invoke("start_crawl", {"projectId": second})
ok, cancelled = invoke("cancel_crawl", {"projectId": second})
check("cancel_crawl ends the left scan", ok and cancelled == {"scanId": started["scanId"], "status": "cancelled"}, cancelled)
check("the scan is cancelled", scalar(dev_db, "SELECT status FROM scans WHERE id = ?", started["scanId"]) == "cancelled")
ok, stopped = invoke("stop_crawl", {"projectId": second})
check("stop_crawl finds no active scan", ok and stopped == {"scanId": "", "status": "cancelled"}, stopped)
ok, none = invoke("recrawl_selected_urls", {"projectId": first, "scanId": scan, "urlIds": []})
check("recrawl of no ids", not ok and none == "Select at least one URL to recrawl.", none)
ok, diagnostics = invoke("get_crawl_diagnostics", {"scanId": scan})
check("diagnostics are an array", ok and isinstance(diagnostics, list), diagnostics)
ok, logged = invoke("write_crawl_log", {"message": "from the\ninterface"})
check("write_crawl_log answers null", ok and logged is None, logged)
ok, refused = invoke("pause_crawl", {})
check("a missing projectId is refused", not ok and refused.startswith("invalid args `projectId`"), refused)
log = open(f"{root}/Logs/crawl.log").read()
check("the log holds the commands' lines",
      "pause_crawl no running scan project_id=" + first in log and
      "cancel_crawl marked scan cancelled project_id=" + second + " scan_id=" + started["scanId"] in log and
      "stop_crawl resolved project_id=" + second + " scan_id= status=cancelled" in log and
      " frontend from the interface\n" in log, log[-2000:])

# --- the loopback host: live crawls -------------------------------------------------------------
ipc = loopback_ipc(serving)
host_db = f"{host_root}/Data/Database/marrowfield.sqlite"

hold_pages(site_folder)
ok, created = ipc("create_project", project_input("Live"))
check("host: create a project", ok, created)
live = created["project"]["id"]
ok, started = ipc("start_crawl", {"projectId": live})
scan = started["scanId"]
check("host: crawl started", ok and started["status"] == "running", started)
check("host: pages stored", wait_until(host_db, "SELECT COUNT(*) >= 5 FROM urls WHERE scan_id = ?", (scan,), 1))
ok, paused = ipc("pause_crawl", {"projectId": live})
check("host: pause_crawl names the scan", ok and paused == {"scanId": scan, "status": "paused"}, paused)
check("host: the crawl acknowledges the pause",
      wait_until(host_db, "SELECT status = 'paused' AND control_action IS NULL FROM scans WHERE id = ?", (scan,), 1))
stored = scalar(host_db, "SELECT COUNT(*) FROM urls WHERE scan_id = ?", scan)
time.sleep(0.5)
check("host: nothing is stored while paused", stored < 40 and scalar(host_db, "SELECT COUNT(*) FROM urls WHERE scan_id = ?", scan) == stored,
      stored)
release_pages(site_folder)
ok, resumed = ipc("resume_crawl", {"projectId": live})
check("host: resume_crawl continues the scan", ok and resumed == {"scanId": scan, "status": "running"}, resumed)
check("host: the scan completes", wait_until(host_db, "SELECT status FROM scans WHERE id = ?", (scan,), "completed"))
check("host: every page once", scalar(host_db, "SELECT COUNT(DISTINCT normalized_url) || '/' || COUNT(*) FROM urls WHERE scan_id = ?",
                                      scan) == "40/40")

hold_pages(site_folder)
ok, created = ipc("create_project", project_input("Live cancel"))
doomed = created["project"]["id"]
ok, started = ipc("start_crawl", {"projectId": doomed})
check("host: second crawl stores pages",
      wait_until(host_db, "SELECT COUNT(*) >= 3 FROM urls WHERE scan_id = ?", (started["scanId"],), 1))
ok, cancelled = ipc("cancel_crawl", {"projectId": doomed})
check("host: cancel_crawl names the scan", ok and cancelled == {"scanId": started["scanId"], "status": "cancelled"}, cancelled)
# The crawl stops at its next control check: no request reaches the site after its task has
# ended, and its own final write keeps "cancelled".
def requests_seen():
    return sum(1 for _ in open(request_log))
check("host: the cancelled crawl's task ends",
      wait_for_text(f"{host_root}/Logs/crawl.log",
                    [f"run_crawl task {end} project_id={doomed} scan_id={started['scanId']}"
                     for end in ("finished", "failed")]))
seen = requests_seen()
time.sleep(0.8)
check("host: the crawl stops fetching", requests_seen() == seen, (seen, requests_seen()))
check("host: the scan stays cancelled", scalar(host_db, "SELECT status || '/' || phase FROM scans WHERE id = ?",
                                               started["scanId"]) == "cancelled/idle")
check("host: the cancelled crawl stored only part of the site",
      scalar(host_db, "SELECT COUNT(*) FROM urls WHERE scan_id = ?", started["scanId"]) < 40)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
PY
status=$?
kill -TERM "$host_pid"
wait "$host_pid"
host_pid=
exit $status
