#!/usr/bin/env bash
# Every view of a page's bytes decoded as the crawl decodes them, end to end through veldcrawl-dev:
# a windows-1251 forum page declared by its meta element, a KOI8-R page declared by its
# Content-Type alone, a Shift_JIS page, a windows-1251 page whose meta charset follows 1,200 bytes
# of script in its head (past the prescan's 1024), and one whose meta gives a charset in content
# without http-equiv and then a charset attribute (the standard's prescan takes the attribute).
# Pages that name no encoding at all, a windows-1251 Russian one, a Shift_JIS Japanese one and an
# ISO-8859-1 English one, are read in the encoding detected from their bytes, and a UTF-8 one as
# UTF-8: each stores what its twin that names its encoding stores (title, H1, words, text hash).
# Short pages that name none read as browsers read them: Spanish and Italian titles in
# windows-1252 (which a byte-statistics detector takes for ISO-8859-10 and -13), and pages whose
# few bytes say too little, read in the encoding of the language their Content-Language (a
# Shift_JIS and an EUC-JP page served as "ja") or their html lang (a Big5 page marked "zh-TW")
# names. The crawl stores their own text; get_page_source shows the same text, says which encoding it used
# and why, and locates the member link on its line; veldcrawl-dev parse of the same bytes, with
# --content-type for the header and --content-language for the Content-Language, reads them as
# the crawl did.
#   page_encodings_cli_test.sh PATH-TO-veldcrawl-dev PATH-TO-veldcrawl-site-server
set -uo pipefail
dev=$1
site_server=$2
source "$(dirname "${BASH_SOURCE[0]}")/site_server.sh"
begin_scratch_work

PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" python3 - "$dev" "$work" "$site_server" <<'PY'
import base64, json, os, subprocess, sys, urllib.parse
from crawl_checks import check, crawl_url_list, dev_invoke, failures, routes_site

dev, work, site_server = sys.argv[1], sys.argv[2], sys.argv[3]
root = os.path.join(work, "app")

# Each language's title, heading, paragraph and the slug of its member link.
russian = ("Профиль участника olga", "Сообщения участника", "Последний визит вчера, город Самара.", "/участник/olga")
japanese = ("会員のプロフィール olga", "最近の投稿", "最後の訪問は昨日、大阪市からでした。", "/会員/olga")
russian_faq = ("Часто задаваемые вопросы olga", "Как зарегистрироваться на форуме",
               "Нажмите кнопку регистрации вверху страницы, заполните короткую анкету и подтвердите адрес "
               "электронной почты.", "/вопросы/olga")
japanese_faq = ("よくある質問 olga", "会員登録について",
                "会員登録は無料です。パスワードを忘れた場合は、ログイン画面のリンクから再設定してください。", "/会員/faq")
english_manual = ("The XSLT C library olga", "Credits",
                  "Windows port by Stéphane Bidoul; documentation fixes by Jürgen Müller and François Hébert.",
                  "/credits/olga")
spanish_title = ("España: año nuevo", "Niños", "", "/es/olga")
italian_title = ("Città più bella", "Città", "", "/it/olga")
booking = ("ご予約", "ご予約", "", "/book/olga")
jobs = ("人才招募", "人才招募", "", "/jobs/olga")
map_page = ("地図", "地図", "", "/map/olga")


def page(head, text, lang=None):
    """A page of several lines whose member link sits alone on the line it returns."""
    title, heading, paragraph, slug = text
    link = f'<a href="{slug}">olga</a>'
    html_tag = f'<html lang="{lang}">' if lang else "<html>"
    lines = ["<!DOCTYPE html>", html_tag, "<head>", head, f"<title>{title}</title>", "</head>", "<body>",
             f"<h1>{heading}</h1>", f"<p>{paragraph}</p>", link, "</body>", "</html>"]
    html = "\n".join(lines)
    return html, html[:html.index(link)].count("\n") + 1


