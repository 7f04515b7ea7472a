#!/usr/bin/env bash
# veldcrawl-dev parse on generated web-like pages (fixtures/html_differential/make_pages.py), each
# compared field by field with an independent HTML5 parser's reading of the page (Debian's
# python3-html5lib, its departures from the HTML standard corrected in html5_reading.py), and so are
# the minimised pages of fixtures/html_differential/cases.json. Fails on every page that disagrees,
# printing its differing fields with both values.
#   html_differential_cli_test.sh PATH-TO-veldcrawl-dev
# HTML_DIFFERENTIAL_PAGES and HTML_DIFFERENTIAL_SEED choose other pages; by hand, a larger run with
# the disagreeing pages kept for minimising:
#   html_differential_check.py check --dev PATH --pages 10000 --seed S --jobs 8 --keep DIR
#   html_differential_check.py minimize --dev PATH DIR/page-NNNNN.html FIELD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Debian's python3, which has python3-html5lib (scripts/deps installs it; the check says so when it
# is missing).
exec /usr/bin/python3 "$here/html_differential_check.py" check --dev "$1" --pages "${HTML_DIFFERENTIAL_PAGES:-300}" \
  --seed "${HTML_DIFFERENTIAL_SEED:-20240611}" --cases "$here/../fixtures/html_differential/cases.json" --jobs "$(nproc 2>/dev/null || echo 2)"
