// The report package on a synthetic scan, and the report-logo check on the largest logos it accepts.
//
//   report_package_bench generate DIR [URLS [letters]]
//                                             writes the database into DIR: URLS pages (default
//                                             100,000), 20 links and 5 issues a page (plain inserts,
//                                             one transaction); with "letters" each page's last
//                                             path segment is Cyrillic (escaped, as stored)
//   report_package_bench run DIR              builds the report package five times and prints the
//                                             fastest and the median time beside the floor: SQLite
//                                             alone preparing and stepping the package's statements
//                                             over the same rows, reading every column; then the
//                                             groups' example pages alone, five times
//   report_package_bench logo                 checks the largest accepted logos of each kind and
//                                             prints each time beside its floor: the bare decoder
//                                             (libspng, libjpeg, expat without handlers)
// jpeglib.h uses FILE without declaring it, so <cstdio> comes first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <expat.h>
#include <spng.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "commands/reports/logo.hpp"
#include "commands/reports/package.hpp"
#include "storage/database.hpp"

namespace {

using namespace veldcrawl;
using Clock = std::chrono::steady_clock;
using storage::Value;

// Unwraps a Result or ends the process with code 1, printing the caller's label and the error.
// std::exit destroys no local objects, so a failure inside a transaction never reaches its commit.
template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  // Result<void> carries no value, so for it this return is dropped at compile time and the same
  // helper serves statements run just for their effect.
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Linux gives ru_maxrss in kilobytes, hence the division by 1024. The figure is the highest of the
// whole process so far and never falls, so it also covers setup work and the floors.
long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

constexpr const char* kSections[] = {"products", "blog", "services", "category",
                                     "news",     "docs", "help",     "about"};

// The three columns that vary between generated issues. Description and recommendation are the
// same text on each row, so issues fall into groups by kind.
struct IssueKind {
  const char* type;
  const char* severity;
  const char* title;
};

// Twelve kinds, picked in generate() by (n + i * 5) % 12. As 5 and 12 share no factor, the five
// issues of one page are of five different kinds.
constexpr IssueKind kIssues[] = {
    {"http_4xx_page", "critical", "Page returns 4xx"},
    {"broken_internal_link", "critical", "Broken internal link"},
    {"missing_title", "critical", "Missing title"},
    {"duplicate_title", "warning", "Duplicate title"},
    {"missing_meta_description", "warning", "Missing meta description"},
    {"missing_h1", "warning", "Missing H1"},
    {"canonical_mismatch", "warning", "Canonical points to another page"},
    {"image_missing_alt", "notice", "Image missing alt"},
    {"missing_h2", "notice", "Missing H2"},
    {"low_word_count", "notice", "Low word count"},
    {"missing_og_image", "notice", "Missing Open Graph image"},
    {"redirect_chain", "warning", "Redirect chain"},
};

// Writes project 'p' and scan 's', ids that run() and floor_ms() repeat as literals, so they must
// change together. Everything goes into one transaction, and a failed insert leaves no part of the
// database half filled.
void generate(const std::filesystem::path& dir, std::size_t urls, bool letters) {
  const auto start = Clock::now();
  auto pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  auto tx = must(pool.begin(), "begin");
  const std::string stamp = "2026-01-01T00:00:00+00:00";
  must(tx.execute(
           "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) VALUES "
           "('p', 'Bench Site', 'https://site.localhost', 'https://site.localhost/', ?, ?)",
           {Value(stamp), Value(stamp)}),
       "project");
  must(tx.execute(
           "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, "
           "concurrency, user_agent, respect_robots_txt, use_sitemap, created_at, updated_at, "
           "total_discovered, total_crawled) VALUES ('s', 'p', 'completed', 100000, 10, 0, 10, 'bench', 1, "
           "0, ?, ?, ?, ?)",
           {Value(stamp), Value(stamp), Value(static_cast<std::int64_t>(urls)),
            Value(static_cast<std::int64_t>(urls))}),
       "scan");
  // With `letters`, each page's last segment is Cyrillic ("страница-N"), as the URL parser escapes it.
  const auto url_of = [letters](std::size_t n) {
    // Page 0 is the site root. Other pages take their section from n % 8 and end in n, which keeps
    // addresses distinct: page 13 becomes /docs/item-13.
    if (n == 0) return std::string("https://site.localhost/");
    return "https://site.localhost/" + std::string(kSections[n % std::size(kSections)]) +
           (letters ? "/%D1%81%D1%82%D1%80%D0%B0%D0%BD%D0%B8%D1%86%D0%B0-" : "/item-") + std::to_string(n);
  };
  for (std::size_t n = 0; n < urls; ++n) {
    const std::string id = "u" + std::to_string(n);
    const std::string url = url_of(n);
    // The tests run in order, so an earlier one wins where two match: page 3107 fits both of the
    // first two and gets 404. Page 100 gets 301, and page 9 gets -1, which stands for no status
    // and is stored as NULL below.
    const std::int64_t status = n % 50 == 7 ? 404 : n % 97 == 3 ? 301 : n % 400 == 9 ? -1 : 200;
    must(tx.execute(
             "INSERT INTO urls (id, scan_id, url, normalized_url, status_code, title, h1, og_type, depth, "
             "url_depth, created_at, updated_at) VALUES (?, 's', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {Value(id), Value(url), Value(url), status < 0 ? Value() : Value(status),
              Value("Page " + std::to_string(n)), Value("Heading " + std::to_string(n)),
              n % 9 == 0 ? Value("product") : Value(), Value(static_cast<std::int64_t>(n % 5)),
              Value(static_cast<std::int64_t>(n == 0 ? 0 : 2)), Value(stamp), Value(stamp)}),
         "url");
    for (int l = 0; l < 20; ++l) {
      // The modulus keeps each target an existing page. With 100,000 pages, link 1 of page 2
      // points at 2 * 31 + 7919 = 7981. The factor 7919 is prime, so the 20 targets of a page
      // differ at that size.
      const std::string target = url_of((n * 31 + static_cast<std::size_t>(l) * 7919) % urls);
      must(tx.execute(
               "INSERT INTO links (id, scan_id, source_url_id, target_url, normalized_target_url, link_type, "
               "anchor_text, dom_order, created_at) VALUES (?, 's', ?, ?, ?, 'internal', 'Read more', ?, ?)",
               {Value(id + "-l" + std::to_string(l)), Value(id), Value(target), Value(target),
                Value(std::int64_t{l}), Value(stamp)}),
           "link");
    }
    for (std::size_t i = 0; i < 5; ++i) {
      // Page 0 gets kinds 0, 5, 10, 3 and 8, and page 1 gets 1, 6, 11, 4 and 9. Each group
      // therefore spreads over about five twelfths of the pages.
      const IssueKind& kind = kIssues[(n + i * 5) % std::size(kIssues)];
      must(tx.execute("INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, "
                      "recommendation, created_at) VALUES (?, 's', ?, ?, ?, ?, 'What is wrong', 'Fix it', ?)",
                      {Value(id + "-i" + std::to_string(i)), Value(id), Value(kind.type),
                       Value(kind.severity), Value(kind.title), Value(stamp)}),
           "issue");
    }
  }
  must(tx.commit(), "commit");
  std::printf("generated %zu urls, %zu links, %zu issues in %s (%.1f s)\n", urls, urls * 20, urls * 5,
              dir.c_str(), ms_since(start) / 1000);
}

