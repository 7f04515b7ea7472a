#include "platform/encoding_detection.hpp"

#include <uchardet/uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::platform {
namespace {

// The bytes past the first one above ASCII that the detection reads. The detector's reading
// settles within a few kilobytes of text; the bound keeps its cost, and that of the readings the
// decision weighs, on a page of the fetch's size to a few milliseconds.
constexpr std::size_t kDetectorWindow = 256 * 1024;

// The bytes of the detector's window that the readings weighed (and ICU's detector) read: enough
// words for any language to show, and a bound on the cost of the costliest page, whose bytes no
// reading fits, so that every encoding is weighed.
constexpr std::size_t kReadingWindow = 64 * 1024;

constexpr std::string_view kWindows1252 = "windows-1252";

// Whether `bytes` are UTF-8 but for a last character that the end cuts (a body kept up to a
// bound): its lead byte and the continuation bytes that follow it could still make a well-formed
// sequence.
bool is_utf8_cut_at_end(std::string_view bytes) {
  if (base::is_valid_utf8(bytes)) return true;
  std::size_t lead = bytes.size();
  for (std::size_t back = 0; back < 3 && lead > 0; ++back) {
    --lead;
    if ((static_cast<unsigned char>(bytes[lead]) & 0xC0) != 0x80) break;
  }
  const auto first = static_cast<unsigned char>(bytes[lead]);
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  const std::string_view tail = bytes.substr(lead);
  if (length <= tail.size() || !base::is_valid_utf8(bytes.substr(0, lead))) return false;
  // A completion of the tail: the second byte's range depends on the lead (Unicode Table 3-7),
  // so each of three second bytes is tried.
  for (const char second : {'\x80', '\x90', '\xA0'}) {
    std::string completed(tail);
    while (completed.size() < length) completed += completed.size() == 1 ? second : '\x80';
    if (base::is_valid_utf8(completed)) return true;
  }
  return false;
}

struct DetectorDelete {
  void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

// The encoding of the Encoding Standard that the detector's name for a charset stands for. The
// detector names some encodings otherwise than the standard's labels do; the ones that are no
// encoding of the standard (EUC-TW, VISCII, IBM855, Mac Central European) and the ones a page read
// from the network must never get (UTF-16 and UTF-32 without a byte-order mark, the replacement
// encoding of ISO-2022-KR, ISO-2022-CN and HZ) stand for none.
std::optional<std::string_view> detected_charset_encoding(std::string_view name) {
  if (base::ascii_iequals(name, "UHC")) return "EUC-KR";  // the standard's EUC-KR is code page 949
  if (base::ascii_iequals(name, "MAC-CYRILLIC")) return "x-mac-cyrillic";
  const std::optional<std::string_view> encoding = encoding_for_label(name);
  if (!encoding || *encoding == "UTF-16BE" || *encoding == "UTF-16LE" || *encoding == "replacement" ||
      *encoding == "x-user-defined") {
    return std::nullopt;
  }
  return encoding;
}

// The languages each encoding was made for, by their CLDR locales: a reading in that encoding is
// held to their letters. windows-1252's are the languages of the Latin script that the HTML
// standard's table gives windows-1252 and that it writes whole.
constexpr std::array<std::string_view, 20> kWindows1252Languages{"af", "ca", "da", "de", "en", "es", "eu",
                                                                 "fi", "fo", "fr", "ga", "gl", "is", "it",
                                                                 "nb", "nn", "nl", "pt", "sq", "sv"};
constexpr std::array<std::string_view, 8> kCentralEuropeanLanguages{"bs", "cs", "hr", "hu",
                                                                    "pl", "ro", "sk", "sl"};

struct EncodingLanguages {
  std::string_view encoding;
  std::span<const std::string_view> languages;
  // A single-byte encoding of the Latin script: its answer is weighed against windows-1252's.
  bool latin_single_byte = false;
};

constexpr std::array<std::string_view, 2> kLatin3Languages{"eo", "mt"};
constexpr std::array<std::string_view, 3> kBalticLanguages{"et", "lt", "lv"};
constexpr std::array<std::string_view, 4> kLatin7Languages{"et", "lt", "lv", "pl"};
constexpr std::array<std::string_view, 1> kTurkish{"tr"};
constexpr std::array<std::string_view, 2> kNordicLanguages{"kl", "se"};
constexpr std::array<std::string_view, 4> kCelticLanguages{"br", "cy", "ga", "gd"};
constexpr std::array<std::string_view, 21> kLatin9Languages{"af", "ca", "da", "de", "en", "es", "et",
                                                            "eu", "fi", "fo", "fr", "ga", "gl", "is",
                                                            "it", "nb", "nn", "nl", "pt", "sq", "sv"};
constexpr std::array<std::string_view, 6> kLatin10Languages{"hr", "hu", "pl", "ro", "sl", "sq"};
constexpr std::array<std::string_view, 1> kVietnamese{"vi"};
constexpr std::array<std::string_view, 7> kCyrillicLanguages{"be", "bg", "kk", "mk", "ru", "sr", "uk"};
constexpr std::array<std::string_view, 2> kKoi8rLanguages{"bg", "ru"};
constexpr std::array<std::string_view, 2> kKoi8uLanguages{"ru", "uk"};
constexpr std::array<std::string_view, 1> kRussian{"ru"};
constexpr std::array<std::string_view, 4> kLatinCyrillicLanguages{"bg", "mk", "ru", "sr"};
constexpr std::array<std::string_view, 3> kMacCyrillicLanguages{"bg", "ru", "uk"};
constexpr std::array<std::string_view, 1> kSimplifiedChinese{"zh"};
constexpr std::array<std::string_view, 1> kTraditionalChinese{"zh_Hant"};
constexpr std::array<std::string_view, 1> kJapanese{"ja"};
constexpr std::array<std::string_view, 1> kKorean{"ko"};
constexpr std::array<std::string_view, 1> kGreek{"el"};
constexpr std::array<std::string_view, 1> kHebrew{"he"};
constexpr std::array<std::string_view, 3> kArabicScriptLanguages{"ar", "fa", "ur"};
constexpr std::array<std::string_view, 1> kArabic{"ar"};
constexpr std::array<std::string_view, 1> kThai{"th"};

constexpr std::array kEncodingLanguages{
    EncodingLanguages{kWindows1252, kWindows1252Languages, true},
    EncodingLanguages{"macintosh", kWindows1252Languages, true},
    EncodingLanguages{"windows-1250", kCentralEuropeanLanguages, true},
    EncodingLanguages{"ISO-8859-2", kCentralEuropeanLanguages, true},
    EncodingLanguages{"ISO-8859-3", kLatin3Languages, true},
    EncodingLanguages{"ISO-8859-4", kBalticLanguages, true},
    EncodingLanguages{"windows-1254", kTurkish, true},
    EncodingLanguages{"ISO-8859-10", kNordicLanguages, true},
    EncodingLanguages{"ISO-8859-13", kLatin7Languages, true},
    EncodingLanguages{"windows-1257", kBalticLanguages, true},
    EncodingLanguages{"ISO-8859-14", kCelticLanguages, true},
    EncodingLanguages{"ISO-8859-15", kLatin9Languages, true},
    EncodingLanguages{"ISO-8859-16", kLatin10Languages, true},
    EncodingLanguages{"windows-1258", kVietnamese, true},
    EncodingLanguages{"windows-1251", kCyrillicLanguages},
    EncodingLanguages{"KOI8-R", kKoi8rLanguages},
    EncodingLanguages{"KOI8-U", kKoi8uLanguages},
    EncodingLanguages{"IBM866", kRussian},
    EncodingLanguages{"ISO-8859-5", kLatinCyrillicLanguages},
    EncodingLanguages{"x-mac-cyrillic", kMacCyrillicLanguages},
    EncodingLanguages{"gb18030", kSimplifiedChinese},
    EncodingLanguages{"GBK", kSimplifiedChinese},
    EncodingLanguages{"Big5", kTraditionalChinese},
    EncodingLanguages{"Shift_JIS", kJapanese},
    EncodingLanguages{"EUC-JP", kJapanese},
    EncodingLanguages{"ISO-2022-JP", kJapanese},
    EncodingLanguages{"EUC-KR", kKorean},
    EncodingLanguages{"ISO-8859-7", kGreek},
    EncodingLanguages{"windows-1253", kGreek},
    EncodingLanguages{"ISO-8859-8", kHebrew},
    EncodingLanguages{"ISO-8859-8-I", kHebrew},
    EncodingLanguages{"windows-1255", kHebrew},
    EncodingLanguages{"windows-1256", kArabicScriptLanguages},
    EncodingLanguages{"ISO-8859-6", kArabic},
    EncodingLanguages{"windows-874", kThai},
};

const EncodingLanguages* encoding_languages(std::string_view encoding) {
  for (const EncodingLanguages& entry : kEncodingLanguages) {
    if (entry.encoding == encoding) return &entry;
  }
  return nullptr;
}

bool is_latin_single_byte(std::string_view encoding) {
  const EncodingLanguages* entry = encoding_languages(encoding);
  return entry != nullptr && entry->latin_single_byte;
}

bool serves(std::string_view encoding, std::string_view locale) {
  const EncodingLanguages* entry = encoding_languages(encoding);
  return entry != nullptr &&
         std::find(entry->languages.begin(), entry->languages.end(), locale) != entry->languages.end();
}

// The encodings weighed, in this order where ICU rates them alike, when the detector's answer is
// windows-1252 or none and windows-1252's reading does not fit: Chinese and Japanese first, the
// Korean encoding last (every pair of bytes of its Hangul rows reads as a syllable of the
// language, so that its reading fitting says least), then Cyrillic, and the other Latin ones.
constexpr std::array<std::string_view, 19> kSearchOrder{
    "gb18030",      "Shift_JIS",    "Big5",         "EUC-JP",       "EUC-KR",
    "windows-1251", "KOI8-R",       "windows-1250", "ISO-8859-2",   "windows-1257",
    "windows-1254", "windows-1258", "ISO-8859-7",   "windows-1253", "windows-1255",
    "windows-1256", "windows-874",  "ISO-8859-15",  "ISO-8859-13"};

// The HTML standard's suggested default encodings by the user's locale (13.2.3.3); the other
// locales default to windows-1252. Chinese is its own case: gb18030, or Big5 in the Traditional
// script.
struct LocaleDefault {
  std::string_view language;
  std::string_view encoding;
};
constexpr std::array kLocaleDefaults{
    LocaleDefault{"ar", "windows-1256"},  LocaleDefault{"az", "windows-1254"},
    LocaleDefault{"ba", "windows-1251"},  LocaleDefault{"be", "windows-1251"},
    LocaleDefault{"bg", "windows-1251"},  LocaleDefault{"cs", "windows-1250"},
    LocaleDefault{"el", "ISO-8859-7"},    LocaleDefault{"et", "windows-1257"},
    LocaleDefault{"fa", "windows-1256"},  LocaleDefault{"he", "windows-1255"},
    LocaleDefault{"hr", "windows-1250"},  LocaleDefault{"hu", "ISO-8859-2"},
    LocaleDefault{"ja", "Shift_JIS"},     LocaleDefault{"kk", "windows-1251"},
    LocaleDefault{"ko", "EUC-KR"},        LocaleDefault{"ku", "windows-1254"},
    LocaleDefault{"ky", "windows-1251"},  LocaleDefault{"lt", "windows-1257"},
    LocaleDefault{"lv", "windows-1257"},  LocaleDefault{"mk", "windows-1251"},
    LocaleDefault{"pl", "ISO-8859-2"},    LocaleDefault{"ru", "windows-1251"},
    LocaleDefault{"sah", "windows-1251"}, LocaleDefault{"sk", "windows-1250"},
    LocaleDefault{"sl", "ISO-8859-2"},    LocaleDefault{"sr", "windows-1251"},
    LocaleDefault{"tg", "windows-1251"},  LocaleDefault{"th", "windows-874"},
    LocaleDefault{"tr", "windows-1254"},  LocaleDefault{"tt", "windows-1251"},
    LocaleDefault{"uk", "windows-1251"},  LocaleDefault{"vi", "windows-1258"},
};

// The names ICU's detector gives the encodings of each family it has statistics of.
struct IcuFamily {
  std::string_view encoding;
  std::array<std::string_view, 3> names;
};
constexpr std::array kIcuFamilies{
    IcuFamily{kWindows1252, {"ISO-8859-1", "windows-1252"}},
    IcuFamily{"windows-1250", {"ISO-8859-2", "windows-1250"}},
    IcuFamily{"ISO-8859-2", {"ISO-8859-2", "windows-1250"}},
    IcuFamily{"windows-1254", {"ISO-8859-9", "windows-1254"}},
    IcuFamily{"windows-1251", {"windows-1251"}},
    IcuFamily{"KOI8-R", {"KOI8-R"}},
    IcuFamily{"ISO-8859-5", {"ISO-8859-5"}},
    IcuFamily{"gb18030", {"GB18030"}},
    IcuFamily{"GBK", {"GB18030"}},
    IcuFamily{"Big5", {"Big5"}},
    IcuFamily{"Shift_JIS", {"Shift_JIS"}},
    IcuFamily{"EUC-JP", {"EUC-JP"}},
    IcuFamily{"EUC-KR", {"EUC-KR"}},
    IcuFamily{"ISO-8859-7", {"ISO-8859-7", "windows-1253"}},
    IcuFamily{"windows-1253", {"ISO-8859-7", "windows-1253"}},
    IcuFamily{"ISO-8859-8", {"ISO-8859-8", "ISO-8859-8-I", "windows-1255"}},
    IcuFamily{"windows-1255", {"ISO-8859-8", "ISO-8859-8-I", "windows-1255"}},
    IcuFamily{"ISO-8859-6", {"ISO-8859-6", "windows-1256"}},
    IcuFamily{"windows-1256", {"ISO-8859-6", "windows-1256"}},
};

const IcuFamily* icu_family(std::string_view encoding) {
  for (const IcuFamily& family : kIcuFamilies) {
    if (family.encoding == encoding) return &family;
  }
  return nullptr;
}

struct SetClose {
  void operator()(USet* set) const { uset_close(set); }
};

// The standard exemplar characters of a CLDR locale (the letters its language is written with),
// loaded once a locale for the process; null when ICU has none. The locales come from the tables
// above and the locales of the HTML standard's table, so the cache stays small.
const USet* exemplar_set(std::string_view locale) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<USet, SetClose>, std::less<>> sets;
  const std::lock_guard lock(mutex);
  if (const auto found = sets.find(locale); found != sets.end()) return found->second.get();
  UErrorCode error = U_ZERO_ERROR;
  const std::string name(locale);
  ULocaleData* data = ulocdata_open(name.c_str(), &error);
  std::unique_ptr<USet, SetClose> set;
  if (U_SUCCESS(error) && data != nullptr) {
    set.reset(ulocdata_getExemplarSet(data, nullptr, 0, ULOCDATA_ES_STANDARD, &error));
    if (U_FAILURE(error) || (set && uset_isEmpty(set.get()))) set.reset();
  }
  if (data != nullptr) ulocdata_close(data);
  return sets.emplace(name, std::move(set)).first->second.get();
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_letter(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool is_cased(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_LU_MASK | U_GC_LL_MASK | U_GC_LT_MASK)) != 0;
}

bool is_upper(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_LU_MASK | U_GC_LT_MASK)) != 0;
}

