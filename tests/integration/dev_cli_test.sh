#!/usr/bin/env bash
# The developer CLI's invoke subcommand: argument checking and the answer for an unknown command.
#   dev_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

# expect NAME EXIT-CODE STDERR-SUBSTRING -- ARGS...
expect() {
  local name=$1 code=$2 text=$3
  shift 4
  local err status
  err=$("$dev" "$@" 2>&1 >/dev/null)
  status=$?
  if [[ $status -ne $code || "$err" != *"$text"* ]]; then
    echo "FAIL $name: exit $status (want $code), stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect unknown-command 1 "unknown command: list_projects" -- invoke --root "$root/app" list_projects '{}'
expect help 0 "" -- --help
[[ -d "$root/app" ]] || { echo "FAIL invoke did not create the root folder"; failures=$((failures + 1)); }
expect no-root 2 "invoke needs --root DIR" -- invoke list_projects '{}'
expect bad-json 2 "the arguments are not valid JSON: trailing comma at line 1 column 8" -- \
  invoke --root "$root/app" list_projects '{"a":1,}'
expect not-object 2 "the arguments must be one JSON object" -- invoke --root "$root/app" list_projects '[]'
expect missing-json 2 "invoke needs COMMAND and one JSON object" -- invoke --root "$root/app" list_projects
expect unknown-option 2 "unknown option --bogus" -- invoke --bogus --root "$root/app" x '{}'
expect unknown-subcommand 2 "unknown subcommand frobnicate" -- frobnicate

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
