#include "platform/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "platform/charset_tables.hpp"
#include "platform/encoding_detection.hpp"
#include "platform/http.hpp"

namespace veldcrawl::platform {
namespace {

// The labels of the WHATWG Encoding Standard ("Names and labels"), each with its encoding's name.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The ICU converters of the encodings that are neither UTF-8 nor single-byte nor decoded here.
struct Converter {
  std::string_view encoding;
  const char* name;
  bool euro_at_0x80 = false;
  // The single bytes the converter maps otherwise than the standard does (see kShiftJisSingleBytes).
  bool ibm_single_bytes = false;
};

constexpr std::array kConverters{
    // The standard's GBK decoder is its gb18030 decoder.
    Converter{"GBK", "GB18030", true},
    Converter{"gb18030", "GB18030", true},
    // The standard's Big5 includes the Hong Kong extensions.
    Converter{"Big5", "Big5-HKSCS"},
    Converter{"EUC-JP", "EUC-JP"},
    Converter{"ISO-2022-JP", "ISO-2022-JP"},
    // ICU's Shift_JIS is IBM's code page 943, which differs from the standard in single bytes.
    Converter{"Shift_JIS", "Shift_JIS", false, true},
    // The standard's EUC-KR is the Windows code page 949 superset.
    Converter{"EUC-KR", "windows-949"},
    Converter{"UTF-16BE", "UTF-16BE"},
    Converter{"UTF-16LE", "UTF-16LE"},
};

constexpr std::array kLabels{
    Label{"unicode-1-1-utf-8", "UTF-8"},
    Label{"unicode11utf8", "UTF-8"},
    Label{"unicode20utf8", "UTF-8"},
    Label{"utf-8", "UTF-8"},
    Label{"utf8", "UTF-8"},
    Label{"x-unicode20utf8", "UTF-8"},
    Label{"866", "IBM866"},
    Label{"cp866", "IBM866"},
    Label{"csibm866", "IBM866"},
    Label{"ibm866", "IBM866"},
    Label{"csisolatin2", "ISO-8859-2"},
    Label{"iso-8859-2", "ISO-8859-2"},
    Label{"iso-ir-101", "ISO-8859-2"},
    Label{"iso8859-2", "ISO-8859-2"},
    Label{"iso88592", "ISO-8859-2"},
    Label{"iso_8859-2", "ISO-8859-2"},
    Label{"iso_8859-2:1987", "ISO-8859-2"},
    Label{"l2", "ISO-8859-2"},
    Label{"latin2", "ISO-8859-2"},
    Label{"csisolatin3", "ISO-8859-3"},
    Label{"iso-8859-3", "ISO-8859-3"},
    Label{"iso-ir-109", "ISO-8859-3"},
    Label{"iso8859-3", "ISO-8859-3"},
    Label{"iso88593", "ISO-8859-3"},
    Label{"iso_8859-3", "ISO-8859-3"},
    Label{"iso_8859-3:1988", "ISO-8859-3"},
    Label{"l3", "ISO-8859-3"},
    Label{"latin3", "ISO-8859-3"},
    Label{"csisolatin4", "ISO-8859-4"},
    Label{"iso-8859-4", "ISO-8859-4"},
    Label{"iso-ir-110", "ISO-8859-4"},
    Label{"iso8859-4", "ISO-8859-4"},
    Label{"iso88594", "ISO-8859-4"},
    Label{"iso_8859-4", "ISO-8859-4"},
    Label{"iso_8859-4:1988", "ISO-8859-4"},
    Label{"l4", "ISO-8859-4"},
    Label{"latin4", "ISO-8859-4"},
    Label{"csisolatincyrillic", "ISO-8859-5"},
    Label{"cyrillic", "ISO-8859-5"},
    Label{"iso-8859-5", "ISO-8859-5"},
    Label{"iso-ir-144", "ISO-8859-5"},
    Label{"iso8859-5", "ISO-8859-5"},
    Label{"iso88595", "ISO-8859-5"},
    Label{"iso_8859-5", "ISO-8859-5"},
    Label{"iso_8859-5:1988", "ISO-8859-5"},
    Label{"arabic", "ISO-8859-6"},
    Label{"asmo-708", "ISO-8859-6"},
    Label{"csiso88596e", "ISO-8859-6"},
    Label{"csiso88596i", "ISO-8859-6"},
    Label{"csisolatinarabic", "ISO-8859-6"},
    Label{"ecma-114", "ISO-8859-6"},
    Label{"iso-8859-6", "ISO-8859-6"},
    Label{"iso-8859-6-e", "ISO-8859-6"},
    Label{"iso-8859-6-i", "ISO-8859-6"},
    Label{"iso-ir-127", "ISO-8859-6"},
    Label{"iso8859-6", "ISO-8859-6"},
    Label{"iso88596", "ISO-8859-6"},
    Label{"iso_8859-6", "ISO-8859-6"},
    Label{"iso_8859-6:1987", "ISO-8859-6"},
    Label{"csisolatingreek", "ISO-8859-7"},
    Label{"ecma-118", "ISO-8859-7"},
    Label{"elot_928", "ISO-8859-7"},
    Label{"greek", "ISO-8859-7"},
    Label{"greek8", "ISO-8859-7"},
    Label{"iso-8859-7", "ISO-8859-7"},
    Label{"iso-ir-126", "ISO-8859-7"},
    Label{"iso8859-7", "ISO-8859-7"},
    Label{"iso88597", "ISO-8859-7"},
    Label{"iso_8859-7", "ISO-8859-7"},
    Label{"iso_8859-7:1987", "ISO-8859-7"},
    Label{"sun_eu_greek", "ISO-8859-7"},
    Label{"csiso88598e", "ISO-8859-8"},
    Label{"csisolatinhebrew", "ISO-8859-8"},
    Label{"hebrew", "ISO-8859-8"},
    Label{"iso-8859-8", "ISO-8859-8"},
    Label{"iso-8859-8-e", "ISO-8859-8"},
    Label{"iso-ir-138", "ISO-8859-8"},
    Label{"iso8859-8", "ISO-8859-8"},
    Label{"iso88598", "ISO-8859-8"},
    Label{"iso_8859-8", "ISO-8859-8"},
    Label{"iso_8859-8:1988", "ISO-8859-8"},
    Label{"visual", "ISO-8859-8"},
    Label{"csiso88598i", "ISO-8859-8-I"},
    Label{"iso-8859-8-i", "ISO-8859-8-I"},
    Label{"logical", "ISO-8859-8-I"},
    Label{"csisolatin6", "ISO-8859-10"},
    Label{"iso-8859-10", "ISO-8859-10"},
    Label{"iso-ir-157", "ISO-8859-10"},
    Label{"iso8859-10", "ISO-8859-10"},
    Label{"iso885910", "ISO-8859-10"},
    Label{"l6", "ISO-8859-10"},
    Label{"latin6", "ISO-8859-10"},
    Label{"iso-8859-13", "ISO-8859-13"},
    Label{"iso8859-13", "ISO-8859-13"},
    Label{"iso885913", "ISO-8859-13"},
    Label{"iso-8859-14", "ISO-8859-14"},
    Label{"iso8859-14", "ISO-8859-14"},
    Label{"iso885914", "ISO-8859-14"},
    Label{"csisolatin9", "ISO-8859-15"},
    Label{"iso-8859-15", "ISO-8859-15"},
    Label{"iso8859-15", "ISO-8859-15"},
    Label{"iso885915", "ISO-8859-15"},
    Label{"iso_8859-15", "ISO-8859-15"},
    Label{"l9", "ISO-8859-15"},
    Label{"iso-8859-16", "ISO-8859-16"},
    Label{"cskoi8r", "KOI8-R"},
    Label{"koi", "KOI8-R"},
    Label{"koi8", "KOI8-R"},
    Label{"koi8-r", "KOI8-R"},
    Label{"koi8_r", "KOI8-R"},
    Label{"koi8-ru", "KOI8-U"},
    Label{"koi8-u", "KOI8-U"},
    Label{"csmacintosh", "macintosh"},
    Label{"mac", "macintosh"},
    Label{"macintosh", "macintosh"},
    Label{"x-mac-roman", "macintosh"},
    Label{"dos-874", "windows-874"},
    Label{"iso-8859-11", "windows-874"},
    Label{"iso8859-11", "windows-874"},
    Label{"iso885911", "windows-874"},
    Label{"tis-620", "windows-874"},
    Label{"windows-874", "windows-874"},
    Label{"cp1250", "windows-1250"},
    Label{"windows-1250", "windows-1250"},
    Label{"x-cp1250", "windows-1250"},
    Label{"cp1251", "windows-1251"},
    Label{"windows-1251", "windows-1251"},
    Label{"x-cp1251", "windows-1251"},
    Label{"ansi_x3.4-1968", "windows-1252"},
    Label{"ascii", "windows-1252"},
    Label{"cp1252", "windows-1252"},
    Label{"cp819", "windows-1252"},
    Label{"csisolatin1", "windows-1252"},
    Label{"ibm819", "windows-1252"},
    Label{"iso-8859-1", "windows-1252"},
    Label{"iso-ir-100", "windows-1252"},
    Label{"iso8859-1", "windows-1252"},
    Label{"iso88591", "windows-1252"},
    Label{"iso_8859-1", "windows-1252"},
    Label{"iso_8859-1:1987", "windows-1252"},
    Label{"l1", "windows-1252"},
    Label{"latin1", "windows-1252"},
    Label{"us-ascii", "windows-1252"},
    Label{"windows-1252", "windows-1252"},
    Label{"x-cp1252", "windows-1252"},
    Label{"cp1253", "windows-1253"},
    Label{"windows-1253", "windows-1253"},
    Label{"x-cp1253", "windows-1253"},
    Label{"cp1254", "windows-1254"},
    Label{"csisolatin5", "windows-1254"},
    Label{"iso-8859-9", "windows-1254"},
    Label{"iso-ir-148", "windows-1254"},
    Label{"iso8859-9", "windows-1254"},
    Label{"iso88599", "windows-1254"},
    Label{"iso_8859-9", "windows-1254"},
    Label{"iso_8859-9:1989", "windows-1254"},
    Label{"l5", "windows-1254"},
    Label{"latin5", "windows-1254"},
    Label{"windows-1254", "windows-1254"},
    Label{"x-cp1254", "windows-1254"},
    Label{"cp1255", "windows-1255"},
    Label{"windows-1255", "windows-1255"},
    Label{"x-cp1255", "windows-1255"},
    Label{"cp1256", "windows-1256"},
    Label{"windows-1256", "windows-1256"},
    Label{"x-cp1256", "windows-1256"},
    Label{"cp1257", "windows-1257"},
    Label{"windows-1257", "windows-1257"},
    Label{"x-cp1257", "windows-1257"},
    Label{"cp1258", "windows-1258"},
    Label{"windows-1258", "windows-1258"},
    Label{"x-cp1258", "windows-1258"},
    Label{"x-mac-cyrillic", "x-mac-cyrillic"},
    Label{"x-mac-ukrainian", "x-mac-cyrillic"},
    Label{"chinese", "GBK"},
    Label{"csgb2312", "GBK"},
    Label{"csiso58gb231280", "GBK"},
    Label{"gb2312", "GBK"},
    Label{"gb_2312", "GBK"},
    Label{"gb_2312-80", "GBK"},
    Label{"gbk", "GBK"},
    Label{"iso-ir-58", "GBK"},
    Label{"x-gbk", "GBK"},
    Label{"gb18030", "gb18030"},
    Label{"big5", "Big5"},
    Label{"big5-hkscs", "Big5"},
    Label{"cn-big5", "Big5"},
    Label{"csbig5", "Big5"},
    Label{"x-x-big5", "Big5"},
    Label{"cseucpkdfmtjapanese", "EUC-JP"},
    Label{"euc-jp", "EUC-JP"},
    Label{"x-euc-jp", "EUC-JP"},
    Label{"csiso2022jp", "ISO-2022-JP"},
    Label{"iso-2022-jp", "ISO-2022-JP"},
    Label{"csshiftjis", "Shift_JIS"},
    Label{"ms932", "Shift_JIS"},
    Label{"ms_kanji", "Shift_JIS"},
    Label{"shift-jis", "Shift_JIS"},
    Label{"shift_jis", "Shift_JIS"},
    Label{"sjis", "Shift_JIS"},
    Label{"windows-31j", "Shift_JIS"},
    Label{"x-sjis", "Shift_JIS"},
    Label{"cseuckr", "EUC-KR"},
    Label{"csksc56011987", "EUC-KR"},
    Label{"euc-kr", "EUC-KR"},
    Label{"iso-ir-149", "EUC-KR"},
    Label{"korean", "EUC-KR"},
    Label{"ks_c_5601-1987", "EUC-KR"},
    Label{"ks_c_5601-1989", "EUC-KR"},
    Label{"ksc5601", "EUC-KR"},
    Label{"ksc_5601", "EUC-KR"},
    Label{"windows-949", "EUC-KR"},
    Label{"csiso2022kr", "replacement"},
    Label{"hz-gb-2312", "replacement"},
    Label{"iso-2022-cn", "replacement"},
    Label{"iso-2022-cn-ext", "replacement"},
    Label{"iso-2022-kr", "replacement"},
    Label{"replacement", "replacement"},
    Label{"unicodefffe", "UTF-16BE"},
    Label{"utf-16be", "UTF-16BE"},
    Label{"csunicode", "UTF-16LE"},
    Label{"iso-10646-ucs-2", "UTF-16LE"},
    Label{"ucs-2", "UTF-16LE"},
    Label{"unicode", "UTF-16LE"},
    Label{"unicodefeff", "UTF-16LE"},
    Label{"utf-16", "UTF-16LE"},
    Label{"utf-16le", "UTF-16LE"},
    Label{"x-user-defined", "x-user-defined"},
};

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_http_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string decode_single_byte(const std::array<char16_t, 128>& upper, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      append_utf8(out, upper[byte - 0x80]);
    }
  }
  return out;
}

