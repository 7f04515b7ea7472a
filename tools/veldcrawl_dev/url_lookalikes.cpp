// The interface's copy of ICU's data for readable URLs, with the ICU and Unicode versions it comes
// from, so that the interface reads a URL as the documents do whatever Unicode version its
// JavaScript engine knows: the code points that stay escaped (those of the documents' own test,
// base/readable_url.hpp), the code points whose confusable skeleton is ASCII, the code points
// UTS #46 lets stand in a host label (with the URL parser's options) and their bidirectional
// classes, the combining marks, and the Script_Extensions of the code points a label read in
// Unicode may hold.
#include "url_lookalikes.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/readable_url.hpp"

namespace veldcrawl::dev {
namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

struct TaggedRange {
  char32_t first;
  char32_t last;
  std::string name;
};
using TaggedRanges = std::vector<TaggedRange>;

// The inclusive ranges of the non-ASCII code points that pass `test`, in order and merged.
template <typename Test>
Ranges non_ascii_ranges(Test test) {
  Ranges ranges;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (!test(c)) continue;
    if (!ranges.empty() && ranges.back().second + 1 == c) {
      ranges.back().second = c;
    } else {
      ranges.emplace_back(c, c);
    }
  }
  return ranges;
}

// Inclusive ranges of non-ASCII code points, each with a tag: the code points `tag` gives a tag
// (an empty one leaves the code point out), in order. A code point that `dont_care` names is never
// looked up by the interface: a range runs on across it to a neighbour of the same tag.
template <typename Tag, typename DontCare>
TaggedRanges tagged_ranges(Tag tag, DontCare dont_care) {
  TaggedRanges ranges;
  bool open = false;  // whether the last range may still grow
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (dont_care(c)) continue;
    const std::string name = tag(c);
    if (name.empty()) {
      open = false;
      continue;
    }
    if (open && ranges.back().name == name) {
      ranges.back().last = c;
    } else {
      ranges.push_back({c, c, name});
      open = true;
    }
  }
  return ranges;
}

bool combining_mark(char32_t code_point) {
  return (U_GET_GC_MASK(static_cast<UChar32>(code_point)) & U_GC_M_MASK) != 0;
}

// The URL parser's UTS #46 instance (base/url_host.cpp).
const UIDNA* url_idna() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Whether UTS #46 lets the code point stand in a label as itself: a label of it alone (after an
// "a" for a combining mark, which no label may start with) maps to itself (composed with the "a"
// as NFC composes them), with no error but those that depend on its neighbours (the bidi rule, the
// joiners' context) or that URLs ignore (hyphens, lengths).
bool idna_valid(char32_t code_point) {
  const UIDNA* idna = url_idna();
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (idna == nullptr || U_FAILURE(status)) return false;
  char16_t label[3];
  std::int32_t length = 0;
  if (combining_mark(code_point)) label[length++] = u'a';
  U16_APPEND_UNSAFE(label, length, static_cast<UChar32>(code_point));
  char16_t expected[64];
  const std::int32_t expected_length = unorm2_normalize(nfc, label, length, expected, 64, &status);
  char16_t mapped[64];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t mapped_length = uidna_labelToUnicode(idna, label, length, mapped, 64, &info, &status);
  constexpr std::uint32_t kContextErrors = UIDNA_ERROR_BIDI | UIDNA_ERROR_CONTEXTJ | UIDNA_ERROR_EMPTY_LABEL |
                                           UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                           UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kContextErrors) != 0) return false;
  return mapped_length == expected_length && std::equal(expected, expected + expected_length, mapped);
}

// The bidirectional class of a code point as the bidi rule of IDNA (RFC 5893) groups them: "L",
// "R" (R and AL), "AN", "EN", "NSM", "ON" (ES, CS, ET, ON and BN, which the rule treats alike) and
// "X" (any other class, allowed in no label).
std::string bidi_group(char32_t code_point) {
  switch (u_charDirection(static_cast<UChar32>(code_point))) {
    case U_LEFT_TO_RIGHT:
      return "L";
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
      return "R";
    case U_ARABIC_NUMBER:
      return "AN";
    case U_EUROPEAN_NUMBER:
      return "EN";
    case U_DIR_NON_SPACING_MARK:
      return "NSM";
    case U_EUROPEAN_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER_TERMINATOR:
    case U_COMMON_NUMBER_SEPARATOR:
    case U_OTHER_NEUTRAL:
    case U_BOUNDARY_NEUTRAL:
      return "ON";
    default:
      return "X";
  }
}

// The short names (ISO 15924) of the code point's Script_Extensions, space-separated and sorted;
// empty for Common and Inherited (which go with any script).
std::string extension_scripts(char32_t code_point) {
  UScriptCode scripts[64];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t count =
      uscript_getScriptExtensions(static_cast<UChar32>(code_point), scripts, 64, &status);
  if (U_FAILURE(status)) return {};
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < count; ++i) {
    if (scripts[i] == USCRIPT_COMMON || scripts[i] == USCRIPT_INHERITED) return {};
    const char* name = u_getPropertyValueName(UCHAR_SCRIPT, scripts[i], U_SHORT_PROPERTY_NAME);
    if (name != nullptr) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined.append(joined.empty() ? "" : " ").append(name);
  return joined;
}

std::string version_text(const UVersionInfo version) {
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return text;
}