bool is_han(UChar32 c) {
  UErrorCode error = U_ZERO_ERROR;
  return uscript_getScript(c, &error) == USCRIPT_HAN && U_SUCCESS(error);
}

bool is_symbol(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_SM_MASK | U_GC_SC_MASK | U_GC_SK_MASK | U_GC_SO_MASK | U_GC_NO_MASK)) != 0;
}

// Punctuation that stands inside a word of windows-1252's languages: the apostrophe of "l’année"
// and the point of the Catalan "l·l".
bool is_word_punctuation(UChar32 c) {
  return c == 0x2019 || c == 0x00B7;
}

// Symbols that may touch the letters after them (180 °C, ©2024, ®, ™).
bool is_loose_symbol(UChar32 c) {
  return c == 0x00B0 || c == 0x00A9 || c == 0x00AE || c == 0x2122;
}

// How far a reading fits the languages it is held to: the words that hold a character above
// ASCII and the faults of the text around them (`units`), and how many of those missed or are
// faults (`misses`). A reading fits when at most one unit in twenty misses.
struct Fit {
  std::size_t units = 0;
  std::size_t misses = 0;

  [[nodiscard]] bool fits() const { return misses * 20 <= units; }
};

// One language a reading is held to: its exemplar characters (none: any letter, the text's own
// faults alone count), whether they are of the Latin alphabet (its words may hold ASCII letters)
// and whether a hint names it as Chinese or Japanese (any Han character fits).
struct LanguageLetters {
  const USet* letters = nullptr;
  bool latin = false;
  bool any_han = false;
};

