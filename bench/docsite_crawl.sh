#!/usr/bin/env bash
# A real documentation site crawled end to end: any folder of static HTML (by default the OpenJDK
# 17 API documentation, Debian's openjdk-17-doc, about 10,000 pages of some 100 links each; the
# Rust documentation, Debian's rust-doc, with DOCS=/usr/share/doc/rust-doc/html, 21,600 pages; a
# generated reference site of Doxygen's shape with GEN=PAGES)
# served by nginx on 127.0.0.1 inside a network namespace of the run's own, so that the pages'
# external links reach nothing.
# One `veldcrawl-dev invoke --wait start_crawl` process crawls it with every data layer on, zero
# delays and concurrency 20; its resident memory is sampled every 0.5 s. wget2 -r fetches the same
# site from the same server first, the floor of fetching alone.
#
#   bench/docsite_crawl.sh [BUILD_DIR] [PORT]      (build/release, 8653; run as root)
#
# CPUS=2-7 pins the crawl and wget2 to those cores (taskset -c); DOCS=DIR serves another folder,
# START=PATH starts both at another page of it than index.html; KEEP=1 keeps the scratch folder
# (its path is printed); FLOOR=GROUP_PAGES then writes the scan's rows again with SQLite alone
# (bench/write_floor, groups of that many pages; the crawl's batches hold 20) into a database of its
# own and gives the crawl's time against that floor. Needs nginx, wget2, iproute2, python3 and the
# folder's package.
# GEN=PAGES writes a reference site of that many pages with bench/make_docs_site.py (LINKS=N links
# a page, 290 by default) into the scratch folder and crawls it instead of DOCS (a folder that
# script wrote before can be given as DOCS=DIR as well).
# BASE=DIR crawls the same site with DIR/veldcrawl-dev too (another build folder, e.g. the commit
# before a change), each binary RUNS=N times (1 by default), alternating: base, new, base, new, ...
# on the same cores, each run in a scratch root of its own; then a line a run and the median
# seconds of each binary with the ratio new / base. Without BASE, RUNS=N crawls N times with the one
# binary. wget2 fetches the site once for all the runs.
# Prints, besides the times and memory, how many of the HTML pages wget2 fetched the crawl stored
# with status 200, and the first few it lacks; and, for the pages requested once, the stored
# response time less nginx's own time for the request ($request_time): its median, 99th
# percentile and maximum, and the share within 100 and 250 ms.
set -euo pipefail

build=${1:-build/release}
port=${2:-8653}
here=$(cd "$(dirname "$0")" && pwd)
start=${START:-index.html}
runs=${RUNS:-1}
# A namespace of this run's own: two runs side by side neither share a server port nor remove the
# other's namespace.
ns=docsite-ns-$$
dev=$(realpath "$build/veldcrawl-dev")
base_dev=""
[[ -n "${BASE:-}" ]] && base_dev=$(realpath "$BASE/veldcrawl-dev")
pin=()
[[ -n "${CPUS:-}" ]] && pin=(taskset -c "$CPUS")