// x-user-defined: bytes 0x80 to 0xFF map to U+F780 to U+F7FF.
constexpr std::array<char16_t, 128> kUserDefinedUpper = [] {
  std::array<char16_t, 128> upper{};
  for (std::size_t i = 0; i < upper.size(); ++i) upper[i] = static_cast<char16_t>(0xF780 + i);
  return upper;
}();

// The single bytes that IBM's code page 943 maps otherwise than the standard's Shift_JIS decoder:
// it swaps the controls 0x1A, 0x1C and 0x7F (IBM's PC control layout) and maps 0x80, 0xA0 and
// 0xFD to 0xFF to U+001A, where the standard keeps the ASCII bytes and 0x80 as themselves and
// takes the others for errors. None of them begins a two-byte sequence, so a code unit decoded
// from one of them comes from that byte alone.
constexpr std::array<std::pair<unsigned char, char16_t>, 8> kShiftJisSingleBytes{{
    {0x1A, 0x001A},
    {0x1C, 0x001C},
    {0x7F, 0x007F},
    {0x80, 0x0080},
    {0xA0, 0xFFFD},
    {0xFD, 0xFFFD},
    {0xFE, 0xFFFD},
    {0xFF, 0xFFFD},
}};

// Every malformed or unmapped sequence becomes one U+FFFD (ICU's own substitution would give
// U+001A for some single-byte converters). With a non-null context (the standard's gb18030
// decoder) a lone byte 0x80 is U+20AC, which ICU's GB18030 does not map.
void substitute_replacement(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                            int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone carry no input
  const bool euro = context != nullptr && length == 1 && static_cast<unsigned char>(bytes[0]) == 0x80;
  const UChar replacement = euro ? 0x20AC : 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Decodes with the named ICU converter; nullopt when ICU lacks it.
std::optional<std::string> decode_with_icu(const Converter& converter_entry, std::string_view bytes) {
  const char* converter_name = converter_entry.name;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(converter_name, &error));
  if (U_FAILURE(error) || !converter) return std::nullopt;
  static const bool kEuroAt0x80 = true;
  ucnv_setToUCallBack(converter.get(), substitute_replacement,
                      converter_entry.euro_at_0x80 ? &kEuroAt0x80 : nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return std::nullopt;

  std::vector<UChar> utf16(bytes.size() + 16);
  // Where each code unit came from, when single bytes are mapped again below.
  std::vector<int32_t> offsets(converter_entry.ibm_single_bytes ? utf16.size() : 0);
  UChar* target = utf16.data();
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  for (;;) {
    error = U_ZERO_ERROR;
    const std::size_t used = static_cast<std::size_t>(target - utf16.data());
    const char* const call_source = source;
    int32_t* const call_offsets = offsets.empty() ? nullptr : offsets.data() + used;
    ucnv_toUnicode(converter.get(), &target, utf16.data() + utf16.size(), &source, source_end, call_offsets,
                   true, &error);
    if (call_offsets) {
      // ICU counts each call's offsets from that call's first byte (Shift_JIS never needs a
      // second call: it gives at most one code unit a byte).
      const auto base = static_cast<int32_t>(call_source - bytes.data());
      for (int32_t* at = call_offsets; at != offsets.data() + (target - utf16.data()); ++at) {
        if (*at >= 0) *at += base;
      }
    }
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
    const std::size_t written = static_cast<std::size_t>(target - utf16.data());
    utf16.resize(utf16.size() * 2);
    if (!offsets.empty()) offsets.resize(utf16.size());
    target = utf16.data() + written;
  }
  if (U_FAILURE(error)) return std::nullopt;
  const std::size_t units = static_cast<std::size_t>(target - utf16.data());
  for (std::size_t i = 0; i < units && !offsets.empty(); ++i) {
    if (offsets[i] < 0 || static_cast<std::size_t>(offsets[i]) >= bytes.size()) continue;
    const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(offsets[i])]);
    for (const auto& [single, code_unit] : kShiftJisSingleBytes) {
      if (byte == single) utf16[i] = code_unit;
    }
  }
  if (units > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 3)) return std::nullopt;

  std::string out(units * 3, '\0');
  int32_t length = 0;
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                     static_cast<int32_t>(units), 0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string decode_as(std::string_view encoding, std::string_view bytes) {
  if (encoding == "UTF-8") return base::to_valid_utf8(bytes);
  if (const auto* upper = single_byte_upper_half(encoding)) return decode_single_byte(*upper, bytes);
  // ISO-8859-8-I differs from ISO-8859-8 only in display direction.
  if (encoding == "ISO-8859-8-I") return decode_as("ISO-8859-8", bytes);
  if (encoding == "x-user-defined") return decode_single_byte(kUserDefinedUpper, bytes);
  // The replacement decoder turns any input into one U+FFFD and empty input into nothing.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(kReplacementCharacter);
  for (const Converter& converter : kConverters) {
    if (converter.encoding != encoding) continue;
    if (std::optional<std::string> text = decode_with_icu(converter, bytes)) return std::move(*text);
    break;
  }
  // Only a converter missing from the ICU data ends here: the text is read as UTF-8.
  return base::to_valid_utf8(bytes);
}

