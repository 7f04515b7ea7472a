// The encoding of pages that declare none, read from their bytes and what their context says of
// their language: each case holds the page's true text, which the encoding found must give back.
#include "platform/encoding_detection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "legacy_text.hpp"

namespace veldcrawl::platform {
namespace {

using legacy_text::encoded;

// A page as the short ones of the web are: a title and a heading, a link or two.
std::string short_page(std::string_view title, std::string_view heading) {
  return "<!DOCTYPE html><html><head><meta name=\"viewport\" content=\"width=device-width\"><title>" +
         std::string(title) + "</title></head><body><header><a href=\"/\">home</a></header><h1>" +
         std::string(heading) + "</h1><footer><a href=\"/privacy\">*</a></footer></body></html>";
}

struct PageCase {
  const char* name;
  std::string text;
  // The ICU converter that writes the page's bytes, or none when `bytes` holds them.
  const char* converter;
  EncodingHints hints{};
  std::string bytes{};
};

// The encoding found for the case's bytes, and whether it reads them as their true text.
void expect_read_right(const PageCase& c) {
  const std::string bytes = c.converter != nullptr ? encoded(c.text, c.converter) : c.bytes;
  const HtmlEncoding found = detect_undeclared_encoding(bytes, c.hints);
  EXPECT_EQ(found.source, EncodingSource::detected) << c.name;
  EXPECT_EQ(decode_in_encoding(found.encoding, bytes), c.text) << c.name << ": read as " << found.encoding;
}

// Short pages of the windows-1252 languages whose few accented letters a byte-statistics detector
// takes for another Latin encoding (ISO-8859-10 makes "España" "Espaņa", ISO-8859-13 "Città"
// "Cittą" and "Æbler" "Ębler", windows-1250 "à" "ŕ"): the letters of that encoding's languages
// are no stronger than windows-1252's, and windows-1252 reads them, with or without a hint.
TEST(UndeclaredEncoding, ReadsTheWindows1252LanguagesAsBrowsersDo) {
  const std::vector<PageCase> cases{
      {"Spanish", short_page("España: año nuevo", "Mañana de sol"), "windows-1252"},
      {"Italian", short_page("Città più bella", "Città"), "windows-1252"},
      {"Danish", short_page("Æbler", "Æbler og pærer"), "windows-1252"},
      {"French", short_page("Été à Paris", "Fête de la musique"), "windows-1252"},
      {"German", short_page("Größe 42", "Straßenfest in München"), "windows-1252"},
      {"Catalan", short_page("Festa Major de Gràcia", "Col·legi públic"), "windows-1252"},
      {"English with curly quotes, a dash and the pound sign",
       short_page("Tickets from £25 — “Summer Nights”", "© Harbour Books"), "windows-1252"},
      {"Italian marked as Italian", short_page("Città più bella", "Città"), "windows-1252",
       EncodingHints{.html_lang = "it"}},
      {"Danish from a Danish host", short_page("Æbler", "Æbler og pærer"), "windows-1252",
       EncodingHints{.host = "www.example.dk"}},
  };
  for (const PageCase& c : cases) expect_read_right(c);
}

// The Latin encodings of other languages where their letters say so: letters that windows-1252's
// languages do not have, where windows-1252 reads symbols inside words ("Zaż¿ó³æ") or letters of
// no one language ("Øešení"), or where ICU's own statistics rate the encoding higher.
TEST(UndeclaredEncoding, KeepsTheOtherLatinEncodingsWhereTheirLettersSaySo) {
  // Vietnamese in windows-1258 as it is written in it: the letters the code page has, the tone
  // marks as combining characters ("Việt" is "Vi", "ê", U+0323, "t").
  const std::string vietnamese_bytes = short_page("Vi\xEA\xF2t Nam", "H\xF4\xF2i An, ph\xF4\xEC c\xF4\xD2") +
                                       "<p>Nh\xFD\xDEng ng\xF4i nh\xE0 g\xF4\xDE v\xE0 ch\xF9"
                                       "a C\xE2\xCCu \xF0"
                                       "a\xDE c\xF3 t\xFD\xCC h\xE0ng tr\xE3m n\xE3m tr\xFD\xF5\xEC"
                                       "c.</p>";
  const std::string vietnamese_text = decode_in_encoding("windows-1258", vietnamese_bytes);
  const std::vector<PageCase> cases{
      {"Polish", short_page("Zażółć gęślą jaźń", "Wiadomości z Łodzi"), "ISO-8859-2"},
      {"Polish in windows-1250", short_page("Ogłoszenia", "Strona główna, najnowsze wiadomości"),
       "windows-1250"},
      {"Czech", short_page("Řešení", "Příliš žluťoučký kůň"), "windows-1250"},
      {"Hungarian", short_page("Hírek", "A pékségünk 1991 óta működik, és minden reggel friss kenyeret süt."),
       "ISO-8859-2"},
      {"Turkish", short_page("Ağaç", "Fırınımız her sabah taze ekmek ve simit pişiriyor."), "windows-1254"},
      {"Lithuanian", short_page("Lietuvos žemėlapis", "Didžiausia įdomybė yra Parnidžio kopa."),
       "windows-1257"},
      {"French with œ in Latin-9", short_page("Œuvres complètes", "Le cœur de la ville"), "ISO-8859-15"},
      {"Vietnamese", vietnamese_text, nullptr, {}, vietnamese_bytes},
  };
  for (const PageCase& c : cases) expect_read_right(c);
}

// One- and two-word titles in the legacy encodings of other scripts, without any hint: too few
// bytes for the detector's statistics, which answer windows-1252, but windows-1252 reads symbols
// and runs of accented letters ("ìÿãêèõ", "¼òÌå×Ö²âÊÔ") that no language of it writes, while the
// encoding of their script reads the letters of its language.
TEST(UndeclaredEncoding, ReadsShortPagesOfOtherScriptsInTheirEncoding) {
  const std::vector<PageCase> cases{
      {"Russian in windows-1251", short_page("мягких", "мягких"), "windows-1251"},
      {"Ukrainian in windows-1251", short_page("Підтримка", "Служба підтримки"), "windows-1251"},
      {"Simplified Chinese in GBK", short_page("简体字测试", "简体字测试"), "GBK"},
      {"Beijing in GBK", short_page("北京", "北京"), "GBK"},
      {"Traditional Chinese in Big5", short_page("常見問題", "常見問題"), "Big5"},
      {"Japanese in Shift_JIS", short_page("お知らせ", "お知らせ"), "Shift_JIS"},
      {"Japanese in EUC-JP", short_page("新着情報", "ご利用ガイド"), "EUC-JP"},
      {"Korean in EUC-KR", short_page("공지사항", "공지사항"), "EUC-KR"},
  };
  for (const PageCase& c : cases) expect_read_right(c);
}

// Where the bytes say too little, the page's language decides: its html lang, its
// Content-Language, the country of its host, as a browser's locale would. The language takes its
// default encoding of the HTML standard's table, else another encoding of that language whose
// reading fits; a hint never makes a reading that the bytes refuse.
TEST(UndeclaredEncoding, TakesTheLanguageOfItsHintsWhereTheBytesSayTooLittle) {
  const std::string eat = short_page("Съешь", "Съешь");
  const std::vector<PageCase> cases{
      {"Russian marked as Russian", eat, "windows-1251", EncodingHints{.html_lang = "ru"}},
      {"Russian served as Russian", eat, "windows-1251", EncodingHints{.content_language = "ru-RU"}},
      {"Russian from a Russian host", eat, "windows-1251", EncodingHints{.host = "shop.example.ru"}},
      // windows-1251 reads these KOI8-R bytes with a capital after a small letter: KOI8-R, the
      // language's other encoding, reads them.
      {"Russian in KOI8-R marked as Russian", eat, "KOI8-R", EncodingHints{.html_lang = "ru"}},
      // Shift_JIS, the default for Japanese, reads half-width katakana: EUC-JP reads the words.
      {"Japanese in EUC-JP marked as Japanese", short_page("会員登録", "掲示板"), "EUC-JP",
       EncodingHints{.html_lang = "ja"}},
      {"Traditional Chinese marked as such", short_page("人才招募", "網站導覽"), "Big5",
       EncodingHints{.html_lang = "zh-TW"}},
      {"Korean served as Korean", short_page("서울", "갤러리"), "EUC-KR",
       EncodingHints{.content_language = "ko"}},
      {"Chinese from a Chinese host", short_page("首页", "用户登录"), "GBK",
       EncodingHints{.host = "www.example.cn"}},
      {"Polish marked as Polish", short_page("Łódź", "Łódź"), "windows-1250",
       EncodingHints{.html_lang = "pl"}},
      {"the page's lang before its host", eat, "windows-1251",
       EncodingHints{.html_lang = "ru", .host = "www.example.jp"}},
      {"Spanish marked as Japanese", short_page("España: año nuevo", "Niños"), "windows-1252",
       EncodingHints{.html_lang = "ja"}},
      {"Spanish from a Chinese host", short_page("España: año nuevo", "Niños"), "windows-1252",
       EncodingHints{.host = "www.example.cn"}},
  };
  for (const PageCase& c : cases) expect_read_right(c);

  // A page long enough for the detector's statistics, marked as another language than its own
  // (a template's lang): the detector's answer of its script stands where its reading fits, though
  // the hinted language's encoding reads the bytes as Han characters too.
  const std::string traditional =
      "<p>"
      "想在阿里山看日出，得在清晨四點左右起床，搭小火車到祝山觀日平台。天氣好的時候，可以看到太陽從玉山後面慢"
      "慢升起。"
      "山上早晚溫差很大，即使是夏天也要帶外套。看完日出後，可以沿著步道走回車站，路上經過巨木群和姊妹潭。</"
      "p>";
  const std::string simplified =
      "<p>"
      "三月的杭州最美。西湖边的柳树发了新芽，桃花也开了，很多人在苏堤上散步、拍照。早上可以去灵隐寺，人比较少"
      "，空气也好。"
      "中午在附近的小饭馆吃一碗片儿川，再去龙井村喝一杯新茶。晚上坐船游湖，看湖边的灯光和远处的雷峰塔。</p>";
  const std::vector<PageCase> mislabelled{
      {"Traditional Chinese marked as Simplified", short_page("阿里山看日出", "阿里山") + traditional, "Big5",
       EncodingHints{.html_lang = "zh-CN"}},
      {"Simplified Chinese marked as Japanese", short_page("春天去杭州旅游", "杭州") + simplified, "GBK",
       EncodingHints{.html_lang = "ja"}},
      // EUC-JP reads every pair of these bytes as a kanji, and the detector knows them for Chinese.
      {"Simplified Chinese between spaces marked as Japanese",
       short_page("杭州", "杭州") + "<p>三月的杭州最美 西湖边的柳树发了新芽 桃花也开了 "
                                    "很多人在苏堤上散步拍照 早上可以去灵隐寺 人比较少 "
                                    "空气也好 中午在附近的小饭馆吃一碗片儿川 再去龙井村喝一杯新茶 "
                                    "晚上坐船游湖 看湖边的灯光和远处的雷峰塔 "
                                    "如果时间够的话 第二天还可以去西溪湿地走一走</p>",
       "GBK", EncodingHints{.html_lang = "ja"}},
      {"Simplified Chinese from a Japanese host", short_page("春天去杭州旅游", "杭州") + simplified, "GBK",
       EncodingHints{.host = "www.example.jp"}},
  };
  for (const PageCase& c : mislabelled) expect_read_right(c);

  // A Content-Language of two languages names no one language: it hints nothing.
  const std::string koi8 = encoded(eat, "KOI8-R");
  EXPECT_EQ(detect_undeclared_encoding(koi8, EncodingHints{.content_language = "ru, en"}).encoding,
            detect_undeclared_encoding(koi8).encoding);
  // A hint cannot turn UTF-8 into anything else.
  EXPECT_EQ(detect_undeclared_encoding(eat, EncodingHints{.html_lang = "ja", .host = "example.cn"}).encoding,
            "UTF-8");
}

// One detection decides for several hints alike: the page parse asks again with the document's
// language.
TEST(UndeclaredEncoding, DecidesAgainWithOtherHintsOnTheSameBytes) {
  const std::string bytes = encoded(short_page("Съешь", "Съешь"), "KOI8-R");
  const UndeclaredEncoding detection(bytes);
  const HtmlEncoding marked = detection.decide(EncodingHints{.html_lang = "ru"});
  EXPECT_EQ(marked.encoding, "KOI8-R");
  EXPECT_EQ(detection.decide({}).encoding, detect_undeclared_encoding(bytes).encoding);
  EXPECT_EQ(detection.decide(EncodingHints{.html_lang = "ru"}).encoding, marked.encoding);
}

TEST(HintLanguage, ReadsLanguageTagsAndCountryDomains) {
  struct TagCase {
    std::string_view tag;
    std::optional<std::string_view> locale;
    std::string_view encoding = {};
    bool western = false;
  };
  const TagCase tags[] = {
      {"ru", "ru", "windows-1251"},
      {"RU-ru", "ru", "windows-1251"},
      {"uk-UA", "uk", "windows-1251"},
      {"zh", "zh", "gb18030"},
      {"zh-CN", "zh", "gb18030"},
      {"zh-TW", "zh_Hant", "Big5"},
      {"zh-Hant-HK", "zh_Hant", "Big5"},
      {"ja-JP", "ja", "Shift_JIS"},
      {"ko", "ko", "EUC-KR"},
      {"pl", "pl", "ISO-8859-2"},
      {"cs", "cs", "windows-1250"},
      {"tr", "tr", "windows-1254"},
      {"vi", "vi", "windows-1258"},
      {"lt", "lt", "windows-1257"},
      {"el", "el", "ISO-8859-7"},
      {"en", "en", "windows-1252", true},
      {"pt-BR", "pt", "windows-1252", true},
      {" fr ", "fr", "windows-1252", true},
      {"no", "nb", "windows-1252", true},
      {"is", "is", "windows-1252", true},
      // The table's other locales default to windows-1252, which says nothing of a page in
      // another script.
      {"hi", std::nullopt},
      {"ka-GE", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"ru;q=0.9", std::nullopt},
      {"ru\xD0\xB0", std::nullopt},
      {std::string_view("ru\0", 3), std::nullopt},
  };
  for (const TagCase& c : tags) {
    const std::optional<HintLanguage> language = hint_language_of_tag(c.tag);
    ASSERT_EQ(language.has_value(), c.locale.has_value()) << c.tag;
    if (!language) continue;
    EXPECT_EQ(language->locale, *c.locale) << c.tag;
    EXPECT_EQ(language->default_encoding, c.encoding) << c.tag;
    EXPECT_EQ(language->western, c.western) << c.tag;
  }
  EXPECT_FALSE(hint_language_of_tag(std::string(65, 'a')).has_value());

  struct HostCase {
    std::string_view host;
    std::optional<std::string_view> locale;
    std::string_view encoding = {};
  };
  const HostCase hosts[] = {
      {"www.example.ru", "ru", "windows-1251"},
      {"shop.example.jp.", "ja", "Shift_JIS"},
      {"example.TW", "zh_Hant", "Big5"},
      {"example.cn", "zh", "gb18030"},
      {"example.co.uk", "en", "windows-1252"},
      {"example.de", "de", "windows-1252"},
      {"example.kz", "ru", "windows-1251"},
      {"example.com", std::nullopt},
      {"example.cat", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"[::1]", std::nullopt},
      {"localhost", std::nullopt},
      {"site.localhost", std::nullopt},
      {"", std::nullopt},
      {"example.zz", std::nullopt},
      {"example.r1", std::nullopt},
  };
  for (const HostCase& c : hosts) {
    const std::optional<HintLanguage> language = hint_language_of_host(c.host);
    ASSERT_EQ(language.has_value(), c.locale.has_value()) << c.host;
    if (!language) continue;
    EXPECT_EQ(language->locale, *c.locale) << c.host;
    EXPECT_EQ(language->default_encoding, c.encoding) << c.host;
  }
}

}  // namespace
}  // namespace veldcrawl::platform
