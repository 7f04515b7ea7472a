#!/usr/bin/env bash
# The desktop host on a virtual X display: the splash window first, the hand-over to the main
# window five seconds after the splash page has loaded, the bridge's answers in both windows, the
# F5 reload of the key filter, and a clean exit when the windows close.
#
# Usage: desktop_host_test.sh PATH_TO_VELDCRAWL [SCREENSHOT_FOLDER]
# Exit code 77 (skipped) when Xvfb or xdotool is not installed. With a screenshot folder (and xwd
# installed) the main window showing the projects page is saved there as desktop-projects.png.
set -u

exe=${1:?usage: desktop_host_test.sh PATH_TO_VELDCRAWL [SCREENSHOT_FOLDER]}
shots=${2:-}
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The application root is the executable's folder, so the program runs from a fresh folder.
root="$work/root"
mkdir -p "$root"
ln "$exe" "$root/veldcrawl" 2>/dev/null || cp "$exe" "$root/veldcrawl"

# Xvfb picks a free display itself and writes its number to the given descriptor.
screen_w=1600
screen_h=1000
Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1200); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$work/display" ]]; then
  echo "FAIL: Xvfb did not start"
  cat "$work/xvfb.log"
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# WebKit's web process sandbox needs unprivileged user namespaces; without them (some containers)
# it cannot start, so the test turns the sandbox off there, and only there.
if ! unshare -Ur true >/dev/null 2>&1; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

out="$work/probe.txt"
VELDCRAWL_SHELL_PROBE=1 "$root/veldcrawl" >"$out" 2>"$work/stderr.txt" &
app_pid=$!

# Waits until a line matching the extended regex $1 appears (at most $2 seconds).
wait_for_line() {
  local pattern=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    grep -Eq "$pattern" "$out" && return 0
    kill -0 "$app_pid" 2>/dev/null || { grep -Eq "$pattern" "$out"; return; }
    sleep 0.1
  done
  return 1
}
# The milliseconds of the first line "$1 <ms>".
millis_of() {
  awk -v prefix="$1" 'index($0, prefix " ") == 1 { print $NF; exit }' "$out"
}
visible_windows() {
  xdotool search --onlyvisible --name '^Veldcrawl$' 2>/dev/null
}

# How many named windows are visible, once two readings a tenth of a second apart agree: a busy
# window system answers a search while it is still mapping windows (or with none at all).
settled_window_count() {
  local last=-1 now=0
  for _ in $(seq 1200); do
    now=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | wc -l)
    ((now > 0 && now == last)) && break
    last=$now
    sleep 0.1
  done
  echo "$now"
}

if ! wait_for_line '^loaded splashscreen [0-9]+$' 60; then
  fail "the splash page did not finish loading"
fi

# While the splash is up: one visible window, 560 x 360 and centred; the main window stays hidden.
splash_windows=$(visible_windows)
if [[ $(wc -w <<<"$splash_windows") -ne 1 ]]; then
  fail "expected exactly the splash window to be visible, found: '$splash_windows'"
elif ! grep -q '^mapped main' "$out"; then
  geometry=$(xdotool getwindowgeometry --shell "$splash_windows")
  eval "$geometry"
  [[ "$WIDTH" == 560 && "$HEIGHT" == 360 ]] || fail "splash window is ${WIDTH}x${HEIGHT}, expected 560x360"
  [[ "$X" == $(((screen_w - 560) / 2)) && "$Y" == $(((screen_h - 360) / 2)) ]] ||
    fail "splash window at $X,$Y is not centred"
fi

wait_for_line '^mapped main [0-9]+$' 120 || fail "the main window was never shown"
wait_for_line '^probe main ' 120 || fail "no probe answer from the main window"
wait_for_line '^probe splashscreen ' 120 || fail "no probe answer from the splash window"

first_mapped=$(grep -m1 '^mapped ' "$out" | cut -d' ' -f2)
[[ "$first_mapped" == splashscreen ]] || fail "the first window mapped is '$first_mapped', expected splashscreen"

