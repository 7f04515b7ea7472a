#!/usr/bin/env bash
# A selected-URL recrawl whose process is killed with SIGKILL, end to end through veldcrawl-dev
# against the fixture site program, and what the next start-up makes of it:
# - killed while the recrawl fetches its pages (held by the site until released): the project
#   shows the paused recrawl (get_project and list_projects), the recrawl's frontier has no row in
#   flight, and resume_crawl carries it on to its merge: the source scan holds the new titles, the
#   task and its URLs are completed and the project's last scan is the source scan again;
# - killed once the merge into the source scan has begun: the start-up merges it again from the
#   recrawl's own scan, so the source scan holds the new titles once, with the analysis of them
#   (every page now shares one title), and the task is completed.
#   recrawl_cut_off_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$site_server" "$work" <<'PY'
import json, os, signal, sqlite3, subprocess, sys, time
from crawl_checks import RestartableSite, check, dev_invoke, failures, settings, wait_for_text

dev, site_server, work = sys.argv[1:4]
root = os.path.join(work, "app")
database = os.path.join(root, "Data/Database/marrowfield.sqlite")
crawl_log = os.path.join(root, "Logs/crawl.log")
release_file = os.path.join(work, "release")
PAGES = 240
LINKS = 12

def invoke(command, args, wait=False):
    return dev_invoke(dev, root, command, args, wait)

def rows(sql, *args):
    with sqlite3.connect(database, timeout=60) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute(sql, args)]

def scalar(sql, *args):
    found = rows(sql, *args)
    return next(iter(found[0].values())) if found else None

