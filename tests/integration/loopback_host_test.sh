#!/usr/bin/env bash
# The program itself: start-up folders and their failures, and the loopback host with the real
# embedded interface.
#   loopback_host_test.sh PATH-TO-veldcrawl
set -uo pipefail
program=$1
work=$(mktemp -d)
chmod 755 "$work"
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The application root is the executable's folder: give each case a copy of its own.
install_copy() {
  mkdir -p "$1"
  ln "$program" "$1/veldcrawl" 2>/dev/null || cp "$program" "$1/veldcrawl"
  chmod 755 "$1"
}
no_access="Нет доступа к папке данных Veldcrawl. Установите программу в папку с правом записи текущего пользователя."

# A plain file named Reports: the folders before it exist, start-up ends with 101.
install_copy "$work/file-root"
echo "not a folder" >"$work/file-root/Reports"
err=$(cd "$work/file-root" && timeout 60 ./veldcrawl --serve 2>&1 >/dev/null)
status=$?
[[ $status -eq 101 ]] || fail "file named Reports: exit $status, want 101"
[[ "$err" == *"prepare writable application directories: $no_access"* ]] || fail "file named Reports: stderr $err"
[[ -d "$work/file-root/Data/Database" ]] || fail "Data/Database was not created before Reports"
[[ ! -e "$work/file-root/Cache" ]] || fail "Cache was created after the failing folder"

# A root the user cannot write (checked as an unprivileged user when run as root).
install_copy "$work/locked-root"
chmod 555 "$work/locked-root"
run_locked=("$work/locked-root/veldcrawl" --serve)
if [[ $(id -u) -eq 0 ]]; then
  if command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups test -x "${run_locked[0]}" 2>/dev/null; then
    run_locked=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run_locked[@]}")
  else
    run_locked=()
  fi