// SQLite alone: prepares each statement, binds the scan (and, to the statement of a group's example
// pages, the group's keys and the first address after it), steps every row and reads every column.
double floor_ms(const std::filesystem::path& database,
                const std::vector<std::pair<std::string, std::vector<std::string>>>& statements,
                bool each = false) {
  sqlite3* db = nullptr;
  // A connection of its own, outside the pool. Opened read-only and without the create flag, a
  // wrong path ends the run instead of leaving an empty database behind.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "floor open: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  std::size_t bytes = 0;
  // The clock starts after the open and is read before the close, so the floor counts preparing,
  // stepping and reading, but not connecting.
  const auto start = Clock::now();
  for (const auto& [sql, keys] : statements) {
    const auto statement_start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "floor prepare: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    // Parameter 1 of each statement is the scan id. SQLITE_STATIC makes SQLite keep the pointer
    // without copying, which holds here because the literal and the keys outlive the statement.
    sqlite3_bind_text(statement, 1, "s", 1, SQLITE_STATIC);
    // Keys follow the scan id, so keys[0] is bound to ?2. The five keys of an example walk fill ?2
    // to ?6.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      sqlite3_bind_text(statement, static_cast<int>(k + 2), keys[k].data(), static_cast<int>(keys[k].size()),
                        SQLITE_STATIC);
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        // The text is asked for before its length: sqlite3_column_text turns numbers into text,
        // and sqlite3_column_bytes then gives the length of that form. A NULL column gives a null
        // pointer and adds nothing.
        const unsigned char* text = sqlite3_column_text(statement, c);
        if (text != nullptr) bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
      }
    }
    sqlite3_finalize(statement);
    if (each) std::printf("  statement %.60s...: %.0f ms\n", sql.c_str(), ms_since(statement_start));
  }
  const double took = ms_since(start);
  sqlite3_close(db);
  // The sum gives the column reads a visible use and reveals a floor that matched no rows, whose
  // time would mean nothing.
  if (bytes == 0) std::fprintf(stderr, "floor read nothing\n");
  return took;
}

