#!/usr/bin/env bash
# The developer CLI's URL, robots and sitemap subcommands.
#   url_cli_test.sh PATH-TO-veldcrawl-dev
set -uo pipefail
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME EXIT-CODE EXPECTED-STDOUT STDERR-SUBSTRING -- ARGS...
expect() {
  local name=$1 code=$2 want_out=$3 want_err=$4
  shift 5
  local out status
  out=$("$dev" "$@" 2>"$work/err")
  status=$?
  local err
  err=$(<"$work/err")
  if [[ $status -ne $code || "$out" != "$want_out" || "$err" != *"$want_err"* ]]; then
    echo "FAIL $name: exit $status (want $code), stdout: $out (want $want_out), stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect parse-dots 0 "http://example.com/b#f" "" -- url parse "HTTP://EXAMPLE.com:80/a/../b#f"
expect parse-idna 0 "http://xn--bcher-kva.de/" "" -- url parse "http://bücher.de"
expect parse-no-slashes 0 "http://h.test/" "" -- url parse "http:h.test"
expect parse-base 0 "http://h/p?q=100%" "" -- url parse "/p?q=100%" "http://h/"
expect parse-relative 1 "" "relative URL without a base" -- url parse "/x"
expect parse-port 1 "" "invalid port number" -- url parse "http://h:99999/"
expect normalize 0 "http://example.com/b?B=1&a=1&b=2" "" -- url normalize "HTTP://EXAMPLE.com:80/a/../b?b=2&B=1&a=1#f"
expect normalize-percent 0 "http://h/p?q=100%25" "" -- url normalize "http://h/p?q=100%"
expect normalize-tracking 0 "http://h/?id=1" "" -- url normalize "http://h/?utm_source=x&id=1" --policy drop_tracking
expect normalize-allow 0 "http://h/?b=2" "" -- url normalize "http://h/?a=1&b=2" --policy allow_list --params b
expect normalize-mailto 1 "" "not a crawlable URL" -- url normalize "mailto:a@b"
expect readable-letters 0 "https://münchen.de/αβ" "" -- url readable "https://xn--mnchen-3ya.de/%CE%B1%CE%B2"
expect readable-leaders 0 "https://h/a/%E2%80%A4%E2%80%A4/admin" "" -- url readable "https://h/a/%E2%80%A4%E2%80%A4/admin"
expect readable-refused-host 0 "https://xn--elvin-r74b.de/" "" -- url readable "https://xn--elvin-r74b.de/"
expect readable-no-url 2 "" "url readable takes one URL or --lines" -- url readable
# One JSON array a line: the readable form, and how it is drawn, each segment between U+2068 and U+2069.
lines=$(printf 'https://h/%%D7%%90%%D7%%91/123/%%D7%%92\n/a?b=c\n' | "$dev" url readable --lines)
if [[ "$lines" != $'["https://h/אב/123/ג","https://\u2068h\u2069/\u2068אב\u2069/\u2068123\u2069/\u2068ג\u2069"]\n["/a?b=c","/\u2068a\u2069?\u2068b\u2069=\u2068c\u2069"]' ]]; then
  echo "FAIL readable-lines: $lines"
  failures=$((failures + 1))
else
  echo "ok   readable-lines"
fi

printf 'User-agent: *\nDisallow: /private\nAllow: /private/ok\n' >"$work/robots.txt"
expect robots-disallowed 0 "disallowed" "" -- robots "$work/robots.txt" /private/x
expect robots-allowed 0 "allowed" "" -- robots "$work/robots.txt" /private/ok/1
expect robots-url 0 "allowed" "" -- robots "$work/robots.txt" https://h/public
expect robots-missing 1 "" "cannot read" -- robots "$work/none.txt" /
printf 'User-agent: *\nDisallow: /*?sort=\nDisallow: /*.pdf$\n' >"$work/wildcards.txt"
expect robots-query 0 "disallowed" "" -- robots "$work/wildcards.txt" "/list?sort=price"
expect robots-no-query 0 "allowed" "" -- robots "$work/wildcards.txt" /list
expect robots-anchored 0 "disallowed" "" -- robots "$work/wildcards.txt" https://h/docs/a.pdf
expect robots-past-anchor 0 "allowed" "" -- robots "$work/wildcards.txt" "https://h/docs/a.pdf?x=1"

printf '<?xml version="1.0"?><urlset><url><loc>https://h/a?x=1&amp;y=2</loc></url><url><loc><![CDATA[https://h/b]]></loc></url><url><loc> https://h/c </loc></url><url><loc>https://h/d' >"$work/sitemap.xml"
# The document breaks off in its last loc: the entries before the break, and the break reported.
expect sitemap-broken-off 1 $'https://h/a?x=1&y=2\nhttps://h/c' "sitemap unreadable reason=malformed_xml" -- \
  sitemap "$work/sitemap.xml"
printf '</loc></url></urlset>' >>"$work/sitemap.xml"
expect sitemap 0 $'https://h/a?x=1&y=2\nhttps://h/c\nhttps://h/d' "" -- sitemap "$work/sitemap.xml"
gzip -c "$work/sitemap.xml" >"$work/sitemap.xml.gz"
expect sitemap-gzip 0 $'https://h/a?x=1&y=2\nhttps://h/c\nhttps://h/d' "" -- sitemap "$work/sitemap.xml.gz"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
