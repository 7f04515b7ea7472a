#!/usr/bin/env bash
# Opening the database from the developer CLI: a fresh open builds the schema, and a second process
# on the same folder is refused while the first holds it.
#   open_database_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
root=$(mktemp -d)
holder=
cleanup() {
  [[ -n "$holder" ]] && kill "$holder" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

out=$("$dev" open-database --root "$root/app") || fail "first open exited $?"
[[ "$out" == *'"tableCount":'* && "$out" == *'"triggerCount":18'* && "$out" == *'"journalMode":"wal"'* ]] ||
  fail "unexpected summary: $out"
[[ -f "$root/app/Data/Database/marrowfield.sqlite" ]] || fail "the database file was not created"
mode=$(stat -c %a "$root/app/Data/Database/marrowfield.sqlite")
[[ "$mode" == 600 ]] || fail "database file mode $mode, want 600"

# Reopening gives the same summary.
again=$("$dev" open-database --root "$root/app") || fail "second open exited $?"
[[ "$again" == "$out" ]] || fail "reopen changed the summary: $again"

# Hold the folder open in one process, then try a second.
"$dev" open-database --root "$root/app" --hold-seconds 600 >"$root/holder.out" 2>&1 &
holder=$!
for _ in $(seq 1 1200); do
  [[ -s "$root/holder.out" ]] && break
  sleep 0.1
done
[[ -s "$root/holder.out" ]] || fail "the holding process did not open the database"
err=$("$dev" open-database --root "$root/app" 2>&1 >/dev/null)
status=$?
[[ $status -eq 1 && "$err" == *"Another copy of Veldcrawl is already using the database"* ]] ||
  fail "second process: exit $status, stderr: $err"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=
"$dev" open-database --root "$root/app" >/dev/null || fail "open after the holder ended exited $?"

expect_usage() {
  local text=$1
  shift
  local err status
  err=$("$dev" "$@" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 2 && "$err" == *"$text"* ]] || fail "usage $*: exit $status, stderr: $err"
}
expect_usage "open-database needs --root DIR" open-database
expect_usage "bad --hold-seconds x" open-database --root "$root/app" --hold-seconds x

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