// Needs a DIR that generate() has filled. The package is first built once outside the timing,
// since its groups supply the keys for the floor's statements; that build also warms the caches
// for the rounds that follow.
void run(const std::filesystem::path& dir) {
  auto pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  std::vector<double> times;
  std::vector<double> floors;
  commands::reports::ReportPackage package;
  // The pool is opened by folder but the floor by file, so this name has to match the file the
  // storage layer creates in that folder.
  const std::filesystem::path file = dir / "Data" / "Database" / "marrowfield.sqlite";
  // The package's statements; each group's example pages with the keys of the group.
  package = must(commands::reports::build_report_package(pool, "p", {}), "package");
  std::vector<std::pair<std::string, std::vector<std::string>>> statements;
  for (std::string& sql : commands::reports::report_package_statements({}))
    statements.push_back({std::move(sql), {}});
  // Each group's first chunk of its pages in address order (the walk for its examples), its row
  // limit written in.
  std::string walk = commands::reports::group_example_walk_statement({});
  // Writes the row limit into the SQL because floor_ms() binds only ?1 to ?6 for this statement.
  // If the text no longer held ?7, find would give npos and replace would throw std::out_of_range.
  walk.replace(walk.find("?7"), 2, "32");
  // The order of the keys is the order of the parameters: type is ?2, severity ?3, stored title ?4
  // and recommendation ?5. The strings are copied into the list, so replacing the package in the
  // rounds below does not disturb them.
  for (const auto& group : package.issue_groups) {
    statements.push_back(
        {walk, {group.issue_type, group.severity, group.stored_title, group.recommendation, ""}});
  }
  // Floor and package alternate, so a slow spell of the machine tends to touch both. The first
  // round also prints the time of each floor statement.
  for (int round = 0; round < 5; ++round) {
    floors.push_back(floor_ms(file, statements, round == 0));
    const auto start = Clock::now();
    package = must(commands::reports::build_report_package(pool, "p", {}), "package");
    times.push_back(ms_since(start));
  }
  // Sorting puts the fastest time first and the median of five at index 2. Another number of
  // rounds needs another index here and in the example timing below.
  std::sort(times.begin(), times.end());
  std::sort(floors.begin(), floors.end());
  std::printf(
      "build_report_package: fastest %.0f ms, median %.0f ms; floor fastest %.0f ms, median %.0f ms "
      "(%zu groups, %zu critical URLs, %lld issues, health %lld); peak RSS %ld MB\n",
      times.front(), times[2], floors.front(), floors[2], package.issue_groups.size(),
      package.critical_urls.size(), static_cast<long long>(package.severity_counts.total),
      static_cast<long long>(package.health_score.value_or(-1)), peak_rss_mb());
  // The groups' examples alone, as the package reads them.
  std::int64_t pages = 0;
  // The page total is summed from the status counts of the last package, because
  // load_group_example_urls takes it as an argument.
  for (const auto& status : package.status_distribution) pages += status.count;
  std::vector<double> example_times;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    must(commands::reports::load_group_example_urls(pool, "s", {}, pages, package.issue_groups), "examples");
    example_times.push_back(ms_since(start));
  }
  std::sort(example_times.begin(), example_times.end());
  // The tests for emptiness come first and short-circuit, so a scan without issues prints "-"
  // instead of indexing an empty vector.
  std::printf("load_group_example_urls: fastest %.1f ms, median %.1f ms; first group's first example %s\n",
              example_times.front(), example_times[2],
              package.issue_groups.empty() || package.issue_groups[0].example_urls.empty()
                  ? "-"
                  : package.issue_groups[0].example_urls[0].c_str());
}

