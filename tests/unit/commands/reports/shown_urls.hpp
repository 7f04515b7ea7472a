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

// The same URLs as a document page draws them: left to right, each segment isolated in a <bdi>.
inline constexpr std::string_view kGreekHostHtml =
    "<span dir=\"ltr\">https://<bdi>ελληνικά</bdi>.<bdi>example</bdi>/</span>";
inline constexpr std::string_view kGreekPathHtml =
    "<span "
    "dir=\"ltr\">https://<bdi>news</bdi>.<bdi>example</bdi>/<bdi>ειδήσεις</bdi>/<bdi>μόνο-μέσω</bdi>/</span>";
inline constexpr std::string_view kCyrillicHtml =
    "<span "
    "dir=\"ltr\">https://<bdi>shop</bdi>.<bdi>example</bdi>/<bdi>каталог</bdi>/<bdi>товары</bdi>?<bdi>цвет</"
    "bdi>="
    "<bdi>синий</bdi></span>";
inline constexpr std::string_view kFullWidthSolidusHtml =
    "<span dir=\"ltr\">https://<bdi>site</bdi>.<bdi>example</bdi>/<bdi>admin%EF%BC%8Flogin</bdi></span>";
inline constexpr std::string_view kMarkupHtml =
    "<span "
    "dir=\"ltr\">https://<bdi>site</bdi>.<bdi>example</bdi>/<bdi>α</bdi>?<bdi>x</bdi>=<bdi>1</"
    "bdi>&amp;<bdi>y</bdi>="
    "<bdi>&#39;2&#39;</bdi></span>";
// Two one-dot leaders (U+2024) would read as "..": they stay escaped.
inline constexpr std::string_view kLeaderPathStored = "https://site.example/a/%E2%80%A4%E2%80%A4/admin";
inline constexpr std::string_view kLeaderPathHtml =
    "<span dir=\"ltr\">https://<bdi>site</bdi>.<bdi>example</bdi>/<bdi>a</bdi>/<bdi>%E2%80%A4%E2%80%A4</bdi>/"
    "<bdi>admin</bdi></span>";
// Hebrew folders keep their order, each isolated.
inline constexpr std::string_view kHebrewPathStored = "https://site.example/%D7%90%D7%91/123/%D7%92";
inline constexpr std::string_view kHebrewPathHtml =
    "<span "
    "dir=\"ltr\">https://<bdi>site</bdi>.<bdi>example</bdi>/<bdi>אב</bdi>/<bdi>123</bdi>/<bdi>ג</bdi></span>";

// The escapes of the Greek path, which no document people read may show for it.
inline constexpr std::string_view kGreekEscapes = "%CE%B5%CE%B9";

}  // namespace veldcrawl::commands::reports::testing
