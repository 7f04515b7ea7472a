// The rows of a scan whose URL redirected, and the links such a row holds.
//
// A URL whose fetch followed redirects gets a `urls` row of its own that holds the response its
// chain ended at: the target's page columns and, stored under the redirect's row id, the target's
// links. Those links are the target's, not a second page's. When the target was crawled as a row
// of its own, that row holds the same links, so every count of links by the page that holds them
// (inlinks, PageRank, link components, the linking views' sources and outlinks, the nofollow-only
// inlink rule) leaves the redirect's copies out and counts the target's. When the target has no
// row of its own (its admission was refused, or the crawl ended first), the redirect's row is the
// only holder of what the target served, and its links count from it, once. Several redirects to
// one such target each count what they hold: no row is the target's to prefer among them.
//
// A link to the redirect is still a link to the redirect's row: only the links on the row are
// copies. In the graph the redirect with copies is a node without outlinks (the graph's edges are
// the stored links, and the redirect itself is no link), so it passes its rank on as every node
// without outlinks does, spread over all nodes.
#pragma once

// The SQL test of a `urls` row whose URL redirected: its fetch followed a chain, went round in a
// loop, or was answered with a 3xx that was not followed. Such a row holds the response the chain
// ended at (or the redirect's own body), which is the content of another URL: the findings of that
// content belong to the row of the URL that serves it, and the redirect is no page's twin.
#define VELDCRAWL_REDIRECTED_URL_ROW "(redirect_chain_length > 0 OR redirect_loop = 1 OR status_code BETWEEN 300 AND 399)"

// The same test of the `urls` row named by the alias (a string literal).
#define VELDCRAWL_REDIRECTED_URL_ROW_OF(alias)                                                              \
  "(" alias ".redirect_chain_length > 0 OR " alias ".redirect_loop = 1 OR " alias ".status_code BETWEEN " \
  "300 AND 399)"

// Whether the links stored under the `urls` row named by the alias are copies of another row's: the
// row redirected, and its chain ended at a URL that has a row of its own in the scan (found through
// the scan's unique (scan, normalized URL) index; the chain's final URL is stored normalized).
#define VELDCRAWL_COPIED_LINKS_ROW_OF(alias)                                                                 \
  "(" VELDCRAWL_REDIRECTED_URL_ROW_OF(alias) " AND " alias ".redirect_final_url IS NOT NULL AND EXISTS "   \
  "(SELECT 1 FROM urls served WHERE served.scan_id = " alias ".scan_id AND served.normalized_url = " alias \
  ".redirect_final_url AND served.id <> " alias ".id))"

// Whether the `links` row named by the alias is such a copy: its source row's links are copies.
// One look-up of the source by its id; the redirect test decides most rows before the second.
#define VELDCRAWL_COPIED_LINK_OF(link_alias)                                               \
  "EXISTS (SELECT 1 FROM urls copier WHERE copier.id = " link_alias ".source_url_id AND " \
  VELDCRAWL_COPIED_LINKS_ROW_OF("copier") ")"

// The ids of the scan's rows whose links are copies, for "source_url_id NOT IN (...)": the scan
// bound by `scan_parameter` (a string literal such as "?1"). SQLite runs it once per statement and
// probes its result for each link.
#define VELDCRAWL_COPIED_LINK_SOURCES(scan_parameter)                     \
  "SELECT copier.id FROM urls copier WHERE copier.scan_id = " scan_parameter \
  " AND " VELDCRAWL_COPIED_LINKS_ROW_OF("copier")
