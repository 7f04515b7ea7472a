// Sitemap documents: the texts of the loc elements of one urlset or sitemapindex document, read
// as a stream (expat, no validation, no external entities).
//
// A document that is not XML, or stops being well-formed part way, gives the entries read up to
// that point, and says that it was malformed. Hostile documents are bounded: at most
// kMaxSitemapLocations entries and kMaxSitemapBytes of text are read from one document (the
// sitemap protocol's own limits), and the walk through nested sitemap indexes is bounded by
// SitemapWalk. Past a bound the document is cut and the crawl log says so.
//
// A sitemap file as served is often gzip data (sitemap.xml.gz, sent as application/x-gzip without
// a Content-Encoding, so the HTTP client hands over the compressed bytes): read_sitemap_body
// knows it by its first two bytes (1f 8b, RFC 1952) and inflates it, in bounded pieces, to at
// most kMaxSitemapBytes, the bound of a plain document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"

namespace veldcrawl::crawler {

// The text of one loc element after white-space clean-up.
using SitemapEntry = std::string;

// Bounds of one document, from the sitemap protocol: 50,000 URLs and 50 MiB uncompressed.
inline constexpr std::size_t kMaxSitemapLocations = 50'000;
inline constexpr std::size_t kMaxSitemapBytes = 50 * 1024 * 1024;
// Bounds of the walk through sitemap indexes. The protocol lets an index name sitemaps, not
// further indexes; two levels of nesting below the first document are tolerated for sites that
// do it anyway, and one crawl reads at most this many sitemap documents in all.
inline constexpr std::size_t kMaxSitemapIndexDepth = 2;
inline constexpr std::size_t kMaxSitemapDocuments = 1'000;

struct SitemapLimits {
  std::size_t max_locations = kMaxSitemapLocations;
  std::size_t max_bytes = kMaxSitemapBytes;
};

// Why a document was cut short of its end by a bound (not by a well-formedness error).
enum class SitemapCut { none, location_limit, size_limit };

// Why a document could not be read whole (a bound is a cut, not a fault).
enum class SitemapFault {
  none,
  // gzip data that is corrupt or breaks off: what inflated before the fault is read.
  corrupt_gzip,
  // Text that is not XML, or stops being well-formed before its end.
  malformed_xml,
};

struct SitemapDocument {
  std::vector<SitemapEntry> entries;
  SitemapCut cut = SitemapCut::none;
  SitemapFault fault = SitemapFault::none;
  // The root element is a sitemapindex: the entries name sitemaps. Otherwise (a urlset, or any
  // other root) they name pages.
  bool is_index = false;
  // The body was gzip data.
  bool gzipped = false;
};

// The texts of the cut and fault kinds, as the crawl log names them.
[[nodiscard]] std::string_view sitemap_cut_text(SitemapCut cut);
[[nodiscard]] std::string_view sitemap_fault_text(SitemapFault fault);

// True when `bytes` begin as gzip data does (the magic bytes 1f 8b).
[[nodiscard]] bool is_gzip_data(std::string_view bytes);

// gzip data (one member or several in a row) inflated to at most `max_bytes`.
struct InflatedGzip {
  std::string bytes;
  // The data inflate to more than `max_bytes`: inflation stopped there.
  bool cut = false;
  // The data are corrupt or end before their last member does.
  bool corrupt = false;
};
[[nodiscard]] InflatedGzip inflate_gzip(std::string_view data, std::size_t max_bytes);

// Reads one document under `limits` without logging.
[[nodiscard]] SitemapDocument read_sitemap_document(std::string_view text, const SitemapLimits& limits = {});

// Reads one document under `limits`; a cut document is logged as "sitemap document cut
// reason=<location_limit|size_limit> entries=<n> url=<document_url>".
[[nodiscard]] SitemapDocument read_logged_sitemap_document(std::string_view text, std::string_view document_url,
                                                           const SitemapLimits& limits = {});
// One sitemap body as fetched or read from a file: gzip data are inflated (to the same byte bound
// as a plain document), then the bytes are decoded to text (plain bodies by `content_type`'s
// charset, inflated ones as UTF-8, a byte-order mark winning) and read as a document.
[[nodiscard]] SitemapDocument read_sitemap_body(std::string_view bytes,
                                                std::optional<std::string_view> content_type,
                                                const SitemapLimits& limits = {});
// The same, logged: a cut as above, a fault as "sitemap unreadable reason=<corrupt_gzip|
// malformed_xml> entries=<n> url=<document_url>".
[[nodiscard]] SitemapDocument read_logged_sitemap_body(std::string_view bytes,
                                                       std::optional<std::string_view> content_type,
                                                       std::string_view document_url,
                                                       const SitemapLimits& limits = {});

// The entries of one document (by default under the protocol's bounds), logged as above.
[[nodiscard]] std::vector<SitemapEntry> parse_sitemap_xml(std::string_view text,
                                                          std::string_view document_url = {},
                                                          const SitemapLimits& limits = {});

// A sitemap address as a target to fetch: an absolute http or https URL with a host, in crawl form
// (canonicalize_crawl_url: no user information, no fragment), else none. Used for robots.txt
// Sitemap lines and for the entries of a sitemap index.
[[nodiscard]] std::optional<base::Url> parse_sitemap_target(std::string_view text);

// The bound on the walk through nested sitemap indexes of one crawl. The documents named by
// robots.txt (or the origin's /sitemap.xml) are at depth 0, the documents an index at depth d
// names are at depth d + 1.
class SitemapWalk {
 public:
  explicit SitemapWalk(std::size_t max_depth = kMaxSitemapIndexDepth,
                       std::size_t max_documents = kMaxSitemapDocuments)
      : max_depth_(max_depth), max_documents_(max_documents) {}

  // True when the document `url` at `depth` may be read, counting it; false past a bound, which
  // is logged once per kind of bound ("sitemap walk cut reason=<depth_limit|document_limit> ...").
  [[nodiscard]] bool admit(std::size_t depth, std::string_view url);

  [[nodiscard]] std::size_t documents_read() const { return documents_; }

 private:
  std::size_t max_depth_;
  std::size_t max_documents_;
  std::size_t documents_ = 0;
  bool depth_logged_ = false;
  bool count_logged_ = false;
};

}  // namespace veldcrawl::crawler