late_head = "<script>var board = '" + "x" * 1200 + "';</script>\n<meta charset=\"windows-1251\">"
both_head = '<meta content="text/html; charset=koi8-r" charset="windows-1251">'
# path: (head, text, codec, Content-Type, the view's encoding, what decided it)
pages = {
    "/forum-1251": ('<meta charset="windows-1251">', russian, "cp1251", "text/html", "windows-1251", "meta"),
    "/forum-koi8": ("", russian, "koi8_r", "text/html; charset=KOI8-R", "KOI8-R", "header"),
    "/forum-sjis": ('<meta charset="Shift_JIS">', japanese, "cp932", "text/html", "Shift_JIS", "meta"),
    "/late-meta": (late_head, russian, "cp1251", "text/html", "windows-1251", "lateMeta"),
    "/content-then-charset": (both_head, russian, "cp1251", "text/html", "windows-1251", "meta"),
    "/undeclared-1251": ("", russian_faq, "cp1251", "text/html", "windows-1251", "detected"),
    "/undeclared-sjis": ("", japanese_faq, "cp932", "text/html", "Shift_JIS", "detected"),
    "/undeclared-latin1": ("", english_manual, "latin1", "text/html", "windows-1252", "detected"),
    "/undeclared-utf8": ("", russian_faq, "utf-8", "text/html", "UTF-8", "default"),
    "/declared-1251": ('<meta charset="windows-1251">', russian_faq, "cp1251", "text/html", "windows-1251", "meta"),
    "/declared-sjis": ('<meta charset="Shift_JIS">', japanese_faq, "cp932", "text/html", "Shift_JIS", "meta"),
    "/declared-latin1": ('<meta charset="iso-8859-1">', english_manual, "latin1", "text/html", "windows-1252", "meta"),
    "/declared-utf8": ('<meta charset="utf-8">', russian_faq, "utf-8", "text/html", "UTF-8", "meta"),
    "/undeclared-spanish": ("", spanish_title, "cp1252", "text/html", "windows-1252", "detected"),
    "/undeclared-italian": ("", italian_title, "cp1252", "text/html", "windows-1252", "detected"),
    "/served-as-japanese": ("", booking, "cp932", "text/html", "Shift_JIS", "detected"),
    "/served-as-japanese-euc": ("", map_page, "euc_jp", "text/html", "EUC-JP", "detected"),
    "/marked-traditional-chinese": ("", jobs, "big5", "text/html", "Big5", "detected"),
}
# The hints of the pages whose bytes say too little: the Content-Language they are served with,
# the language their root element names.
content_languages = {"/served-as-japanese": "ja", "/served-as-japanese-euc": "ja"}
langs = {"/marked-traditional-chinese": "zh-TW"}
# Each page that names no encoding beside its twin that names it.
twins = {"/undeclared-1251": "/declared-1251", "/undeclared-sjis": "/declared-sjis",
         "/undeclared-latin1": "/declared-latin1", "/undeclared-utf8": "/declared-utf8"}
bodies, link_lines = {}, {}
for path, (head, text, codec, _, _, _) in pages.items():
    html, line = page(head, text, langs.get(path))
    bodies[path] = html.encode(codec)
    link_lines[path] = line

home = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Forum</title></head><body><h1>Forum</h1>" +
        "".join(f'<a href="{path}">{path}</a> ' for path in pages) + "</body></html>")
routes = [{"host": "site.localhost", "target": "/", "body": home}]
for path, (_, _, _, content_type, _, _) in pages.items():
    route = {"host": "site.localhost", "target": path, "contentType": content_type,
             "bodyBase64": base64.b64encode(bodies[path]).decode()}
    if path in content_languages:
        route["headers"] = [["Content-Language", content_languages[path]]]
    routes.append(route)
