#!/usr/bin/env bash
# The project commands end to end through veldcrawl-dev invoke (permission set, guard, dispatcher and
# a real database): create, read, update with a kept secret, list, archive, back up, clean up and
# delete, and no secret in the database files or the backup.
#   projects_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

python3 - "$dev" "$work/app" <<'PY'
import json, os, pathlib, sqlite3, subprocess, sys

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

def settings(**changes):
    base = {
        "maxUrlLimit": 500, "respectRobotsTxt": True, "useSitemap": False, "crawlFromSitemapOnly": False,
        "crawlScope": "hostWithWww", "includePatterns": [], "excludePatterns": [], "crawlUrlList": [],
        "customHeaders": [{"name": "X-Api-Key", "value": "header-secret-7141"}],
        "cookieHeader": "session=cookie-secret-5512",
        "authProfile": {"kind": "basic", "username": "ann", "password": "password-secret-9931"},
        "urlParameterPolicy": "keepAll", "urlParameterNames": [], "canonicalizedUrlPolicy": "crawlAll",
        "collectSeo": True, "collectTechnical": True, "collectLinks": True, "collectContent": True,
        "collectResources": True, "collectStructuredData": True, "collectImages": True,
        "collectAccessibility": True, "collectSecurity": True, "collectInternational": True,
        "collectSocial": True, "renderMode": "detectOnly", "crawlDepth": 5, "requestDelayMs": 0,
        "perHostDelayMs": 0, "retryAttempts": 0, "retryDelayMs": 500, "crawlBudgetUrlLimit": 0,
        "crawlBudgetTimeSeconds": 0, "concurrency": 4, "userAgent": " VeldcrawlBot/1.0 ",
    }
    base.update(changes)
    return base

secrets = ["header-secret-7141", "cookie-secret-5512", "password-secret-9931", "token-secret-6620"]

ok, created = invoke("create_project", {"input": {"name": " Shop ", "startUrl": " HTTPS://EXAMPLE.COM ",
                                                  "tags": ["b", "a", "b"], "settings": settings()}})
check("create answers", ok, created)
if not ok:
    sys.exit(1)
project = created["project"]
check("create name, domain, tags", (project["name"], project["domain"], project["tags"]) == ("Shop", "example.com", ["a", "b"]), project)
check("create keeps the typed start URL", project["startUrl"] == "HTTPS://EXAMPLE.COM", project["startUrl"])
profile = created["settings"]["authProfile"]
check("reply has the flag but no password", profile == {"kind": "basic", "username": "ann", "hasPassword": True, "hasBearerToken": False}, profile)
check("reply returns cookie and header values to the form",
      created["settings"]["cookieHeader"] == "session=cookie-secret-5512"
      and created["settings"]["customHeaders"] == [{"name": "X-Api-Key", "value": "header-secret-7141"}], created["settings"])
check("user agent stored trimmed", created["settings"]["userAgent"] == "VeldcrawlBot/1.0", created["settings"]["userAgent"])
pid = project["id"]

ok, message = invoke("create_project", {"input": {"name": "Shop", "startUrl": "https://example.com", "tags": [],
                                                  "settings": settings(maxUrlLimit=0)}})
check("max URL limit message", (ok, message) == (False, "Max URL limit must be between 1 and 100000."), message)
ok, message = invoke("create_project", {"input": {"name": "Shop", "startUrl": "https://example.com", "tags": [],
                                                  "settings": settings(customHeaders=[{"name": "X Y", "value": "1"}])}})
check("header token message", (ok, message) == (False, "Custom header names must be valid HTTP header tokens."), message)
# A user name or password in the start URL would be stored, answered and sent in the clear.
credentials_message = "Start URL must not include a user name or password. Set them in the auth profile instead."
for start_url in ["http://user:pass-secret-3307@example.com/", " https://user@example.com ", "https://:pass-secret-3307@example.com/"]:
    ok, message = invoke("create_project", {"input": {"name": "Shop", "startUrl": start_url, "tags": [],
                                                      "settings": settings()}})
    check("create refuses user info in " + start_url.strip(), (ok, message) == (False, credentials_message), message)
ok, message = invoke("create_project", {"input": {"name": "Shop", "startUrl": "https://example.com", "tags": []}})
check("missing settings refused by decoding", not ok and message.startswith("invalid args `input` for command `create_project`"), message)

# A blank password on update keeps the stored one; a bearer token is protected as well.
ok, updated = invoke("update_project_settings", {"projectId": pid, "settings": settings(
    authProfile={"kind": "basic", "username": "ann", "password": ""}, maxUrlLimit=900)})
check("update keeps the stored password", ok and updated["settings"]["authProfile"]["hasPassword"] and updated["settings"]["maxUrlLimit"] == 900, updated)
ok, second = invoke("create_project", {"input": {"name": "Blog", "startUrl": "https://blog.example/", "tags": ["c"],
                                                 "settings": settings(authProfile={"kind": "bearer", "bearerToken": "token-secret-6620"})}})
check("bearer project", ok and second["settings"]["authProfile"]["hasBearerToken"], second)

ok, got = invoke("get_project", {"projectId": pid})
check("get_project", ok and got["project"]["id"] == pid and got["settings"]["maxUrlLimit"] == 900, got)
ok, message = invoke("get_project", {"projectId": " " + pid})
check("get_project does not trim the id", (ok, message) == (False, "Project not found"), message)

ok, listing = invoke("list_projects", {"query": {}})
check("list newest first", ok and [p["name"] for p in listing["items"]] == ["Blog", "Shop"] and listing["total"] == 2
      and listing["tags"] == ["a", "b", "c"], listing)
