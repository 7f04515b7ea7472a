#!/usr/bin/env bash
# veldcrawl-dev render against the fixture site program: a page that sets its title by script and
# logs a console error renders with its HTML length and that error, leaving no profile folder;
# without any browser the command fails with the crawl's no-browser text; without a URL it prints
# its usage. Skipped (77) where no chromium is installed.
#   render_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
command -v chromium >/dev/null || { echo "skipped: no chromium on PATH"; exit 77; }
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cat >"$work/site.json" <<'JSON'
{"routes": [
  {"host": "site.localhost", "target": "/", "body": "<html><head><title>Before</title></head><body><p>x</p><script>document.title = 'After'; console.error('boom', 42);</script></body></html>"},
  {"host": "site.localhost", "target": "/favicon.ico", "bodyBase64": "AAEC/w==", "contentType": "image/x-icon"}
]}
JSON
coproc SERVER { exec "$site_server" --site "$work/site.json" --log "$work/requests.jsonl"; }
server_pid=$SERVER_PID
read -r -t 120 ready <&"${SERVER[0]}" || { echo "FAIL site server did not start"; exit 1; }
port=${ready#listening }
url="http://site.localhost:$port/"

# A private temporary folder: the browser's profile folder goes there and must be gone afterwards.
mkdir "$work/tmp"
# A browser that starts slowly on a loaded machine can miss one of the session's time limits (the
# target list's 2-second receive time-out fails with the system's "Resource temporarily
# unavailable"), so a failed run is tried again, up to five runs; each failure's text is shown.
for attempt in 1 2 3 4 5; do
  out=$(TMPDIR="$work/tmp" "$dev" render "$url" 2>"$work/err")
  status=$?
  [[ $status -eq 0 ]] && break
  echo "render attempt $attempt failed ($status): $(cat "$work/err")"
  sleep 1
done
check "render succeeds" "$status" "0"
length=$(sed -n 's/^html_length=//p' <<<"$out")
check "rendered HTML length" "$([[ ${length:-0} -gt 100 ]] && echo positive || echo "${length:-none}")" "positive"
check "one JavaScript error" "$out" "js_errors=1"
check "the console error" "$out" "console.error: boom 42"
check "render time" "$out" "render_time_ms="
check "profile folder removed" "$(ls "$work/tmp" | grep -c marrowfield-render- || true)" "0"

no_browser=$(env -u MARROWFIELD_CHROME -u CHROME_PATH -u EDGE_PATH PATH= "$dev" render "$url" 2>&1)
status=$?
check "no browser fails" "$status" "1"
check "no browser text" "$no_browser" \
  "No supported Chromium browser was found. Install Chrome, Chromium, or Microsoft Edge."

usage=$("$dev" render 2>&1)
status=$?
check "usage exit code" "$status" "2"
check "usage text" "$usage" "usage: veldcrawl-dev render [--user-agent UA] URL"

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed"; exit 1; }
