#!/usr/bin/env bash
# The commands' answer time while a crawl parses heavy pages, and the parse threads after a cancel.
# A static site of twelve pages, each one tag of 50,000 attributes (a page that costs the HTML
# parser dearly), is served on 127.0.0.1; the loopback host (`veldcrawl --serve`, in a scratch
# root) crawls it at concurrency 12. While it crawls, `list_projects` is called every 100 ms and
# its answer times are reported (min, median, max), beside 5 s of the same calls before the crawl
# (the machine's floor). Then the crawl is cancelled, and the CPU time
# of the host's parse and command threads (/proc/PID/task/*/stat) and of the processes it started
# (its parse helpers) is read from 1 s to 2 s after the cancel was answered: a thread or a helper
# whose time grows there is still parsing.
#
#   bench/parse_pool.sh [BUILD_DIR] [SECONDS]      (build/release, 20: how long list_projects is polled)
#   TAGS=N bench/parse_pool.sh ...                 pages of N tags of ten attributes each instead
#                                                  (200000: about 10 MB a page, a few seconds of
#                                                  parsing each, so that the cancel meets parses)
#
# Loopback only; the whole run is bounded (each call 120 s, the poll SECONDS, the cancel 60 s).
set -euo pipefail

build=${1:-build/release}
seconds=${2:-20}
program=$(realpath "$build/veldcrawl")
[[ -x "$program" ]] || { echo "no veldcrawl in $build" >&2; exit 2; }