// Whether `word` (code points, letters and marks with word punctuation, in the reading's NFC form)
// is written with the letters of `language`.
bool word_fits(const std::u32string& word, const LanguageLetters& language) {
  if (language.letters == nullptr) return true;
  std::size_t letters = 0;
  std::size_t ascii_letters = 0;
  for (const char32_t c : word) {
    if (is_word_punctuation(static_cast<UChar32>(c))) continue;
    ++letters;
    if (c < 0x80) ++ascii_letters;
  }
  // A word of windows-1252's languages and the other Latin ones has its base letters in ASCII; a
  // word of another script has none.
  if (language.latin && letters >= 2 && ascii_letters == 0) return false;
  if (!language.latin && ascii_letters > 0 && ascii_letters < letters) return false;
  bool after_lower = false;
  for (const char32_t code_point : word) {
    const auto c = static_cast<UChar32>(code_point);
    if (is_word_punctuation(c)) {
      after_lower = false;
      continue;
    }
    if (c >= 0x80) {
      const bool known = uset_contains(language.letters, u_tolower(c)) ||
                         uset_contains(language.letters, c) || (language.any_han && is_han(c));
      if (!known) return false;
    }
    if (is_cased(c)) {
      // A capital letter after a small one is no word's spelling.
      if (is_upper(c) && after_lower) return false;
      after_lower = !is_upper(c);
    } else {
      after_lower = false;
    }
  }
  return true;
}

