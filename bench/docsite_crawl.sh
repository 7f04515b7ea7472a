#!/usr/bin/env bash
# A real documentation site crawled end to end: any folder of static HTML (by default the OpenJDK
# 17 API documentation, Debian's openjdk-17-doc, about 10,000 pages of some 100 links each; the
# Rust documentation, Debian's rust-doc, with DOCS=/usr/share/doc/rust-doc/html, 21,600 pages)
# served by nginx on 127.0.0.1 inside a network namespace of the benchmark's own, so that the
# pages' external links reach nothing.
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
# Prints, besides the times and memory, how many of the HTML pages wget2 fetched the crawl stored
# with status 200, and the first few it lacks.
set -euo pipefail

build=${1:-build/release}
port=${2:-8653}
docs=$(realpath "${DOCS:-/usr/share/doc/openjdk-17-jre-headless/api}")
start=${START:-index.html}
ns=docsite-ns
dev=$(realpath "$build/veldcrawl-dev")
pin=()
[[ -n "${CPUS:-}" ]] && pin=(taskset -c "$CPUS")

[[ -x "$dev" ]] || { echo "no veldcrawl-dev in $build" >&2; exit 2; }
[[ -f "$docs/$start" ]] || { echo "no $docs/$start (apt-get install openjdk-17-doc, or DOCS=DIR)" >&2; exit 2; }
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

# The namespace has its loopback device and nothing else.
if ! ip netns list | grep -qw "$ns"; then
  ip netns add "$ns"
  made_ns=1
fi
ip -n "$ns" link set lo up
in_ns=(ip netns exec "$ns")

mkdir -p "$scratch/nginx/logs" "$scratch/root" "$scratch/wget"
cat >"$scratch/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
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

invoke() { "${in_ns[@]}" "$dev" invoke --root "$scratch/root" "$@"; }
settings='{"maxUrlLimit": 100000, "respectRobotsTxt": false, "useSitemap": false, "crawlScope": "hostWithWww",
  "urlParameterPolicy": "keepAll", "canonicalizedUrlPolicy": "crawlAll",
  "collectSeo": true, "collectTechnical": true, "collectLinks": true, "collectContent": true,
  "collectResources": true, "collectStructuredData": true, "collectImages": true, "collectAccessibility": true,
  "collectSecurity": true, "collectInternational": true, "collectSocial": true, "renderMode": "htmlOnly",
  "crawlDepth": 50, "requestDelayMs": 0, "concurrency": 20, "retryDelayMs": 0, "userAgent": "VeldcrawlBench/1.0"}'
project=$(invoke create_project "{\"input\": {\"name\": \"Docs\", \"startUrl\": \"$origin/$start\", \"tags\": [],
  \"settings\": $settings}}" | python3 -c "import json, sys; print(json.load(sys.stdin)['project']['id'])")

# The crawl, its resident memory sampled every 0.5 s.
started=$(now)
"${in_ns[@]}" "${pin[@]}" "$dev" invoke --root "$scratch/root" --wait start_crawl "{\"projectId\": \"$project\"}" \
  >"$scratch/start.json" &
crawl_pid=$!
: >"$scratch/rss"
while kill -0 "$crawl_pid" 2>/dev/null; do
  # ip netns exec and taskset exec the crawl in place: the pid is the crawl's own.
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$crawl_pid/status" 2>/dev/null || true)
  # The kernel's own high-water mark of the resident memory, which no sample misses.
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$crawl_pid/status" 2>/dev/null || true)
  [[ -n "$hwm" ]] && echo "$hwm" >"$scratch/hwm"
  # Its processor time so far (user and system, in clock ticks): on a busy machine the seconds
  # of the crawl grow with the load, its processor time much less.
  ticks=$(awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$crawl_pid/stat" 2>/dev/null || true)
  [[ -n "$rss" && -n "$ticks" ]] && echo "$EPOCHREALTIME $rss $ticks" >>"$scratch/rss"
  sleep 0.5
done
wait "$crawl_pid"
crawl_seconds=$(python3 -c "print(f'{$(now) - $started:.1f}')")

python3 - "$scratch" "$crawl_seconds" "$wget_seconds" "$wget_pages" "$(getconf CLK_TCK)" <<'EOF'
import glob, re, sqlite3, sys, urllib.parse
scratch, crawl_seconds, wget_seconds, wget_pages = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
ticks_per_second = float(sys.argv[5])
db = sqlite3.connect(glob.glob(scratch + "/root/Data/Database/*.sqlite")[0])
scan_id, status = db.execute("SELECT id, status FROM scans ORDER BY created_at DESC LIMIT 1").fetchone()
def one(sql):
    return db.execute(sql, (scan_id,)).fetchone()[0]
urls = one("SELECT COUNT(*) FROM urls WHERE scan_id = ?")
ok = one("SELECT COUNT(*) FROM urls WHERE scan_id = ? AND status_code = 200")
links = one("SELECT COUNT(*) FROM links WHERE scan_id = ?")
issues = one("SELECT COUNT(*) FROM issues WHERE scan_id = ?")
samples = [tuple(map(float, line.split())) for line in open(scratch + "/rss") if line.strip()]
cpu_seconds = samples[-1][2] / ticks_per_second if samples else 0.0
samples = [(t - samples[0][0], r) for t, r, _ in samples] if samples else []
peak_at, peak = max(samples, key=lambda s: s[1]) if samples else (0.0, 0.0)
checkpoints = []
checkpoint_ms = 0
for line in open(glob.glob(scratch + "/root/Logs/crawl.log")[0], errors="replace"):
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
wanted = [line.rstrip("\n") for line in open(scratch + "/wget_pages") if line.strip()]
lacking = [page for page in wanted if page not in stored]
print(f"pages wget2 found that the crawl stored: {len(wanted) - len(lacking)} of {len(wanted)}"
      + (f"; lacking, the first: {', '.join(lacking[:5])}" if lacking else ""))
high_water = int(open(scratch + "/hwm").read()) if glob.glob(scratch + "/hwm") else 0
print(f"crawl: {crawl_seconds:.1f} s, peak RSS {high_water / 1024:.0f} MB (the kernel's high-water mark); "
      f"of the samples every 0.5 s, {peak / 1024:.0f} MB at {peak_at:.1f} s, "
      f"processor time {cpu_seconds:.1f} s (user and system, to the last sample)")
print(f"live analyses at crawled = {', '.join(checkpoints) or 'none'}")
print(f"live analyses took {checkpoint_ms / 1000:.1f} s, {100 * checkpoint_ms / 1000 / crawl_seconds:.1f}% of the crawl "
      "(on their own thread: the fetching goes on meanwhile)")
print(f"crawl / wget2: {crawl_seconds / float(wget_seconds):.1f}x")
print("RSS every 5 s (s MB): " + "  ".join(f"{t:.0f} {r / 1024:.0f}" for t, r in samples[::10]))
EOF

# The write floor: the scan's rows written again by SQLite alone, into a database the program made
# (its schema), holding a copy of the project and of the scan row under another id.
if [[ -n "${FLOOR:-}" ]]; then
  floor_bin=$(realpath "$build/bench/write_floor")
  [[ -x "$floor_bin" ]] || { echo "no bench/write_floor in $build" >&2; exit 2; }
  "$dev" invoke --root "$scratch/floor" list_projects '{"query": {}}' >/dev/null
  source_db=$(ls "$scratch"/root/Data/Database/*.sqlite)
  floor_db=$(ls "$scratch"/floor/Data/Database/*.sqlite)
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
