#!/usr/bin/env bash
# The parse time of the page shapes that once crashed the parser or held it for a minute: each
# markup construct that changes how the rest of the page is tokenized (an SVG or MathML title or
# style, which are markup there; an xmp or style start tag that the select mode ignores; an
# apostrophe in an unquoted attribute value; an abrupt empty comment), followed once by a tag of
# 100,000 attributes and once by 100,000 nested div elements; the two pages with an attribute name
# that begins with a NUL byte (a page of 4 MiB, and the tag past 300,000 markup items); and the
# page of one link followed by 100,000 nested div elements that the page-source viewer locates
# the link in. Each page is written to a scratch folder and parsed by `veldcrawl-dev parse` in a
# process of its own; the last one is also shown by `veldcrawl-dev invoke --wait get_page_source`,
# served by Python on 127.0.0.1, with the link as its target (the command locates it in a
# `veldcrawl-parse` helper, as the viewer does). One line a page: its name, its bytes and the
# seconds of the run, with the exit status or the missing answer when the run did not give one.
#
#   bench/hostile_shapes.sh [BUILD_DIR]      (build/release; it needs veldcrawl-dev, and
#                                             veldcrawl-parse beside it for get_page_source)
#   TIMEOUT=S bench/hostile_shapes.sh ...    each run ends after S seconds (300)
#
# Target: each page under 5 s. Loopback only.
set -euo pipefail

build=${1:-build/release}
program=$(realpath "$build/veldcrawl-dev")
[[ -x "$program" ]] || { echo "no veldcrawl-dev in $build" >&2; exit 2; }

scratch=$(mktemp -d /tmp/hostile-shapes-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch" "$program" "${TIMEOUT:-300}" <<'PY'
import functools, http.server, json, os, subprocess, sys, threading, time

scratch, program, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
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
source_page = "<p>intro</p>\n<a href=/x>x" + "<div>" * 100000
pages.append(("page-source-deep", source_page))

def timed(argv):
    started = time.monotonic()
    try:
        run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return time.monotonic() - started, None, f"timed out after {limit:.0f} s"
    seconds = time.monotonic() - started
    if run.returncode != 0:
        return seconds, None, f"exit {run.returncode}: {run.stderr.strip()[:200]}"
    return seconds, run.stdout, ""

source_name = "get_page_source page-source-deep"
width = max(len(name) for name, _ in [*pages, (source_name, "")]) + 2
for name, text in pages:
    path = os.path.join(site, name + ".html")
    data = text.encode()
    with open(path, "wb") as f:
        f.write(data)
    seconds, out, problem = timed([program, "parse", "--base", "https://site.example/", path])
    if out is not None:
        record = json.loads(out)
        if not record["links"]:
            problem = "no link in the record"
    print(f"{name:<{width}}{len(data):>10,} bytes {seconds:8.2f} s{'  ' + problem if problem else ''}", flush=True)

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
threading.Thread(target=httpd.serve_forever, daemon=True).start()
origin = f"http://127.0.0.1:{httpd.server_address[1]}"
root = os.path.join(scratch, "root")
os.makedirs(root)
arguments = {"url": f"{origin}/page-source-deep.html", "target": {"targetUrl": f"{origin}/x", "missingAnchor": False}}
seconds, out, problem = timed([program, "invoke", "--root", root, "--wait", "get_page_source", json.dumps(arguments)])
if out is not None:
    reply = json.loads(out)
    if reply.get("targetSourceLine") != 2:
        problem = f"the link is not located (targetSourceLine {reply.get('targetSourceLine')})"
print(f"{source_name:<{width}}{len(source_page):>10,} bytes {seconds:8.2f} s{'  ' + problem if problem else ''}")
httpd.shutdown()
PY
