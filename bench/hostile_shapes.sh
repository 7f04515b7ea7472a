#!/usr/bin/env bash
# The parse of the page shapes that once crashed the parser or held it for a minute: each markup
# construct that changes how the rest of the page is tokenized (an SVG or MathML title or style,
# which are markup there; an xmp or style start tag that the select mode ignores; an apostrophe in
# an unquoted attribute value; an abrupt empty comment), followed once by a tag of 100,000
# attributes and once by 100,000 nested div elements; the two pages with an attribute name that
# begins with a NUL byte (a page of 4 MiB, and the tag past 300,000 markup items); a page of
# 50,000,000 bytes of formatting elements nested by the million (`<b><i><u><s>x`, a shape no real
# page has); and the page of one link followed by 100,000 nested div elements that the page-source
# viewer locates the link in. Each page is written to a scratch folder and sent to a parse helper
# process of its own (`parse_bench --helper`, as the crawl parses pages): one line a page with its
# bytes, the helper's CPU time and peak resident memory (VmHWM) beside the limits of a page of its
# size (CPU time 10 s + 1 s a MiB, resident memory 1 GiB + 16 bytes a byte) and the fraction of
# each, or the failure, or the missing link. The last page is also shown by `veldcrawl-dev invoke
# --wait get_page_source`, served by Python on 127.0.0.1, with the link as its target (the command
# locates it in a parse helper, `veldcrawl-parse` in the process list): its seconds, and the CPU
# time and peak resident memory of the command and the helper it started.
#
#   bench/hostile_shapes.sh [BUILD_DIR]      (build/release; it needs bench/parse_bench and
#                                             veldcrawl-dev, each its own parse helper)
#   TIMEOUT=S bench/hostile_shapes.sh ...    each run ends after S seconds (300)
#
# Target: each page within a third of its limits but the formatting elements nested by the
# million, whose figures are reported. Loopback only.
set -euo pipefail

build=${1:-build/release}
program=$(realpath "$build/veldcrawl-dev")
[[ -x "$program" ]] || { echo "no veldcrawl-dev in $build" >&2; exit 2; }
bench=$(realpath "$build/bench/parse_bench")
[[ -x "$bench" ]] || { echo "no bench/parse_bench in $build" >&2; exit 2; }