// --- logos ---

void put_u32(std::string& out, std::uint32_t value) {
  // Most significant byte first, the byte order PNG uses: 8192 is written as 00 00 20 00.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length field counts the data alone, while the checksum covers type and data, so both are
// joined in body first. IEND has length 0 and a checksum over just its four letters.
void png_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A greyscale PNG with a noisy band per row (so inflating is real work), at most 2 MiB.
std::string make_png(std::uint32_t side) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, side);
  put_u32(header, side);
  // The length is passed because the zero bytes would otherwise end the literal early. With the
  // two sizes before them, these five bytes complete the 13 of an IHDR chunk.
  header.append(std::string("\x08\x00\x00\x00\x00", 5));
  png_chunk(out, "IHDR", header);
  std::string raw;
  // Each row takes one filter byte besides its pixels, so a side of 8192 needs 8193 * 8192 =
  // 67,117,056 bytes.
  raw.reserve(static_cast<std::size_t>(side + 1) * side);
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < side; ++y) {
    // Filter type 0 means the row's bytes are stored as they are, which lets the pixels be written
    // without regard to their neighbours.
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < side; ++x) {
      // A fixed seed and unsigned wrap-around give the same picture on each run, so times from
      // different runs can be compared.
      seed = seed * 1103515245u + 12345u;
      // The first 24 pixels of a row are noise that hardly compresses; the rest is a diagonal ramp
      // that packs well. Pixel x = 200, y = 100 gets 300 & 0xFF = 44.
      raw.push_back(static_cast<char>(x < 24 ? (seed >> 16) & 0xFF : (x + y) & 0xFF));
    }
  }
  // compressBound gives the worst case, so the output always fits. compress2 then overwrites size
  // with the real length, and the resize below keeps the unused tail out of the IDAT chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