def wait_until(test, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if test():
                return True
        except sqlite3.OperationalError:
            pass
        time.sleep(0.01)
    return False

def routes(title, held=()):
    """The home page and /p0 .. /p<PAGES-1>, each titled by `title(i)` and linking to the next
    pages; the pages of `held` answer only once the release file exists."""
    found = [{"host": "site.localhost", "target": "/", "body": "<html><head><title>Home</title></head></html>"}]
    for i in range(PAGES):
        links = "".join(f'<a href="/p{(i + k) % PAGES}">Page {(i + k) % PAGES}</a> ' for k in range(1, LINKS + 1))
        route = {"host": "site.localhost", "target": f"/p{i}",
                 "body": f"<html><head><title>{title(i)}</title></head><body><h1>P{i}</h1>{links}</body></html>"}
        if i in held:
            route["holdUntilFile"] = "release"
        found.append(route)
    return found

def source_titles(scan):
    return {row["normalized_url"].rsplit("/", 1)[1]: row["title"]
            for row in rows("SELECT normalized_url, title FROM urls WHERE scan_id = ?", scan)}

def merges_started(project):
    try:
        return open(crawl_log).read().count("selected recrawl merge started project_id=" + project + " ")
    except FileNotFoundError:
        return 0

def no_duplicates(scan, name):
    check(name + ": each page once",
          scalar("SELECT COUNT(*) - COUNT(DISTINCT normalized_url) FROM urls WHERE scan_id = ?", scan) == 0)
    check(name + ": each page's links once",
          scalar("SELECT COUNT(*) FROM links WHERE scan_id = ?", scan) == PAGES * LINKS,
          scalar("SELECT COUNT(*) FROM links WHERE scan_id = ?", scan))
    check(name + ": no issue twice",
          scalar("SELECT COUNT(*) FROM (SELECT 1 FROM issues WHERE scan_id = ? GROUP BY issue_type, "
                 "COALESCE(url_id, ''), evidence_json HAVING COUNT(*) > 1)", scan) == 0)

site = RestartableSite(site_server, work)
try:
    site.serve(routes(lambda i: f"Old {i}"))
    origin = f"http://site.localhost:{site.port}"
    pages = [f"{origin}/p{i}" for i in range(PAGES)]
    ok, created = invoke("create_project", {"input": {"name": "Recrawled", "startUrl": origin + "/", "tags": [],
                                                      "settings": dict(settings(pages), crawlDepth=0)}})
    check("create a project", ok, created)
    project = created["project"]["id"]
    ok, started = invoke("start_crawl", {"projectId": project}, wait=True)
    check("the full crawl completes", ok and scalar("SELECT status FROM scans WHERE id = ?", started["scanId"]) == "completed",
          started)
    source = started["scanId"]
    ids = {row["normalized_url"].rsplit("/", 1)[1]: row["id"]
           for row in rows("SELECT id, normalized_url FROM urls WHERE scan_id = ?", source)}
    check("every page is stored", len(ids) == PAGES, len(ids))

    # --- killed while the recrawl fetches its pages ----------------------------------------------
    chosen = [f"p{i}" for i in range(10)]
    site.serve(routes(lambda i: f"New {i}", held=range(4, 10)))
    argv = [dev, "invoke", "--root", root, "--wait", "recrawl_selected_urls",
            json.dumps({"projectId": project, "scanId": source, "urlIds": [ids[name] for name in chosen]})]
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    recrawl = None
    def recrawl_held():
        # The four pages before the held ones are stored and the first held ones are in flight.
        global recrawl
        recrawl = scalar("SELECT id FROM scans WHERE project_id = ? AND scan_kind = 'selected_recrawl'", project)
        return recrawl is not None and scalar(
            "SELECT SUM(state = 'done') >= 4 AND SUM(state = 'in_progress') >= 1 FROM crawl_frontier "
            "WHERE scan_id = ?", recrawl) == 1
    check("the recrawl reaches the held pages", wait_until(recrawl_held))
    child.send_signal(signal.SIGKILL)
    child.wait()
    check("the kill left the recrawl running",
          scalar("SELECT status FROM scans WHERE id = ?", recrawl) == "running", recrawl)

    ok, shown = invoke("get_project", {"projectId": project})
    check("start-up: get_project shows the recrawl paused",
          ok and shown["project"]["lastScanStatus"] == "paused", shown)
    check("start-up: with the recrawl's progress", ok and shown["project"]["lastScanTotalCrawled"] == 4, shown)
    ok, listed = invoke("list_projects", {"query": {"sortBy": "name", "sortDirection": "asc"}})
    item = next((entry for entry in listed["items"] if entry["id"] == project), None) if ok else None
    check("start-up: list_projects shows it paused", item is not None and item["lastScanStatus"] == "paused", listed)
    check("start-up: the recrawl is paused with nothing in flight",
          rows("SELECT status, control_action FROM scans WHERE id = ?", recrawl) == [{"status": "paused", "control_action": None}]
          and scalar("SELECT COUNT(*) FROM crawl_frontier WHERE scan_id = ? AND state = 'in_progress'", recrawl) == 0)
    check("start-up: its task waits for it",
          scalar("SELECT status FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?", recrawl) == "running")
    check("start-up: the source scan is untouched", source_titles(source)["p0"] == "Old 0")
    ok, again = invoke("start_crawl", {"projectId": project})
    check("start_crawl names the paused recrawl and starts nothing",
          ok and again == {"scanId": recrawl, "status": "paused"} and
          scalar("SELECT COUNT(*) FROM scans WHERE project_id = ?", project) == 2, again)

    open(release_file, "w").close()
    ok, resumed = invoke("resume_crawl", {"projectId": project}, wait=True)
    check("resume_crawl continues the recrawl", ok and resumed == {"scanId": recrawl, "status": "running"}, resumed)
    check("the resumed recrawl completes", scalar("SELECT status FROM scans WHERE id = ?", recrawl) == "completed")
    check("its task is completed",
          rows("SELECT status, error FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?", recrawl) ==
          [{"status": "completed", "error": None}])
    check("every selected URL is refreshed",
          scalar("SELECT COUNT(*) FROM selected_url_recrawl_task_urls WHERE status = 'completed' AND task_id = "
                 "(SELECT id FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?)", recrawl) == len(chosen))
    titles = source_titles(source)
    check("the source scan holds the new titles",
          all(titles[name] == "New " + name[1:] for name in chosen) and titles["p10"] == "Old 10",
          {name: titles[name] for name in chosen + ["p10"]})
    check("the project's last scan is the source scan again",
          rows("SELECT last_scan_id, last_scan_status FROM projects WHERE id = ?", project) ==
          [{"last_scan_id": source, "last_scan_status": "completed"}])
    ok, shown = invoke("get_project", {"projectId": project})
    check("get_project shows it completed", ok and shown["project"]["lastScanStatus"] == "completed", shown)
    no_duplicates(source, "after the resumed recrawl")

    # --- killed once the merge has begun ---------------------------------------------------------
    site.serve(routes(lambda i: "One title for every page"))
    begun = merges_started(project)
    argv = [dev, "invoke", "--root", root, "--wait", "recrawl_selected_urls",
            json.dumps({"projectId": project, "scanId": source, "urlIds": list(ids.values())})]
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check("the merge begins", wait_until(lambda: merges_started(project) > begun, seconds=240))
    child.send_signal(signal.SIGKILL)
    child.wait()
    merged = scalar("SELECT id FROM scans WHERE project_id = ? AND scan_kind = 'selected_recrawl' "
                    "ORDER BY created_at DESC LIMIT 1", project)
    task = scalar("SELECT id FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?", merged)
    committed = scalar("SELECT COUNT(*) FROM selected_url_recrawl_task_urls WHERE task_id = ? AND status = 'completed'", task)
    print(f"note the kill came {'after' if committed else 'before'} the merge's pages were committed")
    check("the kill cut the merge off",
          scalar("SELECT status FROM scans WHERE id = ?", merged) == "completed" and
          scalar("SELECT status FROM selected_url_recrawl_tasks WHERE id = ?", task) == "running")

    # The next start-up merges it again; --wait lets that end before the process does.
    ok, shown = invoke("get_project", {"projectId": project}, wait=True)
    check("start-up: the project answers", ok, shown)
    check("start-up: the task is completed",
          rows("SELECT status, error FROM selected_url_recrawl_tasks WHERE id = ?", task) ==
          [{"status": "completed", "error": None}])
    check("start-up: every task URL is completed",
          scalar("SELECT COUNT(*) FROM selected_url_recrawl_task_urls WHERE task_id = ? AND status = 'completed'", task) == PAGES)
    titles = source_titles(source)
    check("start-up: the source scan holds the new titles",
          set(titles.values()) == {"One title for every page"} and len(titles) == PAGES,
          sorted(map(str, set(titles.values())))[:5])
    check("start-up: the source scan is analysed with them",
          scalar("SELECT COUNT(*) FROM issues WHERE scan_id = ? AND issue_type = 'duplicate_title'", source) == PAGES)
    check("start-up: the project's last scan is the source scan",
          rows("SELECT last_scan_id, last_scan_status FROM projects WHERE id = ?", project) ==
          [{"last_scan_id": source, "last_scan_status": "completed"}])
    ok, shown = invoke("get_project", {"projectId": project})
    check("get_project shows it completed, with no recrawl failure",
          ok and shown["project"]["lastScanStatus"] == "completed" and shown["project"].get("lastRecrawlError") is None, shown)
    no_duplicates(source, "after the merge at start-up")
    check("the log names the merge at start-up",
          wait_for_text(crawl_log, ["selected recrawl merge completed project_id=" + project + " source_scan_id=" +
                                    source + " temp_scan_id=" + merged], seconds=1))
finally:
    site.stop()

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
PY
