// Stored URLs of the report tests and the text the documents people read show for them, taken
// from the case table the interface and the documents share (tests/fixtures/readable_urls.json).
#pragma once

#include <string_view>

namespace veldcrawl::commands::reports::testing {

inline constexpr std::string_view kGreekHostStored = "https://xn--hxargifdar.example/";
inline constexpr std::string_view kGreekHostShown = "https://ελληνικά.example/";
inline constexpr std::string_view kGreekPathStored =
    "https://news.example/%CE%B5%CE%B9%CE%B4%CE%AE%CF%83%CE%B5%CE%B9%CF%82/"
    "%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89/";
inline constexpr std::string_view kGreekPathShown = "https://news.example/ειδήσεις/μόνο-μέσω/";
inline constexpr std::string_view kCyrillicStored =
    "https://shop.example/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/%D1%82%D0%BE%D0%B2%D0%B0%D1%80%D1%8B"
    "?%D1%86%D0%B2%D0%B5%D1%82=%D1%81%D0%B8%D0%BD%D0%B8%D0%B9";
inline constexpr std::string_view kCyrillicShown = "https://shop.example/каталог/товары?цвет=синий";
// A full-width solidus would read as a second "/", so it stays escaped in every document.
inline constexpr std::string_view kFullWidthSolidus = "https://site.example/admin%EF%BC%8Flogin";
// An escaped Greek letter beside the characters HTML escapes, which a stored query keeps as they are.
inline constexpr std::string_view kMarkupStored = "https://site.example/%CE%B1?x=1&y='2'";
inline constexpr std::string_view kMarkupShown = "https://site.example/α?x=1&y='2'";
inline constexpr std::string_view kMarkupShownHtml = "https://site.example/α?x=1&amp;y=&#39;2&#39;";

// The escapes of the Greek path, which no document people read may show for it.
inline constexpr std::string_view kGreekEscapes = "%CE%B5%CE%B9";

}  // namespace veldcrawl::commands::reports::testing
