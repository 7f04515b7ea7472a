#!/usr/bin/env bash
# The issue workflow commands end to end through veldcrawl-dev invoke (permission set, guard,
# dispatcher and a real database): groups, details, duplicate pages, a status, a note and a bulk
# change with their policies, and the two policy commands. Without sqlite3 the test is skipped.
#   issues_cli_test.sh PATH-TO-veldcrawl-dev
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
write_one_page_scan "$dev" "$root/app" completed idle
sqlite3 "$db" <<'SQL' || fail "could not write the issues"
UPDATE urls SET title = 'Gone', title_key = 'gone' WHERE id = 'u1';
INSERT INTO urls (id, scan_id, url, normalized_url, status_code, title, title_key, created_at, updated_at)
  VALUES ('u2', 's1', 'https://site.localhost/also', 'https://site.localhost/also', 200, 'Gone', 'gone', 'x', 'x');
INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, created_at)
  VALUES ('i1', 's1', 'u1', 'duplicate_title', 'warning', 'Duplicate title', 'd', 'r', 'x'),
         ('i2', 's1', 'u2', 'duplicate_title', 'warning', 'Duplicate title', 'd', 'r', 'x'),
         ('i3', 's1', NULL, 'robots_txt_blocked_urls', 'critical', 'Blocked', 'd', 'r', 'x');
SQL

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

ok, groups = invoke("list_issue_groups", {"scanId": "s1"})
check("groups", ok and [(g["title"], g["count"], g["affectedUrlCount"]) for g in groups]
      == [("Blocked", 1, 1), ("Duplicate title", 2, 2)], groups)
ok, details = invoke("get_issue_details", {"issueId": "i3"})
check("details of a scan-level issue", ok and [f["value"] for f in details["urlFields"]]
      == ["—", "No", "—", "0", "0", "—"] and details["relatedResources"] == [], details)
ok, pages = invoke("list_duplicate_content_pages", {"issueId": "i1"})
check("duplicate pages", ok and [(p["urlId"], p["isCurrentIssueUrl"]) for p in pages]
      == [("u2", False), ("u1", True)], pages)
ok, text = invoke("list_duplicate_content_pages", {"issueId": "i3"})
check("not a duplicate group", not ok and text == "Issue is not a duplicate group issue.", text)
ok, record = invoke("update_issue_status", {"input": {"issueId": "i1", "issueStatus": " ignored\n"}})
check("status", ok and record["issueStatus"] == "ignored" and len(record) == 23, record)
ok, record = invoke("update_issue_note", {"input": ["i1", "  Checked  "]})
check("note", ok and record["issueNote"] == "Checked", record)
ok, text = invoke("update_issue_note", {"input": {"issueId": "i1", "issueNote": None}})
check("null note refused", not ok and text.startswith("invalid args `input` for command `update_issue_note`"), text)
ok, text = invoke("update_issue_status", {"input": {"issueId": " i1", "issueStatus": "open"}})
check("id not trimmed", not ok and text == "Issue not found", text)
ok, count = invoke("bulk_update_issue_status", {"input": {"issueIds": ["i2", " i3 ", "", "i2"], "issueStatus": "falsePositive"}})
check("bulk", ok and count == 2, count)
ok, text = invoke("bulk_update_issue_status", {"input": {"issueIds": ["x"] * 1001, "issueStatus": "open"}})
check("bulk limit", not ok and text == "Bulk issue status update is limited to 1000 issues.", text)
ok, policies = invoke("list_issue_triage_policies", {"query": {"projectId": "p1"}})
check("policies", ok and sorted((p["normalizedUrl"], p["issueStatus"], p["issueNote"]) for p in policies) == [
    ("__scan__", "false_positive", None), ("https://site.localhost/also", "false_positive", None),
    ("https://site.localhost/gone", "ignored", "Checked")], policies)
scan_policy = next(p for p in policies if p["normalizedUrl"] == "__scan__") if ok else {"id": ""}
ok, policy = invoke("update_issue_triage_policy", {"input": {"policyId": scan_policy["id"], "enabled": False}})
check("switch off", ok and policy["enabled"] is False and policy["updatedAt"] > scan_policy["updatedAt"], policy)
ok, listed = invoke("list_issue_triage_policies", {"query": ["p1", None]})
check("disabled left out", ok and len(listed) == 2, listed)
ok, listed = invoke("list_issue_triage_policies", {"query": {"projectId": "p1", "includeDisabled": True}})
check("disabled last", ok and len(listed) == 3 and listed[-1]["id"] == scan_policy["id"], listed)
ok, text = invoke("update_issue_triage_policy", {"input": {"policyId": "nothing", "enabled": True}})
check("unknown policy", not ok and text == "Issue triage policy not found", text)
sys.exit(1 if failed else 0)
PY

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all issue workflow checks passed"