// The encoding a page that declares `encoding` in a meta element is read in: a UTF-16 one is
// UTF-8 (bytes that the prescan could read as ASCII are no UTF-16) and x-user-defined is
// windows-1252.
std::string_view declared_encoding(std::string_view encoding) {
  if (encoding == "UTF-16BE" || encoding == "UTF-16LE") return "UTF-8";
  if (encoding == "x-user-defined") return "windows-1252";
  return encoding;
}

// The bytes the prescan of an HTML body looks at.
constexpr std::size_t kPrescanLength = 1024;

bool is_prescan_space(unsigned char byte) {
  return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

bool is_ascii_letter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

unsigned char lower_byte(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 0x20) : byte;
}

// One attribute the prescan reads: its name and value with ASCII letters lowered, the other bytes
// as they are (no label holds a byte past ASCII, so none of them names an encoding).
struct PrescanAttribute {
  std::string name;
  std::string value;
};

// The HTML standard's prescan over the first bytes of a body. Running out of bytes anywhere ends
// it without an answer: `end` is set and nothing more is read.
class Prescan {
 public:
  explicit Prescan(std::string_view bytes) : bytes_(bytes.substr(0, kPrescanLength)) {}

  std::optional<std::string_view> run() {
    if (bytes_.starts_with(std::string_view("<\0?\0x\0", 6))) return "UTF-16LE";
    if (bytes_.starts_with(std::string_view("\0<\0?\0x", 6))) return "UTF-16BE";
    for (; position_ < bytes_.size() && !end_; ++position_) {
      if (matches("<!--")) {
        // Past the first "-->" whose dashes may be those of "<!--" itself ("<!-->").
        const std::size_t close = bytes_.find("-->", position_ + 2);
        if (close == std::string_view::npos) return std::nullopt;
        position_ = close + 2;
      } else if (matches_meta()) {
        position_ += 6;
        if (const std::optional<std::string_view> found = read_meta()) return found;
      } else if (at(0) == '<' && (is_ascii_letter(at(1)) || (at(1) == '/' && is_ascii_letter(at(2))))) {
        while (position_ < bytes_.size() && !is_prescan_space(at(0)) && at(0) != '>') ++position_;
        while (!end_ && next_attribute()) {
        }
      } else if (matches("<!") || matches("</") || matches("<?")) {
        const std::size_t close = bytes_.find('>', position_ + 1);
        if (close == std::string_view::npos) return std::nullopt;
        position_ = close;
      }
    }
    return std::nullopt;
  }

