// Fuzz target for the robots directive tokens of meta robots and X-Robots-Tag: the token test
// `base::has_directive_token` and the flags a page's directives become, in its page row
// (`crawler::decide_indexability`) and in the analysis (`analyzer::check_indexability_row`).
//
// The input is a token on its first line, a meta robots content on its second, a byte of switches
// on its third (bit 0: the page has no meta robots; bit 1: there is no parsed page; bit 2: the page
// was not read; bit 3: the fetch was redirected; bit 4: it ended in a redirect loop), then a
// header block, one "name:value" a line, of which the X-Robots-Tag headers are kept as the crawl
// keeps them (capture_response_headers). All of it is arbitrary bytes.
//
// The token test is checked against its definition done directly: split the text at TAB, LF, FF,
// CR, space, ",", ":" and ";" (each of them ends a piece, so that neighbouring ones make empty
// pieces, and an absent text is the empty text: one empty piece), trim each piece of Unicode white
// space (the pieces decoded as the WHATWG UTF-8 decoder reads them, an ill-formed byte no white
// space), and compare it with the token, ASCII letters matching in either case and every other
// byte as it is. It is asked about the token line, "noindex", "nofollow", the empty token, and each
// of the first pieces of the text (found), in another ASCII case (found), in another case of a
// non-ASCII letter (not found unless written so), with a separator or white space around or inside
// (never found), over the meta line, the whole input and an absent text.
//
// The page row's noindex and nofollow are the token test of the page's meta robots or of its kept
// X-Robots-Tag text, and equally of any one X-Robots-Tag value the crawl keeps (visible ASCII,
// trimmed, not blank), the join adding only empty pieces; without a page, of the header alone. A
// noindex page is not indexable with the status "noindex"; any other is indexable (or, unread and
// with nothing its fetch decided, of unknown status and not indexable). The analysis reports one
// nofollow finding exactly when the token test finds "nofollow" in either stored text, and one
// noindex finding exactly when the row is not indexable and its status is known; the SQL that
// narrows its rows (an ASCII case-blind LIKE '%nofollow%') holds every row the token test finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/indexability.hpp"
#include "base/text_utils.hpp"
#include "crawler/fetch.hpp"
#include "crawler/headers.hpp"
#include "crawler/page_row.hpp"
#include "fuzz_reference.hpp"
#include "parser/parsed_page.hpp"
#include "storage/page_reading.hpp"

using veldcrawl::platform::HttpHeader;

namespace {

using fuzz_reference::check;
using fuzz_reference::same_ignoring_ascii_case;

bool is_separator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',' || c == ':' || c == ';';
}

// The Unicode White_Space characters.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// One unit of the WHATWG UTF-8 decoder at `at`: its length and its scalar value, none for a
// maximal ill-formed subpart (read as U+FFFD).
struct Unit {
  std::size_t length;
  std::optional<char32_t> code_point;
};

Unit unit_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {1, byte};
  std::size_t needed = 0;
  char32_t code_point = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    needed = 1;
    code_point = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    needed = 2;
    code_point = byte & 0x0F;
    if (byte == 0xE0) low = 0xA0;
    if (byte == 0xED) high = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    needed = 3;
    code_point = byte & 0x07;
    if (byte == 0xF0) low = 0x90;
    if (byte == 0xF4) high = 0x8F;
  } else {
    return {1, std::nullopt};
  }
  std::size_t end = at + 1;
  for (std::size_t k = 0; k < needed; ++k, ++end) {
    if (end >= text.size()) return {end - at, std::nullopt};
    const auto next = static_cast<unsigned char>(text[end]);
    if (next < low || next > high) return {end - at, std::nullopt};
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {end - at, code_point};
}

// The piece without the white-space characters at its two ends, read front to back.
std::string_view reference_trim(std::string_view piece) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at < piece.size();) {
    units.push_back(unit_at(piece, at));
    at += units.back().length;
  }
  const auto blank = [](const Unit& unit) { return unit.code_point && is_white_space(*unit.code_point); };
  std::size_t first = 0;
  std::size_t begin = 0;
  while (first < units.size() && blank(units[first])) begin += units[first++].length;
  std::size_t last = units.size();
  std::size_t end = piece.size();
  while (last > first && blank(units[last - 1])) end -= units[--last].length;
  return piece.substr(begin, end - begin);
}

std::vector<std::string_view> reference_pieces(std::optional<std::string_view> text) {
  const std::string_view source = text.value_or(std::string_view());
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (!is_separator(source[i])) continue;
    pieces.push_back(reference_trim(source.substr(start, i - start)));
    start = i + 1;
  }
  pieces.push_back(reference_trim(source.substr(start)));
  return pieces;
}

// A text with its pieces as the definition reads them.
struct Reading {
  std::optional<std::string_view> text;
  std::vector<std::string_view> pieces;

  explicit Reading(std::optional<std::string_view> source) : text(source), pieces(reference_pieces(source)) {}
};

// The token test, checked against the definition.
bool has(const Reading& reading, std::string_view token) {
  const bool found = veldcrawl::base::has_directive_token(reading.text, token);
  const bool expected =
      std::any_of(reading.pieces.begin(), reading.pieces.end(),
                  [&](std::string_view piece) { return same_ignoring_ascii_case(piece, token); });
  check(found == expected);
  return found;
}

bool has(std::optional<std::string_view> text, std::string_view token) {
  return has(Reading(text), token);
}

std::string swap_ascii_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return out;
}

