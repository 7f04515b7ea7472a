// JSON codec throughput: our writer and reader against nlohmann's own dump() and parse() on the
// same document, about 50 MB of URL-table reply rows (the largest replies the interface asks for).
//
//   build/release/bench/json_bench [target-megabytes]
//
// Prints MB/s (1 MB = 10^6 bytes of JSON text) for the best of several runs of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"

namespace {

using veldcrawl::codecs::Json;

// One URL row as a reply carries it.
struct UrlRow {
  std::string id;
  std::string url;
  // An empty optional becomes an explicit null in the JSON, both in to_value and through the opt
  // writers, so the key is present in each row.
  std::optional<std::string> title;
  std::optional<std::string> meta_description;
  std::string h1;
  std::int64_t status_code;
  std::int64_t depth;
  std::int64_t word_count;
  std::int64_t inlinks;
  std::int64_t outlinks;
  std::optional<std::int64_t> response_time_ms;
  double text_ratio;
  std::optional<double> pagerank;
  bool indexable;
  bool in_sitemap;
  std::string content_type;
  std::string indexability;
  std::vector<std::string> issue_types;
  std::string created_at;
};

// Fills rows until a running size estimate reaches target_bytes, so the total passes the target by
// less than one row's estimate. A target of 0 gives no rows.
std::vector<UrlRow> make_rows(std::size_t target_bytes) {
  // The fixed seed gives the same rows on each run of one build, so figures from separate runs
  // measure the same document.
  std::mt19937_64 random(42);
  // The Cyrillic and accented words put multi-byte UTF-8 sequences among the ASCII ones. The list
  // has 20 entries, the number word() draws from; keep the two in step.
  const char* words[] = {"shoes",  "running", "sale",   "blog",  "guide", "best",  "2024",
                         "review", "как",     "купить", "обувь", "café",  "für",   "größe",
                         "summer", "new",     "men",    "women", "kids",  "outlet"};
  // The modulus 8 in the issue loop below must match the length of this list.
  const char* issues[] = {"missing_title",    "duplicate_meta_description",
                          "thin_content",     "broken_link",
                          "missing_alt_text", "slow_response",
                          "redirect_chain",   "noindex_page"};
  auto word = [&] { return std::string(words[random() % 20]); };
  auto phrase = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      // The space goes before each word but the first, so phrase(3) gives three words with two
      // spaces and none at the ends.
      if (i) s.push_back(' ');
      s.append(word());
    }
    return s;
  };
  std::vector<UrlRow> rows;
  std::size_t estimate = 0;
  while (estimate < target_bytes) {
    UrlRow row;
    char id[40];
    // The groups make 8+4+4+4+12 digits and 4 dashes, 36 characters, which with the final zero
    // fits the 40-byte buffer. The masks keep each number within its group's width; the zero
    // padding fills up small ones.
    std::snprintf(id, sizeof id, "%08llx-%04llx-4%03llx-a%03llx-%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffff),
                  static_cast<unsigned long long>(random() & 0xffff),
                  static_cast<unsigned long long>(random() & 0xfff),
                  static_cast<unsigned long long>(random() & 0xfff),
                  static_cast<unsigned long long>(random() & 0xffffffffffff));
    row.id = id;
    row.url = "https://www.shop.example/" + word() + "/" + word() + "-" + std::to_string(random() % 100000) +
              (random() % 4 == 0 ? "?utm_source=mail&page=" + std::to_string(random() % 50) : "");
    // Nine rows in ten get a title; the rest stay empty and give null. The quotes around Example
    // must be escaped in JSON, so the escaping path runs too.
    if (random() % 10) row.title = phrase(6) + " | Shop \"Example\"";
    // Four rows in five get this longer text, whose line feed and tab also need escaping.
    if (random() % 5) row.meta_description = phrase(22) + ".\nFree delivery\t& returns.";
    row.h1 = phrase(4);
    row.status_code = random() % 20 == 0 ? 404 : 200;
    row.depth = static_cast<std::int64_t>(random() % 8);
    row.word_count = static_cast<std::int64_t>(random() % 4000);
    row.inlinks = static_cast<std::int64_t>(random() % 900);
    row.outlinks = static_cast<std::int64_t>(random() % 300);
    if (random() % 8) row.response_time_ms = static_cast<std::int64_t>(random() % 2500);
    // Dividing by 997 gives mostly long fractions from 0 to about 100.3, so number formatting
    // works on many digits: 12345 becomes 12.382...
    row.text_ratio = static_cast<double>(random() % 100000) / 997.0;
    if (random() % 3) row.pagerank = std::uniform_real_distribution<double>(0, 1e-3)(random);
    row.indexable = random() % 6 != 0;
    row.in_sitemap = random() % 2 == 0;
    row.content_type = "text/html; charset=utf-8";
    row.indexability = row.indexable ? "indexable" : "noindex";
    // The count, 0 to 3, is drawn once; each pass then draws an issue. The same issue can appear
    // twice in a row, and about one row in four has an empty list.
    for (std::uint64_t i = random() % 4; i > 0; --i) row.issue_types.emplace_back(issues[random() % 8]);
    row.created_at = "2026-12-15T03:17:21.123456789+00:00";
    // 620 stands for the keys, punctuation and remaining fields; the three varying strings are
    // added at their unescaped length. This must come before the push_back, which moves the
    // strings out of row.
    estimate +=
        620 + row.url.size() + row.title.value_or("").size() + row.meta_description.value_or("").size();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds the same members, in the same order, as write_rows_into writes. Change both together,
// because main compares the resulting texts byte for byte.
Json to_value(const UrlRow& r) {
  Json o = Json::object();
  o["id"] = r.id;
  o["url"] = r.url;
  // Both arms are wrapped in Json because the conditional needs one common type for a string and a
  // null.
  o["title"] = r.title ? Json(*r.title) : Json(nullptr);
  o["metaDescription"] = r.meta_description ? Json(*r.meta_description) : Json(nullptr);
  o["h1"] = r.h1;
  o["statusCode"] = r.status_code;
  o["depth"] = r.depth;
  o["wordCount"] = r.word_count;
  o["inlinksCount"] = r.inlinks;
  o["outlinksCount"] = r.outlinks;
  o["responseTimeMs"] = r.response_time_ms ? Json(*r.response_time_ms) : Json(nullptr);
  o["textToCodeRatio"] = r.text_ratio;
  o["pagerank"] = r.pagerank ? Json(*r.pagerank) : Json(nullptr);
  o["indexable"] = r.indexable;
  o["foundInSitemap"] = r.in_sitemap;
  o["contentType"] = r.content_type;
  o["indexabilityStatus"] = r.indexability;
  o["issueTypes"] = r.issue_types;
  o["createdAt"] = r.created_at;
  return o;
}

// The reply writer's way: member writers straight from the rows, no intermediate value.
void write_rows_into(std::string& out, const std::vector<UrlRow>& rows) {
  using namespace veldcrawl::codecs;
  JsonObject reply(out);
  reply.key("items");
  // The array has no writer object here: brackets and commas go straight into the buffer that
  // reply is also writing to.
  out.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A comma goes before each row but the first, so three rows get two commas and an empty list
    // gives [].
    if (i) out.push_back(',');
    const UrlRow& r = rows[i];
    JsonObject o(out);
    write_json_str_field(o, "id", r.id);
    write_json_str_field(o, "url", r.url);
    write_json_opt_string_field(o, "title", r.title);
    write_json_opt_string_field(o, "metaDescription", r.meta_description);
    write_json_str_field(o, "h1", r.h1);
    write_json_i64_field(o, "statusCode", r.status_code);
    write_json_i64_field(o, "depth", r.depth);
    write_json_i64_field(o, "wordCount", r.word_count);
    write_json_i64_field(o, "inlinksCount", r.inlinks);
    write_json_i64_field(o, "outlinksCount", r.outlinks);
    write_json_opt_i64_field(o, "responseTimeMs", r.response_time_ms);
    write_json_f64_field(o, "textToCodeRatio", r.text_ratio);
    write_json_opt_f64_field(o, "pagerank", r.pagerank);
    write_json_bool_field(o, "indexable", r.indexable);
    write_json_bool_field(o, "foundInSitemap", r.in_sitemap);
    write_json_str_field(o, "contentType", r.content_type);
    write_json_str_field(o, "indexabilityStatus", r.indexability);
    write_json_string_list_field(o, "issueTypes", r.issue_types);
    write_json_str_field(o, "createdAt", r.created_at);
    // The row's object must end before the next comma or the closing bracket goes into the shared
    // buffer.
    o.close();
  }
  out.push_back(']');
  write_json_i64_field(reply, "total", static_cast<std::int64_t>(rows.size()));
  reply.close();
}