 private:
  // The byte `ahead` places on; 0 past the end (no step of the scan acts on a NUL there).
  unsigned char at(std::size_t ahead) const {
    return position_ + ahead < bytes_.size() ? static_cast<unsigned char>(bytes_[position_ + ahead]) : 0;
  }

  bool matches(std::string_view text) const { return bytes_.substr(position_).starts_with(text); }

  // "<meta" in any case, then white space or "/".
  bool matches_meta() const {
    if (position_ + 6 > bytes_.size()) return false;
    const std::string_view word = bytes_.substr(position_, 5);
    return base::ascii_iequals(word, "<meta") && (is_prescan_space(at(5)) || at(5) == '/');
  }

  // Moves to the next byte; false (and the scan ended) when there is none.
  bool advance() {
    ++position_;
    if (position_ >= bytes_.size()) end_ = true;
    return !end_;
  }

  // The attributes of one meta element up to its ">", and the encoding they declare.
  std::optional<std::string_view> read_meta() {
    std::vector<std::string> seen;
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    bool charset_given = false;
    std::optional<std::string_view> charset;  // absent once given: a label no encoding has
    while (std::optional<PrescanAttribute> attribute = next_attribute()) {
      if (std::find(seen.begin(), seen.end(), attribute->name) != seen.end()) continue;
      seen.push_back(attribute->name);
      if (attribute->name == "http-equiv") {
        if (attribute->value == "content-type") got_pragma = true;
      } else if (attribute->name == "content") {
        const std::optional<std::string_view> found = meta_content_charset(attribute->value);
        if (found && !charset_given) {
          charset_given = true;
          charset = found;
          need_pragma = true;
        }
      } else if (attribute->name == "charset") {
        charset_given = true;
        charset = encoding_for_label(attribute->value);
        need_pragma = false;
      }
    }
    if (end_ || !need_pragma || (*need_pragma && !got_pragma) || !charset) return std::nullopt;
    return declared_encoding(*charset);
  }