scratch=$(mktemp -d /tmp/hostile-shapes-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch" "$program" "${TIMEOUT:-300}" "$bench" <<'PY'
import functools, http.server, json, os, re, subprocess, sys, threading, time

scratch, program, limit, bench = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
site = os.path.join(scratch, "site")
os.makedirs(site)

head = "<!DOCTYPE html><html><head><title>Shapes</title></head><body>"
followers = {
    "attributes": "<div" + "".join(f" a{i}=x" for i in range(100000)) + ">",
    "nested": "<div>" * 100000,
}
# name, construct, what ends it (the select mode ignores every tag until its end tag)
shapes = [
    ("svg-title", "<svg><title>", ""),
    ("svg-style", "<svg><style>", ""),
    ("math-title", "<math><title>", ""),
    ("math-style", "<math><style>", ""),
    ("select-xmp", "<select><xmp>", "</select>"),
    ("select-style", "<select><style>", "</select>"),
    ("unquoted-apostrophe", "<img src=/i.png alt=don't>", ""),
    ("abrupt-comment", "<!-->", ""),
]
pages = []
for name, construct, close in shapes:
    for kind, follower in followers.items():
        pages.append((f"{name}+{kind}", head + construct + follower + "<h1>Inside</h1><a href=/inside>inside</a>" +
                      close + "<h2>After</h2><a href=/after>after</a>"))
filler = "lorem ipsum dolor\n"
pages.append(("nul-attribute-4mib", "<!DOCTYPE html><html \0=\"\"><head><title>Large</title></head><body><p>" +
              filler * ((4 << 20) // len(filler) + 1) + "</p><h1>After</h1><a href=/after>after</a>"))
pages.append(("nul-attribute-past-300000-items", "<!DOCTYPE html><html><head><title>Items</title></head><body>" +
              "<i></i>" * 300000 + "\n<html \0=\"\"><h1>After</h1><a href=/after>after</a>"))
formatting = "<b><i><u><s>x"
formatting_head = "<!DOCTYPE html><html><head><title>Formatting</title></head><body>"
pages.append(("formatting-nested-50mb", formatting_head + formatting * ((50000000 - len(formatting_head)) // len(formatting)) +
              "<a href=/after>after</a>"))
source_page = "<p>intro</p>\n<a href=/x>x" + "<div>" * 100000
pages.append(("page-source-deep", source_page))

source_name = "get_page_source page-source-deep"
width = max(len(name) for name, _ in [*pages, (source_name, "")]) + 2
print(f"{'page':<{width}}{'bytes':>12} {'CPU s':>7} {'limit':>6} {'of it':>6} {'peak MiB':>9} {'limit':>6} {'of it':>6}")
for name, text in pages:
    path = os.path.join(site, name + ".html")
    data = text.encode()
    with open(path, "wb") as f:
        f.write(data)
    try:
        run = subprocess.run([bench, "--helper", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=limit)
        fields = dict(re.findall(r"(\w+)=(\S+)", run.stdout))
        problem = "" if "cpu_s" in fields else f"failed: {fields.get('failed', run.stderr.strip()[:200])}"
        if not problem and fields["links"] == "0":
            problem = "no link in the record"
    except subprocess.TimeoutExpired:
        fields, problem = {}, f"timed out after {limit:.0f} s"
    if name != "page-source-deep":
        os.remove(path)
    if "cpu_s" not in fields:
        print(f"{name:<{width}}{len(data):>12,} {problem}", flush=True)
        continue
    cpu, peak = float(fields["cpu_s"]), float(fields["peak_mib"])
    cpu_limit, memory_limit = float(fields["cpu_limit_s"]), float(fields["memory_limit_mib"])
    print(f"{name:<{width}}{len(data):>12,} {cpu:7.2f} {cpu_limit:6.1f} {cpu / cpu_limit:6.1%} "
          f"{peak:9.0f} {memory_limit:6.0f} {peak / memory_limit:6.1%}"
          f"{'  ' + problem if problem else ''}", flush=True)

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
threading.Thread(target=httpd.serve_forever, daemon=True).start()
origin = f"http://127.0.0.1:{httpd.server_address[1]}"
root = os.path.join(scratch, "root")
os.makedirs(root)
arguments = {"url": f"{origin}/page-source-deep.html", "target": {"targetUrl": f"{origin}/x", "missingAnchor": False}}
# The command and the helper it starts: their CPU time and the larger peak, from the kernel's
# account of the command (which reaps its helper) once it ends.
started = time.monotonic()
command = subprocess.Popen([program, "invoke", "--root", root, "--wait", "get_page_source", json.dumps(arguments)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
timer = threading.Timer(limit, command.kill)
timer.start()
out, err = command.stdout.read(), command.stderr.read()
_, status, usage = os.wait4(command.pid, 0)
timer.cancel()
seconds = time.monotonic() - started
command.returncode = os.waitstatus_to_exitcode(status)
problem = "" if command.returncode == 0 else f"exit {command.returncode}: {err.strip()[:200]}"
if not problem:
    reply = json.loads(out)
    if reply.get("targetSourceLine") != 2:
        problem = f"the link is not located (targetSourceLine {reply.get('targetSourceLine')})"
print(f"{source_name:<{width}}{len(source_page):>12,} {seconds:7.2f} s, the command and its helper "
      f"{usage.ru_utime + usage.ru_stime:.2f} s of CPU, peak {usage.ru_maxrss / 1024:.0f} MiB"
      f"{'  ' + problem if problem else ''}")
httpd.shutdown()
PY
