# Sourced by the crawl scripts: the fixture site program serving forty pages that answer after
# 60 ms, so that a crawl at concurrency 2 takes over a second. The pages from /p10 on answer only
# while WORK-FOLDER/release exists (crawl_checks.release_pages and hold_pages), so that a crawl is
# still running when a test stops it, however busy the machine.
#   start_forty_page_site WORK-FOLDER PATH-TO-veldcrawl-site-server
# Sets server_pid and port; the request log is WORK-FOLDER/requests.jsonl.
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"

start_forty_page_site() {
  local folder=$1 program=$2
  python3 - "$folder/site.json" <<'PY'
import json, sys
routes = [{"host": "site.localhost", "target": "/", "body": "<html><head><title>Home</title></head></html>"}]
for i in range(40):
    routes.append({"host": "site.localhost", "target": f"/p{i}", "delayMs": 60,
                   "body": f"<html><head><title>Page {i}</title></head><body><h1>P{i}</h1></body></html>"})
    if i >= 10:
        routes[-1]["holdUntilFile"] = "release"
json.dump({"routes": routes}, open(sys.argv[1], "w"))
PY
  start_site_server "$program" --site "$folder/site.json" --log "$folder/requests.jsonl"
}