scratch=$(mktemp -d /tmp/parse-pool-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/root" "$scratch/site"
ln "$program" "$scratch/root/veldcrawl" 2>/dev/null || cp "$program" "$scratch/root/veldcrawl"
# The parse helper beside it, where a build of the time of the separate helper program looked for
# it (the program is its own helper now, and older builds parse in process).
if [[ -x "$build/veldcrawl-parse" ]]; then
  ln "$(realpath "$build/veldcrawl-parse")" "$scratch/root/veldcrawl-parse" 2>/dev/null ||
    cp "$build/veldcrawl-parse" "$scratch/root/veldcrawl-parse"
fi

timeout $((seconds + 400)) python3 - "$scratch" "$seconds" <<'PY'
import functools, http.client, http.server, json, os, re, sqlite3, statistics, subprocess, sys, threading, time

scratch, seconds = sys.argv[1], float(sys.argv[2])
site = os.path.join(scratch, "site")
pages = 12
attributes = 50000
# Attributes without values keep each page near 340 KB: eleven fit the crawl's 4 MiB of HTML
# parsed at once, more than there are cores here.
tag = "<div " + " ".join(f"a{i}" for i in range(attributes)) + ">x</div>"
if os.environ.get("TAGS"):
    tag = "".join(f'<i a0=0 a1=1 a2=2 a3=3 a4=4 a5=5 a6=6 a7=7 a8=8 a9={n}>w</i>' for n in range(int(os.environ["TAGS"])))
for i in range(pages):
    with open(os.path.join(site, f"p{i}.html"), "w") as f:
        f.write(f"<!doctype html><html><head><title>Page {i}</title></head><body>{tag}</body></html>")
with open(os.path.join(site, "index.html"), "w") as f:
    f.write("<!doctype html><title>Index</title>")

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
threading.Thread(target=httpd.serve_forever, daemon=True).start()
origin = f"http://127.0.0.1:{httpd.server_address[1]}"

root = os.path.join(scratch, "root")
out = open(os.path.join(scratch, "out.txt"), "w+")
host = subprocess.Popen(["./veldcrawl", "--serve", "--port", "0"], cwd=root, stdout=out,
                        stderr=subprocess.DEVNULL)
serving = None
for _ in range(300):
    out.seek(0)
    line = out.readline().strip()
    if line:
        serving = line
        break
    time.sleep(0.1)
m = re.match(r"serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$", serving or "")
if not m:
    host.kill()
    sys.exit(f"the host did not serve: {serving!r}")
port, token = int(m.group(1)), m.group(2)

def ipc(command, args):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request("POST", "/ipc/" + command, body=json.dumps(args),
              headers={"Authorization": "Bearer " + token, "Content-Type": "application/json",
                       "X-Veldcrawl-Window": "main"})
    answer = json.loads(c.getresponse().read())
    if "ok" not in answer:
        raise RuntimeError(f"{command}: {answer}")
    return answer["ok"]

def scan_status(scan_id):
    db = sqlite3.connect(f"file:{root}/Data/Database/marrowfield.sqlite?mode=ro", uri=True, timeout=30)
    try:
        return db.execute("SELECT status FROM scans WHERE id = ?", (scan_id,)).fetchone()[0]
    finally:
        db.close()

def thread_times():
    """{tid: (name, utime + stime in clock ticks)} of the host's threads and of its child processes."""
    times = {}
    def read(path, key, child):
        try:
            with open(path) as f:
                stat = f.read()
        except OSError:
            return
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if child and int(fields[1]) != host.pid:
            return
        times[key] = (name, int(fields[11]) + int(fields[12]))
    for tid in os.listdir(f"/proc/{host.pid}/task"):
        read(f"/proc/{host.pid}/task/{tid}/stat", tid, False)
    for pid in os.listdir("/proc"):
        if pid.isdigit() and int(pid) != host.pid:
            read(f"/proc/{pid}/stat", "pid " + pid, True)
    return times

try:
    settings = {
        "maxUrlLimit": 500, "respectRobotsTxt": False, "useSitemap": False, "crawlScope": "hostWithWww",
        "crawlUrlList": [f"{origin}/p{i}.html" for i in range(pages)], "collectSeo": True,
        "collectTechnical": True, "collectLinks": True, "collectContent": True, "collectResources": False,
        "collectStructuredData": True, "collectImages": True, "collectAccessibility": True,
        "collectSecurity": True, "collectInternational": True, "collectSocial": True,
        "renderMode": "detectOnly", "crawlDepth": 5, "requestDelayMs": 0, "concurrency": 12,
        "retryDelayMs": 0, "userAgent": "VeldcrawlBot/1.0"}
    project = ipc("create_project", {"input": {"name": "Heavy pages", "startUrl": origin + "/",
                                               "tags": [], "settings": settings}})["project"]["id"]
    def poll(for_seconds):
        answers = []
        until = time.monotonic() + for_seconds
        while time.monotonic() < until:
            started = time.monotonic()
            ipc("list_projects", {"query": {}})
            answers.append((time.monotonic() - started) * 1000)
            time.sleep(0.1)
        return answers
    idle = poll(5)
    print(f"list_projects before the crawl, the machine's floor ({len(idle)} calls): min {min(idle):.1f} ms, "
          f"median {statistics.median(idle):.1f} ms, max {max(idle):.1f} ms")
    scan = ipc("start_crawl", {"projectId": project})["scanId"]
    answers = poll(seconds)
    status = scan_status(scan)
    print(f"list_projects during the crawl ({len(answers)} calls, scan {status}): "
          f"min {min(answers):.1f} ms, median {statistics.median(answers):.1f} ms, max {max(answers):.1f} ms")
    slowest = sorted(range(len(answers)), key=lambda i: -answers[i])[:5]
    print("the slowest (call number: ms): " + ", ".join(f"{i}: {answers[i]:.1f}" for i in sorted(slowest)))

    asked = time.monotonic()
    ipc("cancel_crawl", {"projectId": project})
    answered = time.monotonic()
    while scan_status(scan) != "cancelled" and time.monotonic() - asked < 60:
        time.sleep(0.05)
    print(f"cancel_crawl answered in {(answered - asked) * 1000:.1f} ms; scan {scan_status(scan)}")
    time.sleep(max(0.0, answered + 1.0 - time.monotonic()))
    before = thread_times()
    time.sleep(1.0)
    after = thread_times()
    tick = os.sysconf("SC_CLK_TCK")
    busy = []
    for tid, (name, used) in after.items():
        grown = used - before.get(tid, (name, used))[1]
        if name in ("vc-parse", "vc-worker", "veldcrawl-parse") and grown > 0:
            busy.append(f"{name}/{tid} +{grown * 1000 // tick} ms")
    threads = sorted({name for name, _ in after.values() if name in ("vc-parse", "vc-worker")})
    helpers = sum(1 for key in after if key.startswith("pid "))
    print(f"from 1 s to 2 s after the cancel: {len(busy)} of the {threads} threads and {helpers} helper "
          f"processes used CPU" + (": " + ", ".join(busy) if busy else ""))
finally:
    host.terminate()
    try:
        host.wait(timeout=30)
    except subprocess.TimeoutExpired:
        host.kill()
    httpd.shutdown()
PY