ok, listing = invoke("list_projects", {"query": {"search": "SHO", "sortBy": "name", "sortDirection": "ASC"}})
check("list search", ok and [p["name"] for p in listing["items"]] == ["Shop"], listing)

ok, scan_config = invoke("update_project_scan_config", {"projectId": pid, "startUrl": " https://Example.com:443/new ",
                                                         "settings": settings(authProfile={"kind": "basic", "username": "ann"}),
                                                         "name": None})
check("scan config keeps the name and sets the URL", ok and scan_config["project"]["name"] == "Shop"
      and scan_config["project"]["startUrl"] == "https://Example.com:443/new", scan_config)

ok, message = invoke("update_project_scan_config", {"projectId": pid, "startUrl": "https://ann:pass-secret-3307@example.com/",
                                                     "settings": settings(authProfile={"kind": "basic", "username": "ann"}),
                                                     "name": None})
check("scan config refuses user info", (ok, message) == (False, credentials_message), message)
ok, got = invoke("get_project", {"projectId": pid})
check("refused start URL not stored", ok and got["project"]["startUrl"] == "https://Example.com:443/new", got)

# The URL list refuses user information as the start URL does, on create and on update.
list_message = "CSV URL list must not include a user name or password. Set them in the auth profile instead."
for entry in ["http://user:pass-secret-3307@example.com/", "https://example.com/a\nhttps://user@example.com/b",
              "https://:pass-secret-3307@example.com/"]:
    ok, message = invoke("create_project", {"input": {"name": "Shop", "startUrl": "https://example.com", "tags": [],
                                                      "settings": settings(crawlUrlList=[entry])}})
    check("create refuses user info in the URL list: " + entry, (ok, message) == (False, list_message), message)
    ok, message = invoke("update_project_settings", {"projectId": pid, "settings": settings(crawlUrlList=[entry])})
    check("update refuses user info in the URL list: " + entry, (ok, message) == (False, list_message), message)

# A list stored before that refusal: its entries lose the user information at the next open, an
# entry that then repeats an earlier one goes, and the rest of the list stays as it was.
stored_list = ["https://example.com/a", "http://user:pass-secret-3307@example.com/b?x=1", "https://example.com/@team",
               "http://example.com/b?x=1", "https://ann@example.com/c"]
with sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite") as connection:
    connection.execute("UPDATE crawl_settings SET crawl_url_list = ? WHERE project_id = ?", (json.dumps(stored_list), pid))
connection.close()
ok, got = invoke("get_project", {"projectId": pid})
check("stored URL list answered without user info", ok and got["settings"]["crawlUrlList"] ==
      ["https://example.com/a", "http://example.com/b?x=1", "https://example.com/@team", "https://example.com/c"],
      got["settings"]["crawlUrlList"] if ok else got)
with sqlite3.connect(f"{root}/Data/Database/marrowfield.sqlite") as connection:
    kept = connection.execute("SELECT crawl_url_list FROM crawl_settings WHERE project_id = ?", (pid,)).fetchone()[0]
connection.close()
check("stored URL list rewritten", "@example.com" not in kept and "pass-secret-3307" not in kept, kept)

ok, backup = invoke("export_project_backup", {"projectId": pid})
check("backup answers", ok and backup["resources"] == ["projectBackup"] and backup["format"] == "json", backup)
if ok:
    path = pathlib.Path(backup["filePath"])
    text = path.read_text(encoding="utf-8")
    document = json.loads(text)
    rows = sum(len(t["rows"]) for t in document["tables"])
    check("backup file in Reports/Backups", path.parent == pathlib.Path(root).resolve() / "Reports" / "Backups"
          and path.name.startswith("project-backup-shop-"), path)
    check("backup rowCount", backup["rowCount"] == rows and rows >= 4, (backup["rowCount"], rows))
    check("backup holds no secret", not any(s in text for s in secrets), [s for s in secrets if s in text])
    check("backup holds no URL list password", "pass-secret-3307" not in text and "@example.com" not in text)

# No secret reaches the database files in the clear (WAL included).
db_dir = pathlib.Path(root) / "Data" / "Database"
found = [(f.name, s) for f in db_dir.iterdir() if f.is_file() for s in secrets if s.encode() in f.read_bytes()]
check("database files hold no plaintext secret", not found, found)

ok, first = invoke("archive_project", {"projectId": pid})
ok2, again = invoke("archive_project", {"projectId": pid})
check("archive twice", (ok, first, ok2, again) == (True, True, True, False), (first, again))
ok, listing = invoke("list_projects", {"query": {"status": "archived"}})
check("archived list", ok and [p["id"] for p in listing["items"]] == [pid], listing)

ok, cleanup = invoke("run_database_cleanup", {})
check("clean-up keeps a fresh archive", ok and cleanup == {"affectedProjects": 0, "archivedScansDeleted": 0, "vacuumed": False}, cleanup)
ok, cleanup = invoke("run_database_cleanup", {"retentionDays": 0})
check("clean-up with 0 days", ok and cleanup == {"affectedProjects": 1, "archivedScansDeleted": 0, "vacuumed": True}, cleanup)
ok, message = invoke("run_database_cleanup", {"retentionDays": "30"})
check("clean-up refuses a text", not ok and "retentionDays" in message, message)

ok, deleted = invoke("delete_project", {"projectId": second["project"]["id"]})
ok2, gone = invoke("delete_project", {"projectId": second["project"]["id"]})
check("delete then false", (ok, deleted, ok2, gone) == (True, True, True, False), (deleted, gone))
ok, listing = invoke("list_projects", {"query": {}})
check("nothing left", ok and listing == {"items": [], "total": 0, "tags": []}, listing)

sys.exit(1 if failures else 0)
PY