[[ -x "$dev" ]] || { echo "no veldcrawl-dev in $build" >&2; exit 2; }
[[ -z "${BASE:-}" || -x "$base_dev" ]] || { echo "no veldcrawl-dev in $BASE" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number" >&2; exit 2; }
[[ -z "${GEN:-}" || -z "${DOCS:-}" ]] || { echo "GEN and DOCS name two sites: give one" >&2; exit 2; }
[[ -z "${GEN:-}" || "$GEN" =~ ^[1-9][0-9]*$ ]] || { echo "GEN must be a page count" >&2; exit 2; }
if [[ -z "${GEN:-}" ]]; then
  docs=$(realpath "${DOCS:-/usr/share/doc/openjdk-17-jre-headless/api}")
  [[ -f "$docs/$start" ]] || { echo "no $docs/$start (apt-get install openjdk-17-doc, or DOCS=DIR)" >&2; exit 2; }
fi
if [[ -n "${FLOOR:-}" && ! -x "$build/bench/write_floor" ]]; then
  echo "no bench/write_floor in $build" >&2
  exit 2
fi
for tool in nginx wget2 ip python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

scratch=$(mktemp -d /tmp/docsite-bench.XXXXXX)
nginx_pid=""
made_ns=0
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && wait "$nginx_pid" 2>/dev/null || true
  # A namespace the run made goes with it.
  [[ "$made_ns" == 1 ]] && ip netns delete "$ns" 2>/dev/null || true
  if [[ "${KEEP:-0}" == 1 ]]; then echo "kept $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

if [[ -n "${GEN:-}" ]]; then
  docs=$scratch/site
  python3 "$here/make_docs_site.py" "$docs" --pages "$GEN" --links "${LINKS:-290}"
  # nginx's workers read the site as an unprivileged user.
  chmod 755 "$scratch"
  [[ -f "$docs/$start" ]] || { echo "no $start in the generated site" >&2; exit 2; }
fi

# The namespace has its loopback device and nothing else.
ip netns add "$ns"
made_ns=1
ip -n "$ns" link set lo up
in_ns=(ip netns exec "$ns")

mkdir -p "$scratch/nginx/logs" "$scratch/wget"
cat >"$scratch/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  # Each request's own time as the server saw it (from its first byte read to the log line, in
  # seconds to the millisecond), against which the crawl's stored response times are read.
  log_format timed '\$request_uri \$request_time \$status';
  access_log $scratch/nginx/logs/access.log timed;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $scratch/nginx/body;
  proxy_temp_path $scratch/nginx/proxy;
  fastcgi_temp_path $scratch/nginx/fastcgi;
  uwsgi_temp_path $scratch/nginx/uwsgi;
  scgi_temp_path $scratch/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $docs;
  }
}
EOF
"${in_ns[@]}" nginx -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" &
nginx_pid=$!
origin="http://127.0.0.1:$port"
for _ in $(seq 50); do
  "${in_ns[@]}" python3 -c "import urllib.request; urllib.request.urlopen('$origin/$start')" 2>/dev/null && break
  sleep 0.1
done

now() { echo "$EPOCHREALTIME"; }

