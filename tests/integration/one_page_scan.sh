# Sourced by the analysis scripts: a database opened by veldcrawl-dev with one project, one scan
# in the given status and phase, and one page row answered 404, written with the sqlite3 shell.
#   write_one_page_scan PATH-TO-veldcrawl-dev APP-ROOT STATUS PHASE
# Sets db to the database file; a failing step is reported through the caller's fail.
write_one_page_scan() {
  local dev=$1 app=$2 status=$3 phase=$4
  "$dev" open-database --root "$app" >/dev/null || fail "open-database exited $?"
  db="$app/Data/Database/marrowfield.sqlite"
  sqlite3 "$db" <<SQL || fail "could not write the rows"
INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at)
  VALUES ('p1', 'Site', 'https://site.localhost/', 'https://site.localhost/', '2026-01-01T00:00:00+00:00',
          '2026-01-01T00:00:00+00:00');
INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, concurrency,
                   user_agent, respect_robots_txt, use_sitemap, created_at, updated_at)
  VALUES ('s1', 'p1', '$status', '$phase', 1000, 5, 0, 4, 'VeldcrawlBot', 1, 1, '2026-01-01T00:00:00+00:00',
          '2026-01-01T00:00:00+00:00');
INSERT INTO urls (id, scan_id, url, normalized_url, status_code, created_at, updated_at)
  VALUES ('u1', 's1', 'https://site.localhost/gone', 'https://site.localhost/gone', 404,
          '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
SQL
}