splash_loaded=$(millis_of "loaded splashscreen")
main_mapped=$(millis_of "mapped main")
if [[ -n "$splash_loaded" && -n "$main_mapped" ]]; then
  delay=$((main_mapped - splash_loaded))
  # Five seconds by a timer of whole seconds; a busy machine maps the window later still.
  ((delay >= 4500 && delay <= 30000)) ||
    fail "main window shown ${delay} ms after the splash page loaded, expected 4500-30000"
fi

expected_splash="probe splashscreen error Application commands are restricted to the main window."
grep -qxF "$expected_splash" "$out" || fail "splash probe: $(grep -m1 '^probe splashscreen' "$out")"
grep -qxF 'probe main ok {"items":[],"total":0,"tags":[]}' "$out" || fail "main probe: $(grep -m1 '^probe main' "$out")"

# After the hand-over: the splash window is gone, the main window is visible, 1280 x 820, focused.
# The window system carries out the hand-over on its own time: wait for one visible window with
# the focus.
for _ in $(seq 1200); do
  main_windows=$(visible_windows)
  if [[ $(wc -w <<<"$main_windows") -eq 1 ]]; then
    focused=$(xdotool getwindowfocus 2>/dev/null || xdotool getactivewindow 2>/dev/null)
    [[ "$focused" == "$main_windows" ]] && break
  fi
  sleep 0.1
done
main_windows=$(visible_windows)
if [[ $(wc -w <<<"$main_windows") -ne 1 ]]; then
  fail "expected exactly the main window to be visible, found: '$main_windows'"
else
  eval "$(xdotool getwindowgeometry --shell "$main_windows")"
  [[ "$WIDTH" == 1280 && "$HEIGHT" == 820 ]] || fail "main window is ${WIDTH}x${HEIGHT}, expected 1280x820"
  focused=$(xdotool getwindowfocus 2>/dev/null || xdotool getactivewindow 2>/dev/null)
  [[ "$focused" == "$main_windows" ]] || fail "focused window '$focused' is not the main window '$main_windows'"

  # A right click opens no context menu (a menu would be a new visible window).
  windows_before=$(settled_window_count)
  xdotool mousemove --window "$main_windows" 300 300 click 3
  # A menu would open at once and stay until the Escape below.
  sleep 1.5
  windows_after=$(settled_window_count)
  ((windows_after <= windows_before)) ||
    fail "a right click opened a context menu ($windows_before visible windows before, $windows_after after)"
  xdotool key --clearmodifiers Escape

  # Plain F5 reloads the interface (the key filter's one action); the reload finishes a new load.
  loads_before=$(grep -c '^loaded main ' "$out")
  xdotool key --clearmodifiers F5
  for _ in $(seq 1200); do
    (($(grep -c '^loaded main ' "$out") > loads_before)) && break
    sleep 0.1
  done
  (($(grep -c '^loaded main ' "$out") > loads_before)) || fail "F5 did not reload the main window"

  # The projects page in the main window, for the screenshot set.
  if [[ -n "$shots" ]] && command -v xwd >/dev/null 2>&1; then
    mkdir -p "$shots"
    sleep 2
    if ! xwd -silent -id "$main_windows" -out "$work/main.xwd" ||
      ! python3 "$(dirname "$0")/xwd_to_png.py" "$work/main.xwd" "$shots/desktop-projects.png"; then
      fail "could not save the main window's screenshot"
    fi
  fi

fi

# A termination request closes the windows; once the last window has closed the program ends with
# exit code 0. (Without a window manager there is no close button to press: destroying the X
# window from outside, as xdotool windowclose does, is an X error for the toolkit, not a close.)
kill -TERM "$app_pid"

status=""
for _ in $(seq 1200); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid"
    status=$?
    app_pid=""
    break
  fi
  sleep 0.1
done
if [[ -z "$status" ]]; then
  fail "the program did not end after its last window closed"
elif [[ "$status" != 0 ]]; then
  fail "the program ended with exit code $status, expected 0"
fi

for folder in Data/Database Reports Reports/Exports Reports/Backups Cache Logs Cache/WebView; do
  [[ -d "$root/$folder" ]] || fail "folder $folder is missing"
done

if ((failures > 0)); then
  echo "--- probe output"
  cat "$out"
  echo "--- error output"
  head -50 "$work/stderr.txt"
  exit 1
fi
echo "desktop host: all checks passed"
