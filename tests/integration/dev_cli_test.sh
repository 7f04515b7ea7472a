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
# The help names every subcommand the CLI runs.
help_text=$("$dev" --help 2>&1)
for subcommand in invoke decode url robots sitemap parse open-database export-table crawl-scan render \
  rebuild-link-graph rebuild-structure analyze-scan seed-scan report check-logo; do
  if ! grep -q "^  $subcommand " <<<"$help_text"; then
    echo "FAIL help does not name $subcommand"
    failures=$((failures + 1))
  fi
done
for folder in Data/Database Reports/Exports Reports/Backups Cache Logs; do
  [[ -d "$root/app/$folder" ]] || { echo "FAIL invoke did not create $folder"; failures=$((failures + 1)); }
done
[[ -f "$root/app/Data/Database/marrowfield.sqlite" ]] || { echo "FAIL invoke did not open the database"; failures=$((failures + 1)); }
expect no-root 2 "invoke needs --root DIR" -- invoke list_projects '{}'
expect bad-json 2 "the arguments are not valid JSON: trailing comma at line 1 column 8" -- \
  invoke --root "$root/app" list_projects '{"a":1,}'
# Arguments are read as the hosts read them: a key given twice, at the top or inside a record, keeps
# its last value.
for args in '{"query":{"scanId":"none","limit":1},"query":{"scanId":"none","limit":2}}' \
  '{"query":{"scanId":"none","limit":1,"limit":2}}'; do
  answer=$("$dev" invoke --root "$root/app" list_scan_urls "$args" 2>&1)
  if [[ "$answer" != '{"items":[],"total":0,"limit":2,"offset":0}' ]]; then
    echo "FAIL repeated-key $args: $answer"
    failures=$((failures + 1))
  else
    echo "ok   repeated-key $args"
  fi
done
# A text the program stored itself still refuses a repeated key: a saved preset whose request
# repeats its project makes the preset list fail, naming the key and where it stands.
if command -v sqlite3 >/dev/null; then
  "$dev" invoke --root "$root/app" save_export_preset \
    '{"name":"Twice","request":{"projectId":"p1","format":"csv","resources":["urls"]}}' >/dev/null ||
    { echo "FAIL the preset was not saved"; failures=$((failures + 1)); }
  sqlite3 "$root/app/Data/Database/marrowfield.sqlite" \
    "UPDATE export_presets SET request_json = '{\"projectId\":\"p1\",\"format\":\"csv\",\"resources\":[],\"projectId\":\"p2\"}'"
  expect stored-repeated-key 1 "duplicate field \`projectId\` at line 1 column 49" -- \
    invoke --root "$root/app" list_export_presets '{}'
else
  echo "skip stored-repeated-key: sqlite3 is not installed"
fi
expect not-object 2 "the arguments must be one JSON object" -- invoke --root "$root/app" list_projects '[]'
expect missing-json 2 "invoke needs COMMAND and one JSON object" -- invoke --root "$root/app" list_projects
expect unknown-option 2 "unknown option --bogus" -- invoke --bogus --root "$root/app" x '{}'
expect unknown-subcommand 2 "unknown subcommand frobnicate" -- frobnicate

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
