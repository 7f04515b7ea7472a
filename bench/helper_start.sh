#!/usr/bin/env bash
# The cost of one parse helper: how long a helper takes from its start to its hello (the first
# frame it sends), and its resident size and its private dirty memory (what no other process
# shares with it: the libraries' relocated data, its heap) once it waits for its first request.
# The program is started as its own parse pool starts it (`--parse-helper --parent-pid PID`, its
# standard input and output on one socket), RUNS times (20) one after the other; prints the
# minimum, median and maximum of each figure. A build of the time of the separate helper program
# is measured with LEGACY=1 and that program (`--parent-pid PID` alone).
#
#   bench/helper_start.sh [PROGRAM]          (build/release/veldcrawl)
#   LEGACY=1 bench/helper_start.sh OLD-BUILD/veldcrawl-parse
set -euo pipefail
program=$(realpath "${1:-build/release/veldcrawl}")
[[ -x "$program" ]] || { echo "no program $program" >&2; exit 2; }
python3 - "$program" "${RUNS:-20}" "${LEGACY:-0}" <<'PY'
import os, socket, statistics, struct, subprocess, sys, time

program, runs, legacy = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"

def kib(pid, name, path):
    with open(f"/proc/{pid}/{path}") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0

starts, rss, private = [], [], []
for _ in range(runs):
    ours, theirs = socket.socketpair()
    args = [program] + ([] if legacy else ["--parse-helper"]) + ["--parent-pid", str(os.getpid())]
    began = time.perf_counter()
    child = subprocess.Popen(args, stdin=theirs, stdout=theirs, close_fds=True)
    theirs.close()
    header = b""
    while len(header) < 4:
        part = ours.recv(4 - len(header))
        if not part:
            sys.exit(f"the helper ended before its hello (status {child.wait()})")
        header += part
    length = struct.unpack("<I", header)[0]
    got = 0
    while got < length:
        got += len(ours.recv(length - got))
    starts.append((time.perf_counter() - began) * 1000)
    rss.append(kib(child.pid, "VmRSS", "status"))
    private.append(kib(child.pid, "Private_Dirty", "smaps_rollup"))
    ours.shutdown(socket.SHUT_WR)
    child.wait()
    ours.close()

def line(name, values, unit, scale=1.0):
    values = sorted(v * scale for v in values)
    print(f"{name:<28} min {values[0]:8.1f}  median {statistics.median(values):8.1f}  max {values[-1]:8.1f} {unit}")

print(f"{program} ({runs} starts)")
line("start to hello", starts, "ms")
line("resident size, waiting", rss, "MiB", 1 / 1024)
line("private dirty, waiting", private, "MiB", 1 / 1024)
PY