// `word` in Unicode's NFC form, so that a letter followed by its combining mark (Vietnamese in
// windows-1258) is the precomposed letter the exemplar characters list.
std::u32string composed(const std::u32string& word) {
  const bool has_mark =
      std::any_of(word.begin(), word.end(), [](char32_t c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; });
  if (!has_mark) return word;
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  if (U_FAILURE(error)) return word;
  std::vector<UChar> utf16;
  for (const char32_t c : word) {
    if (c > 0xFFFF) {
      utf16.push_back(static_cast<UChar>(0xD7C0 + (c >> 10)));
      utf16.push_back(static_cast<UChar>(0xDC00 | (c & 0x3FF)));
    } else {
      utf16.push_back(static_cast<UChar>(c));
    }
  }
  std::vector<UChar> out(utf16.size() + 8);
  const int32_t length = unorm2_normalize(nfc, utf16.data(), static_cast<int32_t>(utf16.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &error);
  if (U_FAILURE(error)) return word;
  std::u32string result;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(out.data(), i, length, c);
    result.push_back(static_cast<char32_t>(c));
  }
  return result;
}

// How a reading (UTF-8 text, as the decoders write it) fits `languages`.
Fit fit_of(std::string_view text, std::span<const LanguageLetters> languages) {
  std::u32string points;
  points.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Step step = base::utf8_decode_at(text, at);
    points.push_back(step.code_point);
    at += step.length;
  }
  Fit fit;
  const auto at = [&](std::size_t i) -> UChar32 {
    return i < points.size() ? static_cast<UChar32>(points[i]) : 0x20;
  };
  std::u32string word;
  bool word_above_ascii = false;
  const auto end_word = [&] {
    if (word_above_ascii) {
      ++fit.units;
      const std::u32string form = composed(word);
      const bool any = std::any_of(languages.begin(), languages.end(),
                                   [&](const LanguageLetters& l) { return word_fits(form, l); });
      if (!any) ++fit.misses;
    }
    word.clear();
    word_above_ascii = false;
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const UChar32 c = at(i);
    if (is_letter(c) || (is_word_punctuation(c) && !word.empty())) {
      word.push_back(static_cast<char32_t>(c));
      if (c >= 0x80) word_above_ascii = true;
      continue;
    }
    end_word();
    if (c < 0x80) continue;
    // The faults of the text itself: an undecodable byte, a C1 control, a private-use or unassigned
    // code point, a symbol or punctuation inside a word, a symbol before a letter, two symbols in
    // a row.
    const UChar32 previous = i > 0 ? at(i - 1) : 0x20;
    const UChar32 next = at(i + 1);
    const bool fault =
        c == 0xFFFD || (c >= 0x80 && c <= 0x9F) || (U_GET_GC_MASK(c) & (U_GC_CO_MASK | U_GC_CN_MASK)) != 0 ||
        (is_cased(previous) && is_cased(next)) || (is_symbol(c) && !is_loose_symbol(c) && is_letter(next)) ||
        (is_symbol(c) && next >= 0x80 && is_symbol(next));
    if (fault) {
      ++fit.units;
      ++fit.misses;
    }
  }
  end_word();
  return fit;
}