# The floor: wget2 alone fetching the site by its links.
started=$(now)
"${in_ns[@]}" "${pin[@]}" wget2 -r -l inf --no-parent --no-robots -q -P "$scratch/wget" "$origin/$start" || true
wget_seconds=$(python3 -c "print(f'{$(now) - $started:.1f}')")
# The pages wget2 saved, by their path on the server (wget2 puts them under a folder per host).
(cd "$scratch/wget"/* && find . -name '*.html' -printf '%P\n') | sort >"$scratch/wget_pages"
wget_pages=$(wc -l <"$scratch/wget_pages")
rm -rf "$scratch/wget"

settings='{"maxUrlLimit": 100000, "respectRobotsTxt": false, "useSitemap": false, "crawlScope": "hostWithWww",
  "urlParameterPolicy": "keepAll", "canonicalizedUrlPolicy": "crawlAll",
  "collectSeo": true, "collectTechnical": true, "collectLinks": true, "collectContent": true,
  "collectResources": true, "collectStructuredData": true, "collectImages": true, "collectAccessibility": true,
  "collectSecurity": true, "collectInternational": true, "collectSocial": true, "renderMode": "htmlOnly",
  "crawlDepth": 50, "requestDelayMs": 0, "concurrency": 20, "retryDelayMs": 0, "userAgent": "VeldcrawlBench/1.0"}'

# One crawl of the site by the binary `run_dev` with its root in the run's folder `run`, and its
# report; its figures are appended to runs.jsonl under `label`.
crawl_once() {
  local label=$1 run_dev=$2 run=$3
  local project started crawl_pid rss hwm ticks child child_ticks crawl_seconds
  mkdir -p "$run/root"
  project=$("${in_ns[@]}" "$run_dev" invoke --root "$run/root" create_project "{\"input\": {\"name\": \"Docs\",
    \"startUrl\": \"$origin/$start\", \"tags\": [], \"settings\": $settings}}" |
    python3 -c "import json, sys; print(json.load(sys.stdin)['project']['id'])")

  # What the runs before wrote reaches the disk first, so that no run pays for the one before it
  # (a kept database of some GB is otherwise still being written back during the next run).
  sync
  # The server's log holds this crawl's requests alone (nginx appends to the file it opened).
  : >"$scratch/nginx/logs/access.log"
  # The crawl, its resident memory sampled every 0.5 s.
  started=$(now)
  "${in_ns[@]}" "${pin[@]}" "$run_dev" invoke --root "$run/root" --wait start_crawl "{\"projectId\": \"$project\"}" \
    >"$run/start.json" &
  crawl_pid=$!
  : >"$run/rss"
  while kill -0 "$crawl_pid" 2>/dev/null; do
    # ip netns exec and taskset exec the crawl in place: the pid is the crawl's own.
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$crawl_pid/status" 2>/dev/null || true)
    # The kernel's own high-water mark of the resident memory, which no sample misses.
    hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$crawl_pid/status" 2>/dev/null || true)
    [[ -n "$hwm" ]] && echo "$hwm" >"$run/hwm"
    # Its processor time so far (user and system, in clock ticks): on a busy machine the seconds
    # of the crawl grow with the load, its processor time much less. Its own, then that of its
    # child processes (the parse helpers): those it reaped, and those still running.
    ticks=$(awk '{sub(/.*\) /, ""); print $12 + $13, $14 + $15}' "/proc/$crawl_pid/stat" 2>/dev/null || true)
    for child in $(cat "/proc/$crawl_pid"/task/*/children 2>/dev/null || true); do
      child_ticks=$(awk '{sub(/.*\) /, ""); print $12 + $13 + $14 + $15}' "/proc/$child/stat" 2>/dev/null || true)
      [[ -n "$ticks" && -n "$child_ticks" ]] && ticks="${ticks% *} $((${ticks#* } + child_ticks))"
    done
    [[ -n "$rss" && -n "$ticks" ]] && echo "$EPOCHREALTIME $rss $ticks" >>"$run/rss"
    sleep 0.5
  done
  wait "$crawl_pid"
  crawl_seconds=$(python3 -c "print(f'{$(now) - $started:.1f}')")

  python3 - "$run" "$crawl_seconds" "$wget_seconds" "$wget_pages" "$(getconf CLK_TCK)" "$scratch/wget_pages" \
    "$label" "$scratch/runs.jsonl" "$scratch/nginx/logs/access.log" <<'EOF'
import glob, json, re, sqlite3, sys, urllib.parse
run, crawl_seconds, wget_seconds, wget_pages = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
ticks_per_second = float(sys.argv[5])
wget_list, label, runs_file, access_log = sys.argv[6], sys.argv[7], sys.argv[8], sys.argv[9]
db = sqlite3.connect(glob.glob(run + "/root/Data/Database/*.sqlite")[0])
scan_id, status = db.execute("SELECT id, status FROM scans ORDER BY created_at DESC LIMIT 1").fetchone()
def one(sql):
    return db.execute(sql, (scan_id,)).fetchone()[0]
urls = one("SELECT COUNT(*) FROM urls WHERE scan_id = ?")
ok = one("SELECT COUNT(*) FROM urls WHERE scan_id = ? AND status_code = 200")
links = one("SELECT COUNT(*) FROM links WHERE scan_id = ?")
issues = one("SELECT COUNT(*) FROM issues WHERE scan_id = ?")
samples = [tuple(map(float, line.split())) for line in open(run + "/rss") if line.strip()]
cpu_seconds = (samples[-1][2] + samples[-1][3]) / ticks_per_second if samples else 0.0
helper_seconds = samples[-1][3] / ticks_per_second if samples else 0.0
samples = [(t - samples[0][0], r) for t, r, _, _ in samples] if samples else []
peak_at, peak = max(samples, key=lambda s: s[1]) if samples else (0.0, 0.0)
checkpoints = []
checkpoint_ms = 0
for line in open(glob.glob(run + "/root/Logs/crawl.log")[0], errors="replace"):
    found = re.search(r"live analysis checkpoint .*crawled=(\d+)", line)
    if found:
        checkpoints.append(found.group(1))
        took = re.search(r"took_ms=(\d+)", line)
        checkpoint_ms += int(took.group(1)) if took else 0
