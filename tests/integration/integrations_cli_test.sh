#!/usr/bin/env bash
# The integration commands end to end through veldcrawl-dev invoke (permission set, guard,
# dispatcher and a real database): a save normalised and read back, a URL with a password refused,
# a decoding refusal, a summary, a disconnect twice, and no credential in the database files.
#   integrations_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

/usr/bin/python3 - "$dev" "$work/app" <<'PY'
import json, pathlib, subprocess, sys

dev, root = sys.argv[1], sys.argv[2]
failures = []

def invoke(command, args):
    run = subprocess.run([dev, "invoke", "--root", root, command, json.dumps(args)],
                         capture_output=True, text=True)
    if run.returncode == 0:
        return True, json.loads(run.stdout)
    return False, run.stderr.strip()

def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)[:600]))
    if not ok:
        failures.append(name)

settings = {
    "maxUrlLimit": 10, "respectRobotsTxt": True, "useSitemap": False, "crawlFromSitemapOnly": False,
    "crawlScope": "hostWithWww", "includePatterns": [], "excludePatterns": [], "crawlUrlList": [],
    "customHeaders": [], "cookieHeader": "", "authProfile": {"kind": "none"},
    "urlParameterPolicy": "keepAll", "urlParameterNames": [], "canonicalizedUrlPolicy": "crawlAll",
    "collectSeo": True, "collectTechnical": True, "collectLinks": True, "collectContent": True,
    "collectResources": True, "collectStructuredData": True, "collectImages": True,
    "collectAccessibility": True, "collectSecurity": True, "collectInternational": True,
    "collectSocial": True, "renderMode": "detectOnly", "crawlDepth": 2, "requestDelayMs": 0,
    "perHostDelayMs": 0, "retryAttempts": 0, "retryDelayMs": 500, "crawlBudgetUrlLimit": 0,
    "crawlBudgetTimeSeconds": 0, "concurrency": 1, "userAgent": "VeldcrawlBot/1.0",
}
ok, created = invoke("create_project", {"input": {"name": "Shop", "startUrl": "https://shop.test/", "tags": [],
                                                  "settings": settings}})
check("create project", ok, created)
if not ok:
    sys.exit(1)
pid = created["project"]["id"]

ok, saved = invoke("save_google_search_console_connection",
                   {"input": {"projectId": pid, "siteUrl": " HTTPS://EXAMPLE.COM ", "accessToken": "secret-token"}})
check("search console save normalised, not connected",
      ok and (saved["siteUrl"], saved["authStatus"], saved["verificationStatus"], saved["lastSyncAt"], saved["lastError"])
      == ("https://example.com/", "not_connected", "pending", None, None), saved)
ok, read = invoke("get_google_search_console_connection", {"projectId": pid})
check("search console read back", ok and read == saved, read)

ok, message = invoke("save_pagespeed_lighthouse_connection",
                     {"input": {"projectId": pid, "targetUrl": "https://user:secret@example.com/"}})
check("password in the target URL refused",
      (ok, message) == (False, "PageSpeed target URL must not include a user name or password."), message)
ok, message = invoke("save_crux_core_web_vitals_connection",
                     {"input": {"projectId": pid, "target": "https://example.com", "collectionPeriodDays": 28.0}})
check("period with a decimal point refused by decoding",
      not ok and message.startswith("invalid args `input` for command `save_crux_core_web_vitals_connection`: "),
      message)
ok, crux = invoke("save_crux_core_web_vitals_connection",
                  {"input": {"projectId": pid, "target": "https://user:secret@Example.COM:8443/p?q", "apiKey": "secret-key"}})
check("crux origin keeps the port and drops the rest", ok and crux["target"] == "https://example.com:8443"
      and crux["collectionPeriodDays"] == 28, crux)

ok, analytics = invoke("get_google_analytics_connection", {"projectId": "no-such-project"})
check("analytics read of an unknown project is null", ok and analytics is None, analytics)
ok, summary = invoke("get_google_search_console_summary", {"projectId": pid})
check("summary needs sign-in", ok and summary["syncStatus"] == "needs_auth" and summary["connection"] == saved
      and summary["metrics"]["urlCount"] == 0, summary)

answers = [invoke("disconnect_crux_core_web_vitals", {"projectId": pid}) for _ in range(2)]
check("disconnect true then false", answers == [(True, True), (True, False)], answers)

db_dir = pathlib.Path(root) / "Data" / "Database"
found = [f.name for f in db_dir.iterdir() if f.is_file() and b"secret" in f.read_bytes()]
check("database files hold no credential", not found, found)

ok, deleted = invoke("delete_project", {"projectId": pid})
ok2, after = invoke("get_google_search_console_connection", {"projectId": pid})
check("connection goes with its project", (ok, deleted, ok2, after) == (True, True, True, None), (deleted, after))

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
PY