std::string language_part(const char* locale, int32_t (*part)(const char*, char*, int32_t, UErrorCode*)) {
  std::array<char, ULOC_FULLNAME_CAPACITY> buffer{};
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = part(locale, buffer.data(), static_cast<int32_t>(buffer.size()), &error);
  if (U_FAILURE(error) || length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The hint language of an ICU locale id ("und_RU", "fr_CA"), completed by CLDR's likely subtags.
std::optional<HintLanguage> hint_language_of_locale(const std::string& locale) {
  std::array<char, ULOC_FULLNAME_CAPACITY> full{};
  UErrorCode error = U_ZERO_ERROR;
  uloc_addLikelySubtags(locale.c_str(), full.data(), static_cast<int32_t>(full.size()), &error);
  if (U_FAILURE(error)) return std::nullopt;
  std::string language = language_part(full.data(), uloc_getLanguage);
  const std::string script = language_part(full.data(), uloc_getScript);
  if (language.empty() || language == "und") return std::nullopt;
  HintLanguage hint;
  if (language == "zh") {
    const bool traditional = script == "Hant";
    hint.locale = traditional ? "zh_Hant" : "zh";
    hint.default_encoding = traditional ? "Big5" : "gb18030";
    return hint;
  }
  if (language == "no") language = "nb";
  for (const LocaleDefault& entry : kLocaleDefaults) {
    if (entry.language == language) {
      hint.locale = language;
      hint.default_encoding = entry.encoding;
      return hint;
    }
  }
  // The table's other locales default to windows-1252; of those, only the languages of the Latin
  // script say anything of a page's encoding.
  if (script != "Latn") return std::nullopt;
  hint.locale = language;
  hint.default_encoding = kWindows1252;
  hint.western = true;
  return hint;
}

// An ICU match of the detector: the charset's name, its confidence (0 to 100) and the language
// its statistics found (empty when none).
struct IcuMatch {
  std::string name;
  int32_t confidence = 0;
  std::string language;
};

struct DetectorClose {
  void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

std::vector<IcuMatch> icu_matches(std::string_view window) {
  std::vector<IcuMatch> out;
  UErrorCode error = U_ZERO_ERROR;
  const std::unique_ptr<UCharsetDetector, DetectorClose> detector(ucsdet_open(&error));
  if (U_FAILURE(error) || !detector) return out;
  // The detector reads the text between the tags.
  ucsdet_enableInputFilter(detector.get(), true);
  ucsdet_setText(detector.get(), window.data(), static_cast<int32_t>(window.size()), &error);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &error);
  if (U_FAILURE(error) || matches == nullptr) return out;
  for (int32_t i = 0; i < count; ++i) {
    IcuMatch match;
    UErrorCode step = U_ZERO_ERROR;
    if (const char* name = ucsdet_getName(matches[i], &step); name != nullptr && U_SUCCESS(step))
      match.name = name;
    match.confidence = ucsdet_getConfidence(matches[i], &step);
    if (const char* language = ucsdet_getLanguage(matches[i], &step); language != nullptr && U_SUCCESS(step))
      match.language = language;
    if (U_SUCCESS(step)) out.push_back(std::move(match));
  }
  return out;
}

}  // namespace

std::optional<HintLanguage> hint_language_of_tag(std::string_view tag) {
  tag = base::trim_white_space(tag);
  if (tag.empty() || tag.size() > 64) return std::nullopt;
  for (const char c : tag) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return std::nullopt;
  }
  const std::string text(tag);
  std::array<char, ULOC_FULLNAME_CAPACITY> locale{};
  int32_t parsed = 0;
  UErrorCode error = U_ZERO_ERROR;
  uloc_forLanguageTag(text.c_str(), locale.data(), static_cast<int32_t>(locale.size()), &parsed, &error);
  if (U_FAILURE(error) || parsed <= 0) return std::nullopt;
  return hint_language_of_locale(locale.data());
}

