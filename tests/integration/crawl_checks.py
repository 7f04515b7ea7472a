"""What the crawl scripts share: the check lines, crawl settings for the fixture site and the
veldcrawl-dev invoke call."""
import json
import subprocess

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


def dev_invoke(dev, root, command, args, wait=False):
    """(True, reply) or (False, error text) of one veldcrawl-dev invoke process."""
    argv = [dev, "invoke", "--root", root] + (["--wait"] if wait else []) + [command, json.dumps(args)]
    run = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    if run.returncode == 0:
        return True, json.loads(run.stdout)
    return False, run.stderr.strip()
