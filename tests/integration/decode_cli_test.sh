#!/usr/bin/env bash
# The developer CLI's decode subcommand: records decode with defaults filled in, errors go to
# stderr with exit code 1, usage errors exit 2.
#   decode_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
failures=0

# expect NAME EXIT-CODE STDOUT-SUBSTRING STDERR-SUBSTRING -- ARGS...
expect() {
  local name=$1 code=$2 out_text=$3 err_text=$4
  shift 5
  local out err status
  err=$({ out=$("$dev" "$@"); } 2>&1)
  status=$?
  out=$("$dev" "$@" 2>/dev/null)
  if [[ $status -ne $code || "$out" != *"$out_text"* || "$err" != *"$err_text"* ]]; then
    echo "FAIL $name: exit $status (want $code), stdout: $out, stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect list 0 "CrawlSettingsInput" "" -- decode --list
expect bearer 0 '{"kind":"bearer","username":"","password":"","bearerToken":"","hasPassword":false,"hasBearerToken":false}' "" -- \
  decode AuthProfileInput '["bearer"]'
expect missing-kind 1 "" 'missing field `kind`' -- decode AuthProfileInput '{}'
expect settings-empty 1 "" "maxUrlLimit" -- decode CrawlSettingsInput '{}'
expect format-case 1 "" 'unknown variant `CSV`, expected one of `csv`, `xlsx`, `html`, `pdf`, `json`' -- \
  decode ExportRequest '{"projectId":"p","format":"CSV"}'
expect stored-duplicate 1 "" 'duplicate field `kind` at line 1 column' -- \
  decode AuthProfileInput '{"kind":"none","kind":"basic"}' --channel stored
expect unknown-record 2 "" "unknown record Nope" -- decode Nope '{}'
expect bad-channel 2 "" "unknown channel wire" -- decode AuthProfileInput '{}' --channel wire
expect no-json 2 "" "decode needs RECORD and one JSON text" -- decode AuthProfileInput

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