std::optional<HintLanguage> hint_language_of_host(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view domain = host.substr(dot + 1);
  if (domain.size() != 2 || !is_ascii_letter(domain[0]) || !is_ascii_letter(domain[1])) return std::nullopt;
  // The United Kingdom's domain is not its ISO 3166 code.
  std::string region = base::ascii_iequals(domain, "uk") ? std::string("GB") : std::string(domain);
  for (char& c : region) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
  // Only a region ISO 3166 assigns (CLDR completes any other as English-speaking).
  bool assigned = false;
  for (const char* const* code = uloc_getISOCountries(); code != nullptr && *code != nullptr; ++code) {
    if (region == *code) {
      assigned = true;
      break;
    }
  }
  if (!assigned) return std::nullopt;
  return hint_language_of_locale("und_" + region);
}

struct UndeclaredEncoding::State {
  std::string_view window;
  bool utf8 = false;
  std::optional<std::string_view> detected;
  // What the decisions have learnt of the bytes, kept for the next decision.
  struct KnownFit {
    std::string encoding;
    std::string languages;
    bool any_han = false;
    bool fits = false;
  };
  std::vector<KnownFit> fits;
  std::optional<std::vector<IcuMatch>> icu;

  std::string_view reading_window() const { return window.substr(0, kReadingWindow); }