std::string make_jpeg(int side, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // libjpeg's standard handler prints the message and exits on a fatal error, which is why the
  // calls below are not checked one by one.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(side);
  info.image_height = static_cast<JDIMENSION>(side);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that is set before them. They also reset the
  // quality tables, so the quality is set after them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(side));
  while (info.next_scanline < info.image_height) {
    // Draws squares of 64 pixels whose grey comes from column plus row number, cut to 8 bits. At x
    // = 640, y = 384 that is (10 + 6) * 17 = 272, stored as 16.
    for (int x = 0; x < side; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<unsigned char>((x / 64 + info.next_scanline / 64) * 17);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress. Destroying the compressor does not
  // release the memory jpeg_mem_dest allocated, so it is copied here and freed by hand.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

double png_floor(const std::string& data) {
  const auto start = Clock::now();
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, data.data(), data.size());
  std::size_t size = 0;
  // The size has to be known before decoding, as the caller supplies the pixel buffer.
  // SPNG_FMT_PNG keeps the file's own format, so the 8192 grey image needs one byte a pixel,
  // 67,108,864 in all.
  spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
  std::vector<unsigned char> pixels(size);
  spng_decode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, 0);
  spng_ctx_free(ctx);
  return ms_since(start);
}

double jpeg_floor(const std::string& data) {
  const auto start = Clock::now();
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // The output width and component count are set by jpeg_start_decompress. One row buffer is
  // reused throughout, so this floor never holds the full picture in memory.
  std::vector<unsigned char> row(static_cast<std::size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return ms_since(start);
}

double svg_floor(const std::string& data) {
  const auto start = Clock::now();
  XML_Parser parser = XML_ParserCreate("UTF-8");
  // XML_TRUE marks the buffer as the whole document, so expat also checks that the elements are
  // closed at its end.
  XML_Parse(parser, data.data(), static_cast<int>(data.size()), XML_TRUE);
  XML_ParserFree(parser);
  return ms_since(start);
}

// Pairs each logo with the bare decoder for its kind and times both on the same content, three
// rounds each. Building the images and encoding them to base64 stays outside the timing.
void logo() {
  struct Candidate {
    std::string name;
    std::string prefix;
    std::string bytes;
    double (*floor)(const std::string&);
  };
  std::vector<Candidate> candidates;
  candidates.push_back({"PNG 8192x8192 grey", "data:image/png;base64", make_png(8192), png_floor});
  for (const int quality : {75, 95}) {
    candidates.push_back({"JPEG 8192x8192 grey q" + std::to_string(quality), "data:image/jpeg;base64",
                          make_jpeg(8192, quality), jpeg_floor});
  }
  std::string groups = "<svg>";
  // 99,999 elements plus the svg root make the 100,000 of the label.
  for (int i = 0; i < 99'999; ++i) groups += "<g fill=\"url(#a)\"/>";
  candidates.push_back({"SVG 100,000 elements", "data:image/svg+xml;base64", groups + "</svg>", svg_floor});
  // Each reference adds 7 bytes to an opening of 17, so the loop stops at exactly 2,097,000 after
  // 299,569 references. The closing 9 bytes bring it to 2,097,009, just under the 2,097,152 of 2
  // MiB.
  std::string references = "<svg><rect fill=\"";
  while (references.size() < 2'097'000) references += "url(#a)";
  candidates.push_back(
      {"SVG 2 MiB of references", "data:image/svg+xml;base64", references + "\"/></svg>", svg_floor});
  for (const Candidate& c : candidates) {
    // The stored prefixes lack the comma, which is added here. Base64 turns 3 bytes into 4, so the
    // check reads a text a third longer than the bytes its floor gets.
    const std::string url = c.prefix + "," + base::base64_encode(c.bytes);
    std::vector<double> times;
    std::vector<double> floors;
    bool accepted = true;
    std::string refusal;
    for (int round = 0; round < 3; ++round) {
      floors.push_back(c.floor(c.bytes));
      const auto start = Clock::now();
      const auto checked = commands::reports::validate_logo_data_url(std::string_view(url));
      times.push_back(ms_since(start));
      // A refused logo does not stop the run: its time still counts, and the reason is printed in
      // the table, since a refusal may come early and make the check look fast.
      if (!checked.ok()) {
        accepted = false;
        refusal = checked.error();
      }
    }
    std::sort(times.begin(), times.end());
    std::sort(floors.begin(), floors.end());
    std::printf("%-28s %8zu bytes  %s  check median %6.0f ms  floor (bare decoder) median %6.0f ms\n",
                c.name.c_str(), c.bytes.size(), accepted ? "accepted" : ("refused: " + refusal).c_str(),
                times[1], floors[1]);
  }
  std::printf("peak RSS %ld MB\n", peak_rss_mb());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "generate") {
    // The word is looked for only in the fourth place, so URLS must be given before it. Without
    // URLS the site has 100,000 pages.
    const bool letters = argc >= 5 && std::string(argv[4]) == "letters";
    generate(argv[2], argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 100000, letters);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "run") {
    run(argv[2]);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "logo") {
    logo();
    return 0;
  }
  std::fprintf(stderr, "usage: report_package_bench generate DIR [URLS [letters]] | run DIR | logo\n");
  return 2;
}
