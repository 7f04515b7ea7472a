#!/usr/bin/env bash
# The largest pages the fetch takes, parsed as the crawl parses them: one page of 50,000,000 bytes
# for each shape real pages are made of, each sent to a parse helper process of its own
# (`parse_bench --helper`), whose CPU time and peak resident memory (VmHWM, the whole process, the
# request's copy of the page included) are printed beside the limits a page of that size is parsed
# under (CPU time 10 s + 1 s a MiB, resident memory 1 GiB + 16 bytes a byte of the page) and the
# fraction of each, with what the record holds. The shapes:
#
#   text        paragraphs of 300 words
#   p           <p>w</p> (the most elements for the bytes)
#   lists       lists of items of two words
#   table_text  tables of a row of two cells of text
#   links       <a href="/page/1234">A link text</a>
#   img_srcset  images with a source set of 50 entries
#   nested_div  <div> never closed (nesting past the depth bound)
#   a_div       <a href="/x"><div> never closed
#   p_b_x       <p><b>x (a formatting element misnested in paragraphs)
#   mixed       all of these in turn, inside divs nested twelve deep
#
#   bench/large_pages.sh [BUILD_DIR]      (build/release; it needs bench/parse_bench and
#                                          veldcrawl-dev in it)
#   BYTES=M SHAPES=a,b bench/large_pages.sh   another size, some of the shapes
#   BURN=2 taskset -c 2,3 bench/large_pages.sh
#                                         with two CPU-burning loops on the same cores (they
#                                         inherit the script's cores), as on a busy machine
#   CRAWL_PAGES=12 bench/large_pages.sh   then also the memory of a crawl of that many `p` pages
#                                         at concurrency 12 (below)
#
# The crawl: the pages served by Python on 127.0.0.1 and crawled by one `veldcrawl-dev invoke
# --wait start_crawl` with every data layer on. The resident memory of the crawling process and of
# every process it started (the parse helpers) is sampled every 20 ms: the peak of their sum, of the
# crawling process alone and of the largest helper, the kernel's high-water mark of the crawling
# process (VmHWM, which no sample misses), the seconds, and the pages stored with their word counts.
# Loopback only; the crawl is bounded by 600 s.
set -euo pipefail

build=${1:-build/release}
bench=$(realpath "$build/bench/parse_bench")
[[ -x "$bench" ]] || { echo "no bench/parse_bench in $build" >&2; exit 2; }
program=$(realpath "$build/veldcrawl-dev" 2>/dev/null || true)
settings_file=$(realpath "$(dirname "$0")/../tests/fixtures/projects/settings.json")

scratch=$(mktemp -d /tmp/large-pages-bench.XXXXXX)
burners=()
cleanup() {
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
for _ in $(seq 1 "${BURN:-0}"); do
  python3 -c 'while True: pass' &
  burners+=($!)
done

timeout 3600 python3 - "$scratch" "$bench" <<'PY'
import os, re, subprocess, sys

scratch, bench = sys.argv[1:3]
size = int(os.environ.get("BYTES", "50000000"))
head = "<!doctype html><html><head><title>Large page</title></head><body>"
tail = "</body></html>"
words = " ".join(["lorem", "ipsum", "dolor", "sit", "amet", "consectetur"] * 50)
units = {
    "text": f"<p>{words}</p>\n",
    "p": "<p>w</p>",
    "lists": "<ul>" + "".join(f"<li>item {i}</li>" for i in range(10)) + "</ul>\n",
    "table_text": "<table><tr><td>Some words of text in a cell</td><td>more words here</td></tr></table>",
    "links": '<a href="/page/1234">A link text</a> ',
    "img_srcset": '<img src="/i.png" srcset="' + ", ".join(f"/img/{i}.png {i + 1}w" for i in range(50)) + '" alt="a">',
    "nested_div": "<div>",
    "a_div": '<a href="/x"><div>',
    "p_b_x": "<p><b>x",
}
nest = 12
mixed_unit = "".join(["<div>" * nest, "<h2>Section</h2>", units["text"], units["p"] * 20, units["lists"],
                      units["table_text"] * 5, units["links"] * 20, units["img_srcset"], "<div>" * 20, "</div>" * 20,
                      '<a href="/card"><div>card</div></a>', "<p><b>bold</b> text</p>" * 5, "</div>" * nest, "\n"])
units["mixed"] = mixed_unit
wanted = [s for s in os.environ.get("SHAPES", ",".join(units)).split(",") if s]
if wanted:
    print(f"pages of {size:,} bytes, each parsed in a helper process of its own")
    print(f"{'shape':<11} {'CPU s':>7} {'limit':>6} {'of it':>6} {'peak MiB':>9} {'limit':>6} {'of it':>6}  record")
for shape in wanted:
    unit = units[shape]
    path = os.path.join(scratch, f"{shape}.html")
    count = (size - len(head) - len(tail)) // len(unit)
    with open(path, "w") as f:
        f.write(head)
        f.write(unit * count)
        f.write(" " * (size - len(head) - len(tail) - count * len(unit)))
        f.write(tail)
    run = subprocess.run([bench, "--helper", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    os.remove(path)
    fields = dict(re.findall(r"(\w+)=(\S+)", run.stdout))
    if run.returncode != 0 or "cpu_s" not in fields:
        print(f"{shape:<11} the parse failed: {fields.get('failed', run.stderr.strip()[:200])}", flush=True)
        continue
    cpu, cpu_limit = float(fields["cpu_s"]), float(fields["cpu_limit_s"])
    peak, memory_limit = float(fields["peak_mib"]), float(fields["memory_limit_mib"])
    record = (f"title {fields['title']}, {int(fields['words']):,} words, {fields['links']} links "
              f"(+{int(fields['links_dropped']):,} counted), {fields['images']} images, {fields['resources']} "
              f"resources, {fields['dom_items']} DOM items")
    print(f"{shape:<11} {cpu:7.2f} {cpu_limit:6.1f} {cpu / cpu_limit:6.1%} {peak:9.0f} {memory_limit:6.0f} "
          f"{peak / memory_limit:6.1%}  {record}", flush=True)
PY

pages=${CRAWL_PAGES:-0}
[[ "$pages" -gt 0 ]] || exit 0
[[ -x "$program" ]] || { echo "no veldcrawl-dev in $build" >&2; exit 2; }

timeout 900 python3 - "$scratch" "$program" "$settings_file" "$pages" <<'PY'
import functools, http.server, json, os, subprocess, sys, threading, time

scratch, program, settings_file = sys.argv[1:4]
pages = int(sys.argv[4])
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
print()
print(f"crawl: pages       {pages} of {size:,} bytes of <p>w</p>, concurrency 12")
print(f"crawl              {seconds:.1f} s")
print(f"peak RSS, sum      {peak_sum / 1024:.0f} MB (the crawling process and its helpers, sampled every 20 ms)")
print(f"  crawling process {peak_parent / 1024:.0f} MB sampled, {hwm / 1024:.0f} MB high-water mark (VmHWM)")
print(f"  largest helper   {peak_helper / 1024:.0f} MB")
print(f"stored             {stored[0]} pages, {stored[2]} with a title, {stored[1] or 0:,} words")
print(f"skip reasons       {', '.join(f'{r}={c}' for r, c in reasons) or 'none'}")
httpd.shutdown()
PY