  // Whether the reading in `encoding` fits one of `locales`.
  bool reading_fits(std::string_view encoding, std::span<const std::string_view> locales, bool any_han) {
    std::string key;
    for (const std::string_view locale : locales) {
      key += locale;
      key += ' ';
    }
    for (const KnownFit& known : fits) {
      if (known.encoding == encoding && known.languages == key && known.any_han == any_han) return known.fits;
    }
    std::vector<LanguageLetters> languages;
    for (const std::string_view locale : locales) {
      const USet* letters = exemplar_set(locale);
      if (letters == nullptr) continue;
      const bool ideographic = locale == "zh" || locale == "zh_Hant" || locale == "ja";
      languages.push_back(LanguageLetters{letters, uset_contains(letters, 'a') != 0, any_han && ideographic});
    }
    bool result = false;
    if (!languages.empty()) result = fit_of(decode_in_encoding(encoding, reading_window()), languages).fits();
    fits.push_back(KnownFit{std::string(encoding), std::move(key), any_han, result});
    return result;
  }

  // Whether the reading in `encoding` fits the languages that encoding was made for; for UTF-8,
  // which is made for all of them, whether the text's own faults (its undecodable bytes) stay
  // within one in twenty of its words.
  bool reading_fits(std::string_view encoding) {
    if (encoding == "UTF-8") {
      for (const KnownFit& known : fits) {
        if (known.encoding == encoding) return known.fits;
      }
      const std::array<LanguageLetters, 1> any{};
      const bool result = fit_of(decode_in_encoding(encoding, reading_window()), any).fits();
      fits.push_back(KnownFit{std::string(encoding), {}, false, result});
      return result;
    }
    const EncodingLanguages* entry = encoding_languages(encoding);
    return entry != nullptr && reading_fits(encoding, entry->languages, false);
  }

  const std::vector<IcuMatch>& icu_detection() {
    if (!icu) icu = icu_matches(reading_window());
    return *icu;
  }

  // ICU's confidence in an encoding's family; absent when ICU has no statistics of it.
  std::optional<int32_t> icu_confidence(std::string_view encoding) {
    const IcuFamily* family = icu_family(encoding);
    if (family == nullptr) return std::nullopt;
    int32_t best = 0;
    for (const IcuMatch& match : icu_detection()) {
      if (std::find(family->names.begin(), family->names.end(), match.name) != family->names.end())
        best = std::max(best, match.confidence);
    }
    return best;
  }

  // Whether the byte statistics favour the detector's single-byte Latin answer where both its
  // reading and windows-1252's fit: ICU rates its family at least as high as windows-1252's, or,
  // for an encoding ICU has no statistics of, the language ICU finds in the windows-1252 reading
  // lacks letters of that reading.
  bool statistics_favour(std::string_view encoding) {
    if (const std::optional<int32_t> confidence = icu_confidence(encoding))
      return *confidence >= icu_confidence(kWindows1252).value_or(0);
    const IcuFamily* western = icu_family(kWindows1252);
    const IcuMatch* best = nullptr;
    for (const IcuMatch& match : icu_detection()) {
      if (std::find(western->names.begin(), western->names.end(), match.name) == western->names.end())
        continue;
      if (best == nullptr || match.confidence > best->confidence) best = &match;
    }
    if (best == nullptr || best->language.empty()) return false;
    const std::string language = best->language == "no" ? std::string("nb") : best->language;
    const std::array<std::string_view, 1> locales{language};
    return !reading_fits(kWindows1252, locales, false);
  }
};