// Starts from an empty string on each call, so the time includes growing the buffer; the
// reused-buffer runs in main leave that out.
std::string write_rows(const std::vector<UrlRow>& rows) {
  std::string out;
  write_rows_into(out, rows);
  return out;
}

// Best wall time of `runs` calls, in seconds.
double best_of(int runs, const std::function<void()>& body) {
  // Larger than any real run time, so the first run replaces it; with runs at 0 it would be
  // returned as it is.
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Divides bytes by 10^6 and then by seconds: 50,000,000 bytes in 0.1 s print as 500.0 MB/s.
void report(const char* name, std::size_t bytes, double seconds) {
  std::printf("%-40s %9.1f MB/s  (%.3f s for %.1f MB)\n", name, static_cast<double>(bytes) / 1e6 / seconds,
              seconds, static_cast<double>(bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  // atof gives 0 for text that is not a number, which leads to a document with no rows.
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const int runs = 5;
  const auto rows = make_rows(static_cast<std::size_t>(megabytes * 1e6));
  Json document = Json::object();
  document["items"] = Json::array();
  // The value tree is built before any timing, so the whole-value figures cover writing alone,
  // while the member writers start from the rows.
  for (const auto& row : rows) document["items"].push_back(to_value(row));
  document["total"] = rows.size();

  std::string ours_text;
  std::string theirs_text;
  std::string fields_text;
  const double write_ours = best_of(runs, [&] { ours_text = veldcrawl::codecs::write_json(document); });
  const double write_theirs = best_of(runs, [&] { theirs_text = document.dump(); });
  const double write_fields = best_of(runs, [&] { fields_text = write_rows(rows); });
  // Speeds are worth comparing only if both ways produce the same bytes, so a difference in key
  // order, number format or escaping ends the run before any figure is printed.
  if (fields_text != ours_text) {
    std::fprintf(stderr, "member writers and the value writer disagree\n");
    return 1;
  }

  std::printf("document: %zu rows, %.1f MB (ours), %.1f MB (nlohmann dump)\n", rows.size(),
              static_cast<double>(ours_text.size()) / 1e6, static_cast<double>(theirs_text.size()) / 1e6);
  report("write: ours, whole value", ours_text.size(), write_ours);
  report("write: ours, member writers", fields_text.size(), write_fields);
  // Uses the length of its own text, since dump() may format the same values differently from our
  // writer.
  report("write: nlohmann dump()", theirs_text.size(), write_theirs);

  // The same writers into a buffer that keeps its capacity: the cost without fresh-page faults.
  std::string reused;
  reused.reserve(ours_text.size());
  const double write_ours_reused = best_of(runs, [&] {
    // clear() empties the string but leaves its capacity, so later runs write into memory already
    // in use.
    reused.clear();
    veldcrawl::codecs::append_json(reused, document);
  });
  const double write_fields_reused = best_of(runs, [&] {
    reused.clear();
    write_rows_into(reused, rows);
  });
  // By now reused holds the text of the last member-writer run; the check above found that text
  // equal to ours_text, so its length serves both lines.
  report("write: ours, whole value, reused buffer", reused.size(), write_ours_reused);
  report("write: ours, member writers, reused", reused.size(), write_fields_reused);

  Json read_back;
  // Both readers get ours_text, so they parse identical bytes. Each timed call also includes
  // releasing the value kept from the run before.
  const double read_ours = best_of(runs, [&] {
    auto value = veldcrawl::codecs::read_json(ours_text);
    if (!value) {
      std::fprintf(stderr, "read failed: %s\n", value.error().c_str());
      std::exit(1);
    }
    read_back = std::move(value).value();
  });
  Json parsed_theirs;
  const double read_theirs = best_of(runs, [&] { parsed_theirs = Json::parse(ours_text); });
  // The second comparison checks the whole round trip: a double such as 12345/997 must come back
  // from the text equal to the one in document.
  if (read_back != parsed_theirs || read_back != document) {
    std::fprintf(stderr, "our reader and nlohmann's parse disagree\n");
    return 1;
  }
  report("read: ours", ours_text.size(), read_ours);
  report("read: nlohmann parse()", ours_text.size(), read_theirs);
  // These are ratios of times, theirs over ours, so 0.4 s against 0.1 s prints 4.00 and a figure
  // above 1 means ours is faster.
  std::printf("writer ratio ours/dump: %.2f, reader ratio ours/parse: %.2f\n", write_theirs / write_ours,
              read_theirs / read_ours);
  return 0;
}