void write_ranges(std::ostringstream& out, const Ranges& ranges) {
  out << "[";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ") << "[" << static_cast<std::uint32_t>(ranges[i].first) << ","
        << static_cast<std::uint32_t>(ranges[i].second) << "]";
  }
  out << (ranges.empty() ? "]" : "\n  ]");
}

void write_tagged_ranges(std::ostringstream& out, const TaggedRanges& ranges) {
  out << "[";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ") << "[" << static_cast<std::uint32_t>(ranges[i].first) << ","
        << static_cast<std::uint32_t>(ranges[i].last) << ",\"" << ranges[i].name << "\"]";
  }
  out << (ranges.empty() ? "]" : "\n  ]");
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Line `number` (from 1) of `text`, or "(end of file)".
std::string line_of(std::string_view text, std::size_t number) {
  std::size_t begin = 0;
  for (std::size_t line = 1; line < number; ++line) {
    const std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) return "(end of file)";
    begin = end + 1;
  }
  if (begin >= text.size()) return "(end of file)";
  return std::string(text.substr(begin, text.find('\n', begin) - begin));
}

constexpr std::string_view kRegenerate =
    "regenerate it with scripts/url-lookalikes (or: veldcrawl-dev url-lookalikes --write "
    "web/src/lib/urlLookalikes.json) and commit it with the interface's tests passing";

int check_file(const std::string& path, const std::string& generated) {
  const std::optional<std::string> committed = read_file(path);
  if (!committed) {
    std::cerr << "url-lookalikes: cannot read " << path << "; " << kRegenerate << "\n";
    return 1;
  }
  if (*committed == generated) return 0;
  std::size_t line = 1;
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(committed->begin(), committed->end(), generated.begin(), generated.end()).first -
      committed->begin());
  line += static_cast<std::size_t>(
      std::count(committed->begin(), committed->begin() + static_cast<long>(common), '\n'));
  std::cerr << "url-lookalikes: " << path << " is not the data this build's ICU gives.\n"
            << "  first difference at line " << line << ":\n"
            << "    in the file:    " << line_of(*committed, line) << "\n"
            << "    from ICU:       " << line_of(generated, line) << "\n";
  if (line != 2 && line_of(*committed, 2) != line_of(generated, 2)) {
    std::cerr << "  written with:     " << line_of(*committed, 2) << "\n"
              << "  this build has:   " << line_of(generated, 2) << "\n";
  }
  std::cerr << "  " << kRegenerate << ".\n";
  return 1;
}

// The JSON text of web/src/lib/urlLookalikes.json as this build's ICU gives it: the ranges one to
// a line, so that a change of ICU shows in a diff as the ranges it moved.
std::string url_lookalikes_json() {
  namespace rules = base::readable_url_rules;
  UVersionInfo icu;
  UVersionInfo unicode;
  u_getVersion(icu);
  u_getUnicodeVersion(unicode);
  std::ostringstream out;
  out << "{\n  \"icu\": \"" << version_text(icu) << "\",\n  \"unicode\": \"" << version_text(unicode)
      << "\",\n";
  // Every code point an escape keeps: the hidden ones, the overlaying marks, the delimiter
  // look-alikes.
  out << "  \"notShown\": ";
  write_ranges(out, non_ascii_ranges([](char32_t c) { return !rules::shown_as_letter(c); }));
  out << ",\n  \"asciiSkeleton\": ";
  write_ranges(out, non_ascii_ranges(rules::ascii_skeleton));
  // The code points a label may hold as the URL parser reads it, each with its bidi group; the
  // others are absent.
  out << ",\n  \"idna\": ";
  write_tagged_ranges(out,
                      tagged_ranges([](char32_t c) { return idna_valid(c) ? bidi_group(c) : std::string(); },
                                    [](char32_t) { return false; }));
  // The combining marks, as far as a label may hold them.
  const auto not_in_labels = [](char32_t c) { return !idna_valid(c); };
  out << ",\n  \"marks\": ";
  write_tagged_ranges(
      out, tagged_ranges([](char32_t c) { return combining_mark(c) ? "M" : std::string(); }, not_in_labels));
  // The scripts, as far as a label read in Unicode may hold the code points.
  out << ",\n  \"scripts\": ";
  write_tagged_ranges(out, tagged_ranges(extension_scripts, [](char32_t c) {
                        return !idna_valid(c) || !rules::shown_as_letter(c);
                      }));
  out << "\n}\n";
  return out.str();
}

}  // namespace

int run_url_lookalikes(std::span<const std::string_view> args) {
  std::optional<std::string> write;
  std::optional<std::string> check;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--write" || args[i] == "--check") && i + 1 < args.size()) {
      (args[i] == "--write" ? write : check) = std::string(args[i + 1]);
      ++i;
    } else {
      std::cerr << "usage: veldcrawl-dev url-lookalikes [--write FILE | --check FILE]\n";
      return 2;
    }
  }
  if (write && check) {
    std::cerr << "url-lookalikes takes --write or --check, not both\n";
    return 2;
  }
  const std::string json = url_lookalikes_json();
  if (check) return check_file(*check, json);
  if (!write) {
    std::cout << json;
    return 0;
  }
  std::ofstream out(*write, std::ios::binary | std::ios::trunc);
  out << json;
  out.close();
  if (!out) {
    std::cerr << "url-lookalikes: cannot write " << *write << "\n";
    return 1;
  }
  return 0;
}

}  // namespace veldcrawl::dev