  // The standard's "get an attribute": absent at the element's ">" (where it leaves the position)
  // and when the bytes run out.
  std::optional<PrescanAttribute> next_attribute() {
    while (is_prescan_space(at(0)) || at(0) == '/') {
      if (!advance()) return std::nullopt;
    }
    if (position_ >= bytes_.size()) {
      end_ = true;
      return std::nullopt;
    }
    if (at(0) == '>') return std::nullopt;
    PrescanAttribute attribute;
    // The name, up to "=", white space, "/" or ">".
    for (;;) {
      const unsigned char byte = at(0);
      if (byte == '=' && !attribute.name.empty()) {
        if (!advance()) return std::nullopt;
        return read_value(std::move(attribute));
      }
      if (is_prescan_space(byte)) break;
      if (byte == '/' || byte == '>') return attribute;
      attribute.name += static_cast<char>(lower_byte(byte));
      if (!advance()) return std::nullopt;
    }
    while (is_prescan_space(at(0))) {
      if (!advance()) return std::nullopt;
    }
    if (at(0) != '=') return attribute;
    if (!advance()) return std::nullopt;
    return read_value(std::move(attribute));
  }

  // The value after "=": quoted (up to the same quote, past which the position moves) or up to
  // white space or ">" (where the position stays).
  std::optional<PrescanAttribute> read_value(PrescanAttribute attribute) {
    while (is_prescan_space(at(0))) {
      if (!advance()) return std::nullopt;
    }
    const unsigned char first = at(0);
    if (first == '"' || first == '\'') {
      for (;;) {
        if (!advance()) return std::nullopt;
        if (at(0) == first) {
          // Past the closing quote; the bytes may end right there.
          ++position_;
          return attribute;
        }
        attribute.value += static_cast<char>(lower_byte(at(0)));
      }
    }
    if (first == '>') return attribute;
    attribute.value += static_cast<char>(lower_byte(first));
    for (;;) {
      if (!advance()) return std::nullopt;
      const unsigned char byte = at(0);
      if (is_prescan_space(byte) || byte == '>') return attribute;
      attribute.value += static_cast<char>(lower_byte(byte));
    }
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
  bool end_ = false;
};

}  // namespace

