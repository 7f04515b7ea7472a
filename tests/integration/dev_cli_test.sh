#!/usr/bin/env bash
# The developer CLI's invoke subcommand: argument checking, and answers through the permission set,
# the guard and the dispatcher.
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

# A command answered through the dispatcher on a fresh root: no preset is stored yet.
presets=$("$dev" invoke --root "$root/app" list_export_presets '{}' 2>/dev/null)
if [[ "$presets" != "[]" ]]; then
  echo "FAIL list-presets: answered '$presets', want []"
  failures=$((failures + 1))
else
  echo "ok   list-presets"
fi
expect missing-argument 1 "invalid args \`query\` for command \`list_projects\`" -- \
  invoke --root "$root/app" list_projects '{}'
expect splash-window 1 "Application commands are restricted to the main window." -- \
  invoke --root "$root/app" --label splashscreen list_projects '{}'
expect upper-case 1 "Command \`STOP_CRAWL\` was not found." -- invoke --root "$root/app" STOP_CRAWL '{}'
expect trailing-blank 1 "Command \`stop_crawl \` was not found." -- invoke --root "$root/app" 'stop_crawl ' '{}'
expect opener-scope 1 "The link opener refuses this URL" -- \
  invoke --root "$root/app" plugin:opener\|open_url '{"url":"file:///etc/passwd"}'
expect help 0 "" -- --help
for folder in Data/Database Reports/Exports Reports/Backups Cache Logs; do
  [[ -d "$root/app/$folder" ]] || { echo "FAIL invoke did not create $folder"; failures=$((failures + 1)); }
done
[[ -f "$root/app/Data/Database/marrowfield.sqlite" ]] || { echo "FAIL invoke did not open the database"; failures=$((failures + 1)); }
expect no-root 2 "invoke needs --root DIR" -- invoke list_projects '{}'
expect bad-json 2 "the arguments are not valid JSON: trailing comma at line 1 column 8" -- \
  invoke --root "$root/app" list_projects '{"a":1,}'
# Arguments are read as the hosts read them: a key given twice, at the top or inside a record, refuses
# the call before the command runs, so no export file is written.
expect repeated-key 1 "invalid arguments for command \`list_projects\`: duplicate field \`query\`" -- \
  invoke --root "$root/app" list_projects '{"query":{},"query":{}}'
expect repeated-option 1 \
  "invalid arguments for command \`export_internal_linking_pages_with_options\`: duplicate field \`format\`" -- \
  invoke --root "$root/app" export_internal_linking_pages_with_options \
  '{"query":{"projectId":"p"},"options":{"format":"csv","format":"xlsx"}}'
if [[ -n "$(ls -A "$root/app/Reports/Exports")" ]]; then
  echo "FAIL a refused export wrote a file"
  failures=$((failures + 1))
fi
expect not-object 2 "the arguments must be one JSON object" -- invoke --root "$root/app" list_projects '[]'
expect missing-json 2 "invoke needs COMMAND and one JSON object" -- invoke --root "$root/app" list_projects
expect unknown-option 2 "unknown option --bogus" -- invoke --bogus --root "$root/app" x '{}'
expect unknown-subcommand 2 "unknown subcommand frobnicate" -- frobnicate

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
