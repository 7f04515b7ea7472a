"""What the crawl scripts share: the check lines, crawl settings for the fixture site, the
veldcrawl-dev invoke call and the loopback host's command call."""
import contextlib
import http.client
import json
import os
import re
import sqlite3
import subprocess
import time

failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)[:600]))
    if not ok:
        failures.append(name)


def settings(urls):
    return {
        "maxUrlLimit": 500, "respectRobotsTxt": False, "useSitemap": False, "crawlScope": "hostWithWww",
        "crawlUrlList": urls, "collectSeo": True, "collectTechnical": True, "collectLinks": True,
        "collectContent": True, "collectResources": False, "collectStructuredData": True, "collectImages": True,
        "collectAccessibility": True, "collectSecurity": True, "collectInternational": True, "collectSocial": True,
        "renderMode": "detectOnly", "crawlDepth": 5, "requestDelayMs": 0, "concurrency": 2,
        "retryDelayMs": 0, "userAgent": "VeldcrawlBot/1.0"}


def release_pages(folder):
    """Lets the forty-page site of WORK-FOLDER `folder` answer its held pages (/p10 on)."""
    open(os.path.join(folder, "release"), "w").close()


def hold_pages(folder):
    """Holds the forty-page site's pages from /p10 on again, for the requests from now on."""
    try:
        os.remove(os.path.join(folder, "release"))
    except FileNotFoundError:
        pass


def wait_for_text(path, texts, seconds=120):
    """Whether the file at `path` comes to hold one of `texts` within `seconds` (a hang guard)."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with open(path) as file:
                held = file.read()
                if any(text in held for text in texts):
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.02)
    return False


def dev_invoke(dev, root, command, args, wait=False):
    """(True, reply) or (False, error text) of one veldcrawl-dev invoke process."""
    argv = [dev, "invoke", "--root", root] + (["--wait"] if wait else []) + [command, json.dumps(args)]
    run = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    if run.returncode == 0:
        return True, json.loads(run.stdout)
    return False, run.stderr.strip()


def loopback_ipc(serving):
    """The command call of the loopback host that printed `serving` (its one line), as the main
    window: ipc(command, args) gives (True, reply) or (False, error text)."""
    m = re.match(r"serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$", serving)
    host_port, token = int(m.group(1)), m.group(2)

    def ipc(command, args):
        c = http.client.HTTPConnection("127.0.0.1", host_port, timeout=60)
        c.request("POST", "/ipc/" + command, body=json.dumps(args),
                  headers={"Authorization": "Bearer " + token, "Content-Type": "application/json",
                           "X-Veldcrawl-Window": "main"})
        answer = json.loads(c.getresponse().read())
        return ("ok" in answer), answer.get("ok", answer.get("error"))

    return ipc


@contextlib.contextmanager
def routes_site(site_server, work, routes):
    """The fixture site serving `routes` (written to WORK/site.json) while the block runs: its port."""
    site = os.path.join(work, "site.json")
    with open(site, "w") as file:
        json.dump({"routes": routes}, file)
    server = subprocess.Popen([site_server, "--site", site], stdout=subprocess.PIPE, text=True)
    try:
        yield int(server.stdout.readline().split()[1])
    finally:
        server.terminate()
        server.wait()


class RestartableSite:
    """The fixture site for a test that changes it between crawls: `serve(routes)` writes `routes`
    to WORK/site.json and starts the server, on the port it served before once it has one (so that
    the crawl's project keeps its start URL); `port` is that port. `stop()` ends the server."""

    def __init__(self, site_server, work):
        self.site_server, self.work = site_server, work
        self.server, self.port = None, None

    def serve(self, routes):
        self.stop()
        site = os.path.join(self.work, "site.json")
        with open(site, "w") as file:
            json.dump({"routes": routes}, file)
        argv = [self.site_server, "--site", site] + (["--port", str(self.port)] if self.port else [])
        self.server = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        line = self.server.stdout.readline()
        if not line.startswith("listening "):
            raise RuntimeError("the site server did not start: " + line)
        self.port = int(line.split()[1])
        return self.port

    def stop(self):
        if self.server:
            self.server.terminate()
            self.server.wait()
            self.server = None


def crawl_url_list(dev, root, name, origin, urls):
    """A project named `name` that crawls `urls` from ORIGIN/, crawled to its end: the scan id and
    a connection to the database (rows by name), or None for both when either step failed."""
    ok, created = dev_invoke(dev, root, "create_project", {"input": {
        "name": name, "startUrl": origin + "/", "tags": [], "settings": settings(urls)}})
    check("create project", ok, created)
    if not ok:
        return None, None
    ok, reply = dev_invoke(dev, root, "start_crawl", {"projectId": created["project"]["id"]}, wait=True)
    check("crawl ran", ok, reply)
    if not ok:
        return None, None
    db = sqlite3.connect(os.path.join(root, "Data/Database/marrowfield.sqlite"), timeout=30)
    db.row_factory = sqlite3.Row
    return reply["scanId"], db