with routes_site(site_server, work, routes) as port:
    origin = f"http://site.localhost:{port}"
    urls = [origin + "/"] + [origin + path for path in pages]
    scan, db = crawl_url_list(dev, root, "Encodings", origin, urls)
    if db is None:
        sys.exit(1)
    rows = {row["normalized_url"][len(origin):]: row
            for row in db.execute("SELECT * FROM urls WHERE scan_id = ?", (scan,))}

    for path, (head, text, codec, content_type, encoding, decided) in pages.items():
        title, heading, paragraph, slug = text
        member = origin + urllib.parse.quote(slug)
        row = rows.get(path)
        check(f"{path} crawled", row is not None, sorted(rows))
        if row is not None:
            check(f"{path} title stored in its text", row["title"] == title, row["title"])
            check(f"{path} H1 stored in its text", row["h1"] == heading, row["h1"])
            check(f"{path} counts its words", row["word_count"] >= len(heading.split()), row["word_count"])
            targets = [link[0] for link in db.execute(
                "SELECT normalized_target_url FROM links WHERE scan_id = ? AND source_url_id = ?", (scan, row["id"]))]
            check(f"{path} member link stored by its slug", member in targets, targets)

        target = {"targetUrl": member, "missingAnchor": False, "rawHref": None, "linkIndex": None}
        ok, view = dev_invoke(dev, root, "get_page_source", {"url": origin + path, "target": target})
        check(f"{path} page source", ok, view)
        if not ok:
            continue
        source = view["source"]
        check(f"{path} source shows the page's text",
              all(piece in source for piece in text if piece) and "\ufffd" not in source, source[-400:])
        check(f"{path} source says its encoding", (view.get("encoding"), view.get("encodingSource")) == (encoding, decided),
              (view.get("encoding"), view.get("encodingSource")))
        check(f"{path} source keeps the body's byte length", view["byteLength"] == len(bodies[path]), view["byteLength"])
        check(f"{path} link located on its line", view["targetSourceLine"] == link_lines[path],
              (view["targetSourceLine"], link_lines[path]))
        row_text = view["displayRows"][view["targetRow"]]["text"] if view["targetRow"] is not None else None
        check(f"{path} link located on its row", row_text == f'<a href="{slug}">', row_text)

        # veldcrawl-dev parse of the same bytes, told the header the page came with.
        file_path = os.path.join(work, path.strip("/") + ".html")
        with open(file_path, "wb") as file:
            file.write(bodies[path])
        hint = ["--content-language", content_languages[path]] if path in content_languages else []
        run = subprocess.run([dev, "parse", "--base", origin + path, "--content-type", content_type] + hint + [file_path],
                             capture_output=True, text=True, timeout=120)
        check(f"{path} parse ran", run.returncode == 0, run.stderr)
        if run.returncode == 0:
            parsed = json.loads(run.stdout)
            check(f"{path} parse reads the title", parsed.get("title") == title, parsed.get("title"))
            check(f"{path} parse says its encoding", f"encoding {encoding} ({decided})" in run.stderr, run.stderr)

    # Without --content-type the KOI8-R page has nothing that names its encoding: it is detected.
    run = subprocess.run([dev, "parse", "--base", origin + "/forum-koi8", os.path.join(work, "forum-koi8.html")],
                         capture_output=True, text=True, timeout=120)
    check("parse without the header detects KOI8-R", run.returncode == 0 and "encoding KOI8-R (detected)" in run.stderr,
          run.stderr)
    if run.returncode == 0:
        check("parse without the header reads the title", json.loads(run.stdout).get("title") == russian[0], run.stdout)

    # Without its Content-Language the short Shift_JIS page's bytes say too little: the hint is
    # what reads it.
    run = subprocess.run([dev, "parse", "--base", origin + "/served-as-japanese",
                          os.path.join(work, "served-as-japanese.html")], capture_output=True, text=True, timeout=120)
    check("parse without the Content-Language reads the short page otherwise",
          run.returncode == 0 and json.loads(run.stdout).get("title") != booking[0], run.stderr)

    # A page that names no encoding stores what its twin that names one stores.
    for undeclared, declared in twins.items():
        left, right = rows.get(undeclared), rows.get(declared)
        if left is None or right is None:
            continue
        for column in ("title", "h1", "word_count", "text_hash", "meta_description"):
            check(f"{undeclared} stores the {column} of {declared}", left[column] == right[column],
                  (left[column], right[column]))
        check(f"{undeclared} has words", left["word_count"] > 0, left["word_count"])
sys.exit(1 if failures else 0)
PY
