#!/usr/bin/env bash
# The memory of a crawl of the largest pages the fetch takes: twelve pages of 50,000,000 bytes of
# <p> elements (`<p>w</p>` six million times each, under the fetch's 50 MiB bound), served by
# Python on 127.0.0.1 and crawled by one `veldcrawl-dev invoke --wait start_crawl` at concurrency
# 12 with every data layer on. The resident memory of the crawling process and of every process
# it started (the parse helpers) is sampled every 20 ms: the peak of their sum, of the crawling
# process alone and of the largest helper, the kernel's high-water mark of the crawling process
# (VmHWM, which no sample misses), the seconds, and the pages stored with their word counts.
#
#   bench/large_pages.sh [BUILD_DIR]      (build/release; it needs veldcrawl-dev, and
#                                          veldcrawl-parse beside it when the build has one)
#   PAGES=N BYTES=M bench/large_pages.sh  another number or size of pages
#
# Loopback only; the crawl is bounded by 600 s.
set -euo pipefail

build=${1:-build/release}
program=$(realpath "$build/veldcrawl-dev")
[[ -x "$program" ]] || { echo "no veldcrawl-dev in $build" >&2; exit 2; }
settings_file=$(realpath "$(dirname "$0")/../tests/fixtures/projects/settings.json")

scratch=$(mktemp -d /tmp/large-pages-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

timeout 900 python3 - "$scratch" "$program" "$settings_file" <<'PY'
import functools, http.server, json, os, subprocess, sys, threading, time

scratch, program, settings_file = sys.argv[1:4]
pages = int(os.environ.get("PAGES", "12"))
size = int(os.environ.get("BYTES", "50000000"))
site = os.path.join(scratch, "site")
os.makedirs(site)
head = "<!doctype html><html><head><title>Large page {}</title></head><body>"
tail = "</body></html>"
for i in range(pages):
    start = head.format(i)
    count = (size - len(start) - len(tail)) // len("<p>w</p>")
    with open(os.path.join(site, f"p{i}.html"), "w") as f:
        f.write(start)
        f.write("<p>w</p>" * count)
        f.write(tail)

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
threading.Thread(target=httpd.serve_forever, daemon=True).start()
origin = f"http://127.0.0.1:{httpd.server_address[1]}"

root = os.path.join(scratch, "root")
settings = json.load(open(settings_file))
settings.update({"respectRobotsTxt": False, "useSitemap": False, "concurrency": 12, "maxUrlLimit": 500,
                 "crawlUrlList": [f"{origin}/p{i}.html" for i in range(pages)]})
def invoke(*args, wait=False):
    command = [program, "invoke", "--root", root] + (["--wait"] if wait else []) + list(args)
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
created = invoke("create_project", json.dumps({"input": {"name": "Large pages", "startUrl": origin + "/",
                                                          "tags": [], "settings": settings}}))
out, err = created.communicate()
if created.returncode != 0:
    sys.exit(f"create_project failed: {err}")
project = json.loads(out)["project"]["id"]

def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except OSError:
        return 0

def descendants(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root_pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found

started = time.monotonic()
crawl = invoke("start_crawl", json.dumps({"projectId": project}), wait=True)
peak_sum = peak_parent = peak_helper = 0
hwm = 0
while crawl.poll() is None and time.monotonic() - started < 600:
    parent = rss_kib(crawl.pid)
    helpers = [rss_kib(pid) for pid in descendants(crawl.pid)]
    peak_parent = max(peak_parent, parent)
    peak_helper = max([peak_helper] + helpers)
    peak_sum = max(peak_sum, parent + sum(helpers))
    try:
        with open(f"/proc/{crawl.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    hwm = max(hwm, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.02)
if crawl.poll() is None:
    crawl.kill()
    sys.exit("the crawl did not end within 600 s")
seconds = time.monotonic() - started
crawl.communicate()

import sqlite3
db = sqlite3.connect(f"file:{root}/Data/Database/marrowfield.sqlite?mode=ro", uri=True)
stored = db.execute("SELECT COUNT(*), SUM(word_count), COUNT(title) FROM urls").fetchone()
reasons = db.execute("SELECT reason, count FROM crawl_diagnostics").fetchall()
print(f"pages              {pages} of {size:,} bytes, concurrency 12")
print(f"crawl              {seconds:.1f} s")
print(f"peak RSS, sum      {peak_sum / 1024:.0f} MB (the crawling process and its helpers, sampled every 20 ms)")
print(f"  crawling process {peak_parent / 1024:.0f} MB sampled, {hwm / 1024:.0f} MB high-water mark (VmHWM)")
print(f"  largest helper   {peak_helper / 1024:.0f} MB")
print(f"stored             {stored[0]} pages, {stored[2]} with a title, {stored[1] or 0:,} words")
print(f"skip reasons       {', '.join(f'{r}={c}' for r, c in reasons) or 'none'}")
httpd.shutdown()
PY