print(f"scan {status}: {urls} URL rows, {ok} with status 200, {links} links, {issues} issues")
print(f"wget2 -r: {wget_pages} HTML files in {wget_seconds} s")
# A page wget2 saved is found when the crawl stored its address with status 200 (an address
# ending in "/" is saved by wget2 as its index.html).
stored = set()
for (address,) in db.execute("SELECT url FROM urls WHERE scan_id = ? AND status_code = 200",
                             (scan_id,)):
    path = urllib.parse.unquote(urllib.parse.urlsplit(address).path).lstrip("/")
    stored.add(path + "index.html" if path == "" or path.endswith("/") else path)
wanted = [line.rstrip("\n") for line in open(wget_list) if line.strip()]
lacking = [page for page in wanted if page not in stored]
print(f"pages wget2 found that the crawl stored: {len(wanted) - len(lacking)} of {len(wanted)}"
      + (f"; lacking, the first: {', '.join(lacking[:5])}" if lacking else ""))
high_water = int(open(run + "/hwm").read()) if glob.glob(run + "/hwm") else 0
print(f"crawl: {crawl_seconds:.1f} s, peak RSS {high_water / 1024:.0f} MB (the kernel's high-water mark); "
      f"of the samples every 0.5 s, {peak / 1024:.0f} MB at {peak_at:.1f} s, "
      f"processor time {cpu_seconds:.1f} s (user and system, to the last sample; "
      f"{helper_seconds:.1f} s of it in its child processes, the parse helpers)")
print(f"live analyses at crawled = {', '.join(checkpoints) or 'none'}")
print(f"live analyses took {checkpoint_ms / 1000:.1f} s, {100 * checkpoint_ms / 1000 / crawl_seconds:.1f}% of the crawl "
      "(on their own thread: the fetching goes on meanwhile)")
print(f"crawl / wget2: {crawl_seconds / float(wget_seconds):.1f}x")
# The stored response time of each page fetched once, against the server's own time for it.
served = {}
for line in open(access_log, errors="replace"):
    parts = line.split()
    if len(parts) == 3:
        served.setdefault(parts[0], []).append(float(parts[1]) * 1000)
gaps = []
for address, stored_ms in db.execute("SELECT url, response_time_ms FROM urls WHERE scan_id = ? "
                                     "AND response_time_ms IS NOT NULL AND redirect_chain_length = 0", (scan_id,)):
    split = urllib.parse.urlsplit(address)
    times = served.get(split.path + ("?" + split.query if split.query else ""))
    if times and len(times) == 1:
        gaps.append(stored_ms - times[0])
gaps.sort()
if gaps:
    def at(q):
        return gaps[min(len(gaps) - 1, int(q * len(gaps)))]
    within = lambda bound: 100 * sum(1 for g in gaps if abs(g) <= bound) / len(gaps)
    print(f"stored response time less the server's, {len(gaps)} pages: median {at(0.5):.0f} ms, "
          f"99th percentile {at(0.99):.0f} ms, maximum {gaps[-1]:.0f} ms; within 100 ms {within(100):.1f} %, "
          f"within 250 ms {within(250):.1f} %")
print("RSS every 5 s (s MB): " + "  ".join(f"{t:.0f} {r / 1024:.0f}" for t, r in samples[::10]))
with open(runs_file, "a") as out:
    out.write(json.dumps({"label": label, "seconds": crawl_seconds, "cpu": cpu_seconds,
                          "hwm_mb": high_water / 1024, "urls": urls, "ok": ok, "links": links,
                          "issues": issues, "stored": len(wanted) - len(lacking),
                          "wanted": len(wanted)}) + "\n")
