// The interface's copy of ICU's data for readable URLs: the delimiter look-alikes and the code
// points whose confusable skeleton is ASCII, as code point ranges, and the scripts of Unicode's
// Script_Extensions, with the ICU and Unicode versions they come from. The look-alikes are those
// of the documents' own test (base/readable_url.hpp), so the interface and the documents decode
// the same escapes.
#include "url_lookalikes.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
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

// The short names (ISO 15924) of the scripts that some code point's Script_Extensions holds, less
// Common and Inherited, sorted.
std::vector<std::string> extension_scripts() {
  std::vector<bool> seen(static_cast<std::size_t>(u_getIntPropertyMaxValue(UCHAR_SCRIPT)) + 1, false);
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    UScriptCode scripts[64];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t count = uscript_getScriptExtensions(c, scripts, 64, &status);
    if (U_FAILURE(status)) continue;
    for (std::int32_t i = 0; i < count; ++i) {
      const auto code = static_cast<std::size_t>(scripts[i]);
      if (code < seen.size()) seen[code] = true;
    }
  }
  std::vector<std::string> names;
  for (std::size_t code = 0; code < seen.size(); ++code) {
    if (!seen[code] || code == USCRIPT_COMMON || code == USCRIPT_INHERITED) continue;
    const char* name =
        u_getPropertyValueName(UCHAR_SCRIPT, static_cast<std::int32_t>(code), U_SHORT_PROPERTY_NAME);
    if (name != nullptr) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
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
  out << "  \"delimiterLookalikes\": ";
  write_ranges(out, non_ascii_ranges(rules::delimiter_lookalike));
  out << ",\n  \"asciiSkeleton\": ";
  write_ranges(out, non_ascii_ranges(rules::ascii_skeleton));
  out << ",\n  \"scripts\": [";
  const std::vector<std::string> scripts = extension_scripts();
  for (std::size_t i = 0; i < scripts.size(); ++i)
    out << (i == 0 ? "\n    \"" : ",\n    \"") << scripts[i] << "\"";
  out << (scripts.empty() ? "]" : "\n  ]") << "\n}\n";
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