fi
if ((${#run_locked[@]})); then
  err=$(ASAN_OPTIONS=detect_leaks=0 timeout 60 "${run_locked[@]}" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 101 ]] || fail "unwritable root: exit $status, want 101 ($err)"
  [[ "$err" == *"$no_access"* ]] || fail "unwritable root: stderr $err"
  [[ -z "$(ls -A "$work/locked-root" | grep -v '^veldcrawl$')" ]] || fail "unwritable root: something was created"
else
  echo "skip unwritable root: cannot run as an unprivileged user here"
fi

# The loopback host, started without a display: it says so and serves. Its opener plays xdg-open
# where no desktop runs.
install_copy "$work/root"
printf '#!/bin/sh\necho "xdg-open: no method available for opening '"'"'$1'"'"'" >&2\nexit 3\n' >"$work/opener.sh"
chmod +x "$work/opener.sh"
(cd "$work/root" && exec env -u DISPLAY -u WAYLAND_DISPLAY VELDCRAWL_OPENER="$work/opener.sh" ./veldcrawl \
  >"$work/out.txt" 2>"$work/err.txt") &
server_pid=$!
for _ in $(seq 1 1200); do
  [[ -s "$work/out.txt" ]] && break
  sleep 0.1
done
line=$(head -n 1 "$work/out.txt")
[[ "$line" =~ ^serving\ http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{64})$ ]] || fail "serving line: '$line' ($(cat "$work/err.txt"))"
grep -q "No display is available; serving the interface on the loopback host instead." "$work/err.txt" ||
  fail "the fallback to the loopback host was not reported"
for folder in Data/Database Reports Reports/Exports Reports/Backups Cache Logs; do
  [[ -d "$work/root/$folder" ]] || fail "folder $folder missing"
done

printf 'url,status\nhttps://site.localhost/,200\n' >"$work/root/Reports/Exports/urls.csv"
printf 'a,b\n' >"$work/root/outside.csv"
ln "$work/root/outside.csv" "$work/root/Reports/Exports/hard-link.csv"
python3 - "$line" "$work/root" <<'PY' || failures=$((failures + 1))
import base64, hashlib, http.client, json, os, re, sys, urllib.parse
m = re.match(r"serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$", sys.argv[1])
root = sys.argv[2]
port, token = int(m.group(1)), m.group(2)
bad = 0

def request(method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    data = r.read()
    return r, data

def check(name, ok, detail=""):
    global bad
    if ok:
        print("ok  ", name)
    else:
        print("FAIL", name, detail)
        bad += 1

auth = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
def ipc(command, label, body="{}", extra=None):
    headers = dict(auth, **{"X-Veldcrawl-Window": label})
    headers.update(extra or {})
    return request("POST", "/ipc/" + command, body, headers)

r, data = ipc("list_projects", "splashscreen")
check("splash window refused", r.status == 200 and json.loads(data) == {"error": "Application commands are restricted to the main window."}, data)
for name, path in (("upper case", "STOP_CRAWL"), ("trailing blank", "stop_crawl%20")):
    r, data = ipc(path, "main")
    check(name + " not found", r.status == 200 and "was not found" in json.loads(data).get("error", ""), data)
r, data = ipc("list_projects", "main", '{"query":{}}')
check("main window reaches the dispatcher", json.loads(data) == {"ok": {"items": [], "total": 0, "tags": []}}, data)
r, data = request("POST", "/ipc/list_projects", "{}", {"X-Veldcrawl-Window": "main"})
check("no token is 401", r.status == 401, r.status)
r, data = ipc("list_projects", "main", extra={"Origin": "http://evil.example"})
check("foreign origin is 403", r.status == 403, r.status)
r, data = ipc("list_projects", "main", extra={"Host": "evil.example:%d" % port})
check("foreign host is 403", r.status == 403, r.status)

for path in ("/", "/no/such/route", "/?window=splashscreen"):
    r, page = request("GET", path)
    policy = r.getheader("Content-Security-Policy") or ""
    check("GET %s is index.html" % path, r.status == 200 and b'<div id="root"></div>' in page, r.status)
    scripts = re.findall(rb'<script[^>]*src="([^"]+)"', page)
    check("GET %s names a script" % path, len(scripts) >= 1)
    for src in scripts:
        r2, js = request("GET", src.decode())
        digest = "'sha256-" + base64.b64encode(hashlib.sha256(js).digest()).decode() + "'"
        check("hash of %s is in the policy" % src.decode(), r2.status == 200 and digest in policy, policy)
    check("no inline script", not re.search(rb"<script(?![^>]*src=)[^>]*>", page))
r, icon = request("GET", "/favicon.svg")
check("the icon is served as SVG", r.status == 200 and r.getheader("Content-Type") == "image/svg+xml")
r, page = request("GET", "/favicon")
check("the icon without .svg is the index page", b'<div id="root"></div>' in page)
r, _ = request("GET", "/?token=" + token)
cookie = r.getheader("Set-Cookie") or ""
check("token visit sets the session cookie", r.status == 303 and "HttpOnly" in cookie and "SameSite=Strict" in cookie, cookie)

# A key given twice in the arguments keeps its last value.
r, data = ipc("list_scan_urls", "main", '{"query":{"scanId":"none","limit":1},"query":{"scanId":"none","limit":2}}')
check("a repeated key keeps its last value", json.loads(data) == {"ok": {"items": [], "total": 0, "limit": 2, "offset": 0}}, data)

# Without a desktop the opener fails, and the commands say why.
exports = root + "/Reports/Exports"
r, data = ipc("open_export_file", "main", json.dumps({"filePath": exports + "/urls.csv"}))
check("open tells why it failed", json.loads(data) == {"error": "The file cannot be opened: xdg-open: no method available for opening '%s/urls.csv'" % exports}, data)
r, data = ipc("reveal_export_file", "main", json.dumps({"filePath": exports + "/urls.csv"}))
check("show in folder tells why it failed", json.loads(data) == {"error": "The folder cannot be shown: xdg-open: no method available for opening '%s'" % exports}, data)

# The browser fetches the file instead, with the token, through the same resolver.
def export_file(path, headers):
    return request("GET", "/export-file?path=" + urllib.parse.quote(path, safe="/"), headers=headers)
r, data = export_file(exports + "/urls.csv", {"Authorization": "Bearer " + token})
check("an export file with the token", r.status == 200 and data == b"url,status\nhttps://site.localhost/,200\n"
      and r.getheader("Content-Type") == "text/csv; charset=utf-8" and r.getheader("X-Content-Type-Options") == "nosniff"
      and r.getheader("Content-Disposition", "").startswith("attachment; "), (r.status, data))
r, data = export_file(exports + "/urls.csv", {"Cookie": cookie.split(";")[0]})
check("an export file with the session cookie", r.status == 200 and data.startswith(b"url,status"), r.status)
r, data = export_file(exports + "/urls.csv", {})
check("an export file without the token is 401", r.status == 401 and b"site.localhost" not in data, r.status)
outside_text = b"export file must be inside the application exports directory"
folder_text = b"export file must be a file, not a folder"
os.makedirs(exports + "/sub.csv", exist_ok=True)
for name, path, text in (("outside Reports", root + "/outside.csv", outside_text),
                         ("a climb out", exports + "/../../outside.csv", outside_text),
                         ("a folder", exports, folder_text),
                         ("a folder named as an export", exports + "/sub.csv", folder_text)):
    r, data = export_file(path, {"Authorization": "Bearer " + token})
    check(name + " is refused", r.status == 404 and data == text, (r.status, data))
r, data = export_file(exports + "/hard-link.csv", {"Authorization": "Bearer " + token})
check("a hard link to a file outside Reports is refused",
      r.status == 404 and data == b"export file must not have another hard link", (r.status, data))
r, data = ipc("open_export_file", "main", json.dumps({"filePath": exports + "/hard-link.csv"}))
check("open refuses the hard link too", json.loads(data) == {"error": "export file must not have another hard link"}, data)
r, data = ipc("save_export_copy", "main", json.dumps({"filePath": exports + "/sub.csv"}))
check("a copy of a folder is refused as a folder", json.loads(data) == {"error": folder_text.decode()}, data)
sys.exit(1 if bad else 0)
PY

kill -TERM "$server_pid"
wait "$server_pid"
status=$?
server_pid=
[[ $status -eq 0 ]] || fail "SIGTERM: exit $status, want 0 ($(cat "$work/err.txt"))"

# A second start finds every folder in place and creates nothing new.
before=$(cd "$work/root" && find . -type d | sort)
(cd "$work/root" && exec ./veldcrawl --serve --port 0 >"$work/out2.txt" 2>"$work/err2.txt") &
server_pid=$!
for _ in $(seq 1 1200); do
  [[ -s "$work/out2.txt" ]] && break
  sleep 0.1
done
[[ -s "$work/out2.txt" ]] || fail "second start did not serve: $(cat "$work/err2.txt")"
kill -TERM "$server_pid"
wait "$server_pid"
server_pid=
after=$(cd "$work/root" && find . -type d | sort)
[[ "$before" == "$after" ]] || fail "second start created folders: $(diff <(echo "$before") <(echo "$after"))"

# Without --port the host listens on its fixed port, so the browser finds its storage again; a
# start right after the last copy was stopped gets the same port and the database.
serve_from() { # ROOT OUT ERR
  (cd "$1" && exec ./veldcrawl --serve >"$2" 2>"$3") &
  server_pid=$!
  for _ in $(seq 1 1200); do
    [[ -s "$2" ]] && break
    sleep 0.1
  done
}
port_of() { sed -n 's#^serving http://127\.0\.0\.1:\([0-9]*\)/.*#\1#p' "$1" | head -n 1; }
serve_from "$work/root" "$work/fixed1.txt" "$work/fixed1.err"
first_port=$(port_of "$work/fixed1.txt")
if [[ "$first_port" != 47615 ]]; then
  grep -q "Port 47615 is in use; serving on port $first_port instead." "$work/fixed1.err" ||
    fail "a taken default port was not reported: $(cat "$work/fixed1.err")"
  echo "skip the relaunch on the fixed port: another program holds 47615 here"
  kill -TERM "$server_pid"
  wait "$server_pid"
  server_pid=
else
  first_pid=$server_pid
  # Another copy while the first serves: a free port, and a notice that says so.
  install_copy "$work/other"
  serve_from "$work/other" "$work/other.txt" "$work/other.err"
  other_port=$(port_of "$work/other.txt")
  [[ -n "$other_port" && "$other_port" != 47615 ]] || fail "second copy: port '$other_port' ($(cat "$work/other.err"))"
  grep -q "Port 47615 is in use; serving on port $other_port instead." "$work/other.err" ||
    fail "second copy: no notice ($(cat "$work/other.err"))"
  kill -TERM "$server_pid"
  wait "$server_pid"
  # Stopped and started again at once, before the first has finished exiting.
  kill -TERM "$first_pid"
  serve_from "$work/root" "$work/fixed2.txt" "$work/fixed2.err"
  wait "$first_pid"
  [[ "$(port_of "$work/fixed2.txt")" == 47615 ]] ||
    fail "relaunch: '$(head -n 1 "$work/fixed2.txt")' ($(cat "$work/fixed2.err"))"
  kill -TERM "$server_pid"
  wait "$server_pid"
  server_pid=
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