// The token test over one text: the tokens the input names, and, for a text of at most 4096 bytes
// (each test reads the whole text), tokens made of its own first pieces.
void check_tokens(std::optional<std::string_view> source, std::string_view token_line) {
  const Reading text(source);
  for (const std::string_view token :
       {token_line, std::string_view("noindex"), std::string_view("nofollow"), std::string_view()}) {
    has(text, token);
  }
  if (source && source->size() > 4096) return;
  for (std::size_t i = 0; i < std::min<std::size_t>(text.pieces.size(), 16); ++i) {
    const std::string_view piece = text.pieces[i];
    check(has(text, piece));
    check(has(text, swap_ascii_case(piece)));
    // Only ASCII letters match in another case: the Kelvin sign is no "k", an "I" no dotted one.
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"k", "\xE2\x84\xAA"},
                                   std::pair<std::string_view, std::string_view>{"i", "\xC4\xB0"},
                                   std::pair<std::string_view, std::string_view>{"\xC3\xA9", "\xC3\x89"}}) {
      const std::size_t at = piece.find(from);
      if (at == std::string_view::npos) continue;
      std::string variant(piece);
      variant.replace(at, from.size(), to);
      has(text, variant);
    }
    // A piece never holds a separator, nor white space at either end.
    for (const std::string_view around : {",", ";", ":", " ", "\t", "\xC2\xA0", "\x0B"}) {
      const std::string before = std::string(around) + std::string(piece);
      const std::string after = std::string(piece) + std::string(around);
      check(!has(text, before) && !has(text, after));
      if (piece.size() >= 2 && (around == "," || around == ";" || around == ":" || around == " ")) {
        check(
            !has(text, std::string(piece.substr(0, 1)) + std::string(around) + std::string(piece.substr(1))));
      }
    }
  }
}

// The kept X-Robots-Tag values: visible ASCII or tab, trimmed, not blank.
std::vector<std::string> kept_values(const std::vector<HttpHeader>& headers) {
  std::vector<std::string> out;
  for (const HttpHeader& header : headers) {
    if (!same_ignoring_ascii_case(header.name, "x-robots-tag")) continue;
    const bool visible = std::all_of(header.value.begin(), header.value.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
    if (!visible) continue;
    std::string_view value = header.value;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!value.empty()) out.emplace_back(value);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace crawler = veldcrawl::crawler;
  namespace analyzer = veldcrawl::analyzer;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    lines.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  const std::string_view token = lines.empty() ? std::string_view() : lines[0];
  const std::string_view meta_line = lines.size() > 1 ? lines[1] : std::string_view();
  const unsigned switches =
      lines.size() > 2 && !lines[2].empty() ? static_cast<unsigned char>(lines[2][0]) : 0;

  check_tokens(meta_line, token);
  check_tokens(std::nullopt, token);
  check_tokens(input, token);

  std::vector<HttpHeader> headers;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    headers.push_back(fuzz_reference::header_of_line<HttpHeader>(lines[i]));
  }

  veldcrawl::parser::ParsedPage page;
  if ((switches & 1) == 0) page.meta_robots = std::string(meta_line);
  const bool with_page = (switches & 2) == 0;
  const bool unread = (switches & 4) != 0;
  crawler::FetchResult fetch;
  fetch.url = "https://site.example/page";
  fetch.headers = crawler::capture_response_headers(headers);
  if (switches & 8) fetch.redirect_hops.push_back(crawler::RedirectHop{.hop_url = fetch.url});
  fetch.redirect_loop = (switches & 16) != 0;

  const crawler::Indexability decided =
      crawler::decide_indexability(with_page ? &page : nullptr, fetch, unread);
  const std::optional<std::string_view> meta =
      with_page && page.meta_robots ? std::optional<std::string_view>(*page.meta_robots) : std::nullopt;
  const std::optional<std::string_view> header =
      fetch.headers.x_robots_tag ? std::optional<std::string_view>(*fetch.headers.x_robots_tag)
                                 : std::nullopt;
  const std::vector<std::string> values = kept_values(headers);
  for (const std::string_view directive : {std::string_view("noindex"), std::string_view("nofollow")}) {
    const bool in_header = has(header, directive);
    const bool in_a_value = std::any_of(values.begin(), values.end(),
                                        [&](const std::string& value) { return has(value, directive); });
    check(in_header == in_a_value);
    const bool expected = has(meta, directive) || in_header;
    check((directive == "noindex" ? decided.robots_noindex : decided.robots_nofollow) == expected);
  }
  check((decided.indexability_status == "noindex") == decided.robots_noindex);
  if (decided.robots_noindex) {
    check(!decided.indexable);
  } else if (unread && decided.indexability_status == veldcrawl::storage::kIndexabilityUnknown) {
    check(!decided.indexable);
  } else {
    check(decided.indexable);
  }

  // The analysis of the row so stored.
  analyzer::IndexabilityRow row;
  row.id = "u1";
  row.normalized_url = fetch.url;
  if (meta) row.meta_robots = std::string(*meta);
  row.x_robots_tag = fetch.headers.x_robots_tag;
  row.indexable = decided.indexable ? 1 : 0;
  row.indexability_status = std::string(decided.indexability_status);
  analyzer::Findings findings;
  analyzer::check_indexability_row(row, findings);
  const auto count = [&](std::string_view key) {
    return std::count_if(findings.begin(), findings.end(),
                         [&](const analyzer::IssueFinding& finding) { return finding.issue_type == key; });
  };
  const bool stored_nofollow = has(row.meta_robots, "nofollow") || has(row.x_robots_tag, "nofollow");
  check(count("nofollow_page") == (stored_nofollow ? 1 : 0));
  check(count("noindex_page") ==
        (!decided.indexable && decided.indexability_status != veldcrawl::storage::kIndexabilityUnknown ? 1
                                                                                                       : 0));
  for (const auto& text : {row.meta_robots, row.x_robots_tag}) {
    if (text && has(*text, "nofollow")) check(veldcrawl::base::contains_ascii_ci(*text, "nofollow"));
  }
  return 0;
}