std::optional<std::string_view> meta_content_charset(std::string_view content) {
  std::size_t position = 0;
  for (;;) {
    // The next "charset" in any case.
    std::size_t found = std::string_view::npos;
    for (std::size_t at = position; at + 7 <= content.size(); ++at) {
      if (base::ascii_iequals(content.substr(at, 7), "charset")) {
        found = at;
        break;
      }
    }
    if (found == std::string_view::npos) return std::nullopt;
    position = found + 7;
    while (position < content.size() && is_ascii_whitespace(content[position])) ++position;
    if (position >= content.size() || content[position] != '=') continue;
    ++position;
    while (position < content.size() && is_ascii_whitespace(content[position])) ++position;
    if (position >= content.size()) return std::nullopt;
    const char first = content[position];
    if (first == '"' || first == '\'') {
      const std::size_t close = content.find(first, position + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return encoding_for_label(content.substr(position + 1, close - position - 1));
    }
    std::size_t end = position;
    while (end < content.size() && !is_ascii_whitespace(content[end]) && content[end] != ';') ++end;
    return encoding_for_label(content.substr(position, end - position));
  }
}

std::optional<std::string_view> prescan_html_encoding(std::string_view bytes) {
  return Prescan(bytes).run();
}

std::optional<std::string> charset_parameter(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  const std::size_t end = content_type.size();
  while (at < end) {
    while (at < end && is_http_whitespace(content_type[at])) ++at;
    const std::size_t name_start = at;
    while (at < end && content_type[at] != ';' && content_type[at] != '=') ++at;
    const std::string name = base::ascii_lower(content_type.substr(name_start, at - name_start));
    if (at < end && content_type[at] == ';') {
      ++at;
      continue;
    }
    if (at >= end) break;
    ++at;  // past '='
    std::string value;
    if (at < end && content_type[at] == '"') {
      // An HTTP quoted string: a backslash takes the next character literally; the text after the
      // closing quote up to the next ';' is ignored.
      ++at;
      while (at < end && content_type[at] != '"') {
        if (content_type[at] == '\\' && at + 1 < end) ++at;
        value += content_type[at];
        ++at;
      }
      while (at < end && content_type[at] != ';') ++at;
    } else {
      const std::size_t value_start = at;
      while (at < end && content_type[at] != ';') ++at;
      std::string_view raw = content_type.substr(value_start, at - value_start);
      while (!raw.empty() && is_http_whitespace(raw.back())) raw.remove_suffix(1);
      value = std::string(raw);
      if (value.empty()) {
        ++at;
        continue;
      }
    }
    if (at < end) ++at;  // past ';'
    if (name == "charset") return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
  }
  return std::nullopt;
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  for (const Label& entry : kLabels) {
    if (base::ascii_iequals(entry.label, label)) return entry.encoding;
  }
  return std::nullopt;
}

namespace {

// The encoding the body's byte-order mark names, when it starts with one.
std::optional<std::string_view> byte_order_mark_encoding(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (bytes.starts_with("\xFF\xFE")) return "UTF-16LE";
  if (bytes.starts_with("\xFE\xFF")) return "UTF-16BE";
  return std::nullopt;
}

// The byte-order mark's decoding, when the body starts with one.
std::optional<std::string> decode_by_byte_order_mark(std::string_view bytes) {
  const std::optional<std::string_view> encoding = byte_order_mark_encoding(bytes);
  if (!encoding) return std::nullopt;
  return decode_as(*encoding, bytes.substr(*encoding == "UTF-8" ? 3 : 2));
}

// The encoding the charset parameter of `content_type` names, when it names one.
std::optional<std::string_view> header_encoding(std::optional<std::string_view> content_type) {
  if (!content_type) return std::nullopt;
  const std::optional<std::string> label = charset_parameter(*content_type);
  if (!label) return std::nullopt;
  return encoding_for_label(*label);
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (std::optional<std::string> text = decode_by_byte_order_mark(bytes)) return std::move(*text);
  return decode_as(header_encoding(content_type).value_or("UTF-8"), bytes);
}

std::string_view encoding_source_name(EncodingSource source) {
  switch (source) {
    case EncodingSource::byte_order_mark:
      return "byteOrderMark";
    case EncodingSource::header:
      return "header";
    case EncodingSource::meta:
      return "meta";
    case EncodingSource::late_meta:
      return "lateMeta";
    case EncodingSource::detected:
      return "detected";
    case EncodingSource::none:
      break;
  }
  return "default";
}

HtmlEncoding sniff_html_encoding(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (const std::optional<std::string_view> encoding = byte_order_mark_encoding(bytes)) {
    return {*encoding, EncodingSource::byte_order_mark};
  }
  if (const std::optional<std::string_view> encoding = header_encoding(content_type)) {
    return {*encoding, EncodingSource::header};
  }
  if (const std::optional<std::string_view> encoding = prescan_html_encoding(bytes)) {
    return {*encoding, EncodingSource::meta};
  }
  return {};
}

HtmlBodyDecoding decode_html_body_as(std::string_view bytes, HtmlEncoding found) {
  if (found.source == EncodingSource::byte_order_mark) {
    if (std::optional<std::string> text = decode_by_byte_order_mark(bytes)) {
      return {std::move(*text), found.encoding, found.source};
    }
  }
  return {decode_as(found.encoding, bytes), found.encoding, found.source};
}

HtmlBodyDecoding decode_html_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  HtmlEncoding found = sniff_html_encoding(bytes, content_type);
  if (found.source == EncodingSource::none) found = detect_undeclared_encoding(bytes);
  return decode_html_body_as(bytes, found);
}

std::string decode_html_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  return decode_html_body(bytes, content_type).text;
}

std::string decode_in_encoding(std::string_view encoding, std::string_view bytes) { return decode_as(encoding, bytes); }

std::optional<std::string_view> meta_element_encoding(std::optional<std::string_view> charset,
                                                      std::optional<std::string_view> http_equiv,
                                                      std::optional<std::string_view> content) {
  std::optional<std::string_view> found;
  if (charset) found = encoding_for_label(*charset);
  if (!found && http_equiv && content && base::ascii_iequals(*http_equiv, "content-type")) {
    found = meta_content_charset(*content);
  }
  if (!found) return std::nullopt;
  return declared_encoding(*found);
}

}  // namespace veldcrawl::platform
