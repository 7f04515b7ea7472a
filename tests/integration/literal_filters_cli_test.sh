#!/usr/bin/env bash
# Folder filters and searches match their text literally, end to end through veldcrawl-dev invoke:
# a scan whose addresses hold LIKE's wildcards (percent-encoded folders, an underscore, an encoded
# "%"), each beside the folder a wildcard would also take, listed by the URL table, the URL
# segments, the linking pages and the linking sections. Without sqlite3 the test is skipped.
#   literal_filters_cli_test.sh PATH-TO-veldcrawl-dev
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
rows=""
n=1
for path in /%D0%B0/one /%D0%B0/two /%D0%B1%D0%B0/one /my_blog/post /myXblog/post /50%25off/deal /50-25off/deal; do
  n=$((n + 1))
  rows+="('u$n', 's1', 'https://site.localhost$path', 'https://site.localhost$path', 200, 'text/html',"
  rows+=" '2026-01-01T00:00:0$n+00:00', '2026-01-01T00:00:0$n+00:00'),"
done
sqlite3 "$db" <<SQL || fail "could not write the rows"
UPDATE scans SET finished_at = '2026-01-01T01:00:00+00:00' WHERE id = 's1';
INSERT INTO urls (id, scan_id, url, normalized_url, status_code, content_type, created_at, updated_at) VALUES
  ${rows%,};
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
site = "https://site.localhost"
a = ["/%D0%B0/one", "/%D0%B0/two"]
percent = a + ["/%D0%B1%D0%B0/one", "/50%25off/deal"]

def listed(command, query):
    ok, page = invoke(command, {"query": query})
    return [i["url"][len(site):] for i in page["items"]] if ok else page
def table(**query):
    return listed("list_scan_urls", {"scanId": "s1", "sortBy": "url", "limit": 1000, **query})
def linking(**query):
    return listed("list_internal_linking_pages", {"projectId": "p1", "scanId": "s1", **query})
for name, view, query, expected in [
    ("URL table: prefix of an encoded folder", table, {"urlPrefix": "/%D0%B0/"}, a),
    ("URL table: prefix with an underscore", table, {"urlPrefix": "/my_blog/"}, ["/my_blog/post"]),
    ("URL table: prefix with a percent sign", table, {"urlPrefix": "/50%25off/"}, ["/50%25off/deal"]),
    ("URL table: absolute prefix", table, {"urlPrefix": site + "/my_blog/"}, ["/my_blog/post"]),
    ("URL table: structure node of an encoded folder", table, {"structureNodeKey": "/%D0%B0/"}, a),
    ("URL table: structure node with an underscore", table, {"structureNodeKey": "my_blog"}, ["/my_blog/post"]),
    ("URL table: search for an underscore", table, {"search": "_"}, ["/my_blog/post"]),
    ("URL table: search for a percent sign", table, {"search": "%"}, percent),
    # The structure rows the linking views read were built by the structure filters above.
    ("linking pages: an encoded folder", linking, {"nodeKey": "/%D0%B0/"}, a),
    ("linking pages: a folder with an underscore", linking, {"nodeKey": "my_blog"}, ["/my_blog/post"]),
    ("linking pages: a search for an underscore", linking, {"search": "_"}, ["/my_blog/post"]),
    ("linking pages: a search for a percent sign", linking, {"search": "%"}, percent),
]:
    found = view(**query)
    check(name, found == expected, found)

ok, segments = invoke("list_url_segments", {"projectId": "p1"})
check("segments answer", ok and len(segments) == 7, segments)
if ok:
    for segment in segments:
        if segment["urlPrefix"] is None: continue
        found = table(urlPrefix=segment["urlPrefix"])
        check("segment " + segment["segment"] + " lists its own pages",
              isinstance(found, list) and len(found) == segment["totalUrls"] and
              all((p + "/").startswith(segment["segment"]) for p in found), found)

keys = ["/%D0%B0/", "/my_blog/", "/50%25off/", "/%/"]
ok, sections = invoke("list_internal_linking_sections", {"query": {"projectId": "p1", "scanId": "s1", "nodeKeys": keys}})
check("linking sections: each folder's own pages",
      ok and [s["eligiblePages"] for s in sections] == [2, 1, 1, 0], sections)
sys.exit(1 if failed else 0)
PY

((failures == 0)) && echo "Literal filters CLI: all checks passed"
exit $((failures > 0))