EOF

  # The write floor: the scan's rows written again by SQLite alone, into a database the run's
  # binary made (its schema), holding a copy of the project and of the scan row under another id.
  if [[ -n "${FLOOR:-}" ]]; then
    local floor_bin source_db floor_db scan_id floor_line
    floor_bin=$(realpath "$build/bench/write_floor")
    "$run_dev" invoke --root "$run/floor" list_projects '{"query": {}}' >/dev/null
    source_db=$(ls "$run"/root/Data/Database/*.sqlite)
    floor_db=$(ls "$run"/floor/Data/Database/*.sqlite)
    scan_id=$(python3 - "$source_db" "$floor_db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[2])
db.execute("ATTACH DATABASE ? AS source", (sys.argv[1],))
scan_id = db.execute("SELECT id FROM source.scans ORDER BY created_at DESC LIMIT 1").fetchone()[0]
db.execute("INSERT INTO main.projects SELECT * FROM source.projects")
db.execute("CREATE TEMP TABLE floor_scan AS SELECT * FROM source.scans WHERE id = ?", (scan_id,))
db.execute("UPDATE floor_scan SET id = 'floor-scan'")
db.execute("INSERT INTO main.scans SELECT * FROM floor_scan")
db.commit()
print(scan_id)
EOF
)
    floor_line=$("${pin[@]}" "$floor_bin" "$source_db" "$scan_id" "$floor_db" floor-scan "$FLOOR")
    echo "write floor (groups of $FLOOR pages): $floor_line"
    python3 -c "print(f'crawl / write floor: {$crawl_seconds / ${floor_line%% s *}:.2f}')"
  fi
  # The run's databases have been read; they stay only in a kept scratch folder.
  [[ "${KEEP:-0}" == 1 ]] || rm -rf "$run/root" "$run/floor"
}

# The runs: the one binary RUNS times, or with BASE both alternating, the base first.
binaries=("new $dev")
[[ -n "$base_dev" ]] && binaries=("base $base_dev" "new $dev")
total=$((runs * ${#binaries[@]}))
n=0
for _ in $(seq "$runs"); do
  for binary in "${binaries[@]}"; do
    n=$((n + 1))
    label=${binary%% *}
    if ((total > 1)); then echo "== run $n of $total: $label, ${binary#* } =="; fi
    crawl_once "$label" "${binary#* }" "$scratch/run$n-$label"
  done
done

# Each binary's runs side by side, their median seconds and the ratio of the two binaries'.
if ((total > 1)); then
  python3 - "$scratch/runs.jsonl" <<'EOF'
import json, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
print("run binary   seconds  processor s  VmHWM MB  URL rows  status 200      links  links a 200 page"
      "   issues  wget2's pages stored")
for n, r in enumerate(runs, 1):
    print(f"{n:3} {r['label']:6} {r['seconds']:9.1f} {r['cpu']:12.1f} {r['hwm_mb']:9.0f} {r['urls']:9} {r['ok']:11} "
          f"{r['links']:10} {r['links'] / max(r['ok'], 1):17.1f} {r['issues']:8}  {r['stored']} of {r['wanted']}")
labels = list(dict.fromkeys(r["label"] for r in runs))
seconds = {label: statistics.median(r["seconds"] for r in runs if r["label"] == label) for label in labels}
cpu = {label: statistics.median(r["cpu"] for r in runs if r["label"] == label) for label in labels}
print("median crawl: " + "; ".join(f"{label} {seconds[label]:.1f} s (processor time {cpu[label]:.1f} s)"
                                   for label in labels))
if "base" in seconds:
    print(f"new / base: {seconds['new'] / seconds['base']:.2f} (processor time {cpu['new'] / cpu['base']:.2f})")
EOF
fi
