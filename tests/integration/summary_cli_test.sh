#!/usr/bin/env bash
# The scan summary and the issue list end to end through veldcrawl-dev invoke (permission set,
# guard, dispatcher and a real database): rows written with the sqlite3 shell, the newer scan
# analysed, both commands answered. Without sqlite3 the test is skipped.
#   summary_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

source "$(dirname "${BASH_SOURCE[0]}")/one_page_scan.sh"
write_one_page_scan "$dev" "$root/app" running crawling
"$dev" analyze-scan --root "$root/app" s1 >/dev/null || fail "analyze-scan exited $?"

python3 - "$dev" "$root/app" <<'PY' || failures=$((failures + 1))
import json, subprocess, sys
dev, root = sys.argv[1], sys.argv[2]
failed = []
def invoke(command, args):
    run = subprocess.run([dev, "invoke", "--root", root, command, json.dumps(args)], capture_output=True, text=True)
    return (True, json.loads(run.stdout)) if run.returncode == 0 else (False, run.stderr.strip())
def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)[:400]))
    if not ok: failed.append(name)

ok, summary = invoke("get_scan_summary", {"projectId": "p1"})
check("summary answers", ok and isinstance(summary, dict), summary)
if ok and isinstance(summary, dict):
    check("summary has 24 keys", len(summary) == 24, list(summary))
    check("the scan was analysed", summary["analysed"] is True, summary["analysed"])
    check("every page read", summary["unreadPages"] == [], summary["unreadPages"])
    check("summary counts the issues", summary["issueCounts"]["total"] == 4, summary["issueCounts"])
    check("404 page in the distribution", summary["statusDistribution"] == [{"status": "404", "count": 1}],
          summary["statusDistribution"])
    check("no previous scan", summary["scanComparison"] is None and summary["scanTrend"] is None)
ok, none = invoke("get_scan_summary", {"projectId": "nope"})
check("unknown project gives null", ok and none is None, none)
ok, err = invoke("get_scan_summary", {})
check("missing projectId refused", not ok and "projectId" in err, err)

ok, page = invoke("list_issues", {"query": {"scanId": "s1"}})
check("list answers", ok and page.get("total") == 4 and page.get("limit") == 25 and page.get("offset") == 0, page)
if ok:
    check("items have 23 keys", all(len(item) == 23 for item in page["items"]), page["items"][:1])
    scores = [item["priorityScore"] for item in page["items"]]
    check("by priority descending", scores == sorted(scores, reverse=True), scores)
ok, err = invoke("list_issues", {"query": {}})
check("missing scanId refused", not ok and "scanId" in err, err)
sys.exit(1 if failed else 0)
PY

((failures == 0)) && echo "summary CLI: all checks passed"
exit $((failures > 0))