UndeclaredEncoding::UndeclaredEncoding(std::string_view bytes) : state_(std::make_unique<State>()) {
  if (is_utf8_cut_at_end(bytes)) {
    state_->utf8 = true;
    return;
  }
  // The HTML standard's sniffing lets the reader detect the encoding from the bytes when nothing
  // declares one ("frequency analysis or other algorithms", 13.2.3.2), as browsers do. ASCII says
  // nothing of an encoding: the detector reads from the byte before the first one above it, so
  // that a byte-order mark in the middle of the page (an included file's) is not taken for the
  // mark of the whole page, which the detector looks for at the start of what it reads.
  std::size_t from = 0;
  while (from < bytes.size() && static_cast<unsigned char>(bytes[from]) < 0x80) ++from;
  if (from > 0) --from;
  state_->window = bytes.substr(from, kDetectorWindow + 1);
  const std::unique_ptr<uchardet, DetectorDelete> detector(uchardet_new());
  if (!detector || uchardet_handle_data(detector.get(), state_->window.data(), state_->window.size()) != 0)
    return;
  uchardet_data_end(detector.get());
  if (const char* name = uchardet_get_charset(detector.get()); name != nullptr)
    state_->detected = detected_charset_encoding(name);
}

UndeclaredEncoding::~UndeclaredEncoding() = default;

HtmlEncoding UndeclaredEncoding::decide(const EncodingHints& hints) const {
  if (state_->utf8) return {};
  State& state = *state_;
  const std::optional<std::string_view> detected = state.detected;
  const auto found = [](std::string_view encoding) {
    return HtmlEncoding{encoding, EncodingSource::detected};
  };

  // The hints, the page's own first: its root element's language, its Content-Language when that
  // names one language, the country of its host.
  std::vector<HintLanguage> languages;
  if (hints.html_lang) {
    if (auto language = hint_language_of_tag(*hints.html_lang)) languages.push_back(std::move(*language));
  }
  if (hints.content_language && hints.content_language->find(',') == std::string_view::npos) {
    if (auto language = hint_language_of_tag(*hints.content_language))
      languages.push_back(std::move(*language));
  }
  if (hints.host) {
    if (auto language = hint_language_of_host(*hints.host)) languages.push_back(std::move(*language));
  }
  for (const HintLanguage& language : languages) {
    if (language.western) {
      // A page marked as a windows-1252 language reads as one unless its bytes say otherwise.
      if (state.reading_fits(kWindows1252)) return found(kWindows1252);
      if (detected && *detected != kWindows1252 && state.reading_fits(*detected)) return found(*detected);
      continue;
    }
    const std::array<std::string_view, 1> locales{language.locale};
    if (detected && serves(*detected, language.locale) && state.reading_fits(*detected, locales, true))
      return found(*detected);
    // The detector's answer of another script, whose reading fits the languages of its encoding
    // (any Han character fitting Chinese and Japanese, as for the language a hint names),
    // outweighs a hint of another language.
    if (detected && !is_latin_single_byte(*detected) && *detected != kWindows1252) {
      const EncodingLanguages* own = encoding_languages(*detected);
      if (own != nullptr && state.reading_fits(*detected, own->languages, true)) return found(*detected);
    }
    if (state.reading_fits(language.default_encoding, locales, true)) return found(language.default_encoding);
    for (const EncodingLanguages& entry : kEncodingLanguages) {
      if (entry.encoding == language.default_encoding || !serves(entry.encoding, language.locale)) continue;
      if (state.reading_fits(entry.encoding, locales, true)) return found(entry.encoding);
    }
  }

  if (detected && is_latin_single_byte(*detected) && *detected != kWindows1252) {
    // Clearly stronger than windows-1252, or not taken.
    const bool western_fits = state.reading_fits(kWindows1252);
    if (state.reading_fits(*detected) && (!western_fits || state.statistics_favour(*detected)))
      return found(*detected);
    if (western_fits) return found(kWindows1252);
  } else if (detected && *detected != kWindows1252) {
    // The detector's answer of another script stands; UTF-8 (bytes that are not UTF-8 throughout)
    // only with few undecodable bytes.
    if (*detected != "UTF-8" || state.reading_fits(*detected)) return found(*detected);
  } else if (state.reading_fits(kWindows1252)) {
    return found(kWindows1252);
  }
  // The detector's answer does not fit: the encodings whose readings do.
  std::optional<std::string_view> best;
  int32_t best_confidence = -1;
  for (const std::string_view encoding : kSearchOrder) {
    if (detected && encoding == *detected) continue;
    if (!state.reading_fits(encoding)) continue;
    const int32_t confidence = state.icu_confidence(encoding).value_or(0);
    if (confidence > best_confidence) {
      best = encoding;
      best_confidence = confidence;
    }
  }
  if (best) return found(*best);
  return found(detected.value_or(kWindows1252));
}

HtmlEncoding detect_undeclared_encoding(std::string_view bytes, const EncodingHints& hints) {
  return UndeclaredEncoding(bytes).decide(hints);
}

}  // namespace veldcrawl::platform
