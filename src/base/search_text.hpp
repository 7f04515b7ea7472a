// The one comparison of every search box: the text as typed, bounded and folded (Unicode full case
// folding, then NFC), found in a text folded the same way or in the readable form of an address
// (readable_url, the form the interface draws), folded the same way. "HAUPTSTRASSE" finds
// "Hauptstraße", "МОСКВА" finds "/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0" (drawn "/Москва"), and a
// precomposed "café" finds "/cafe%CC%81" (drawn with a combining accent). A text the search
// compares in ASCII alone (an ASCII key) is also found where the stored text holds it in any ASCII
// case as stored, escapes and punycode labels included: what SQLite's LIKE found, it still finds.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veldcrawl::base {

// The most characters (code points) of a search text that a search looks for; a longer text is cut
// there. A whole URL fits: the sitemap protocol keeps them under 2,048 characters.
inline constexpr std::size_t kSearchTextMaxCharacters = 2048;

// The text a search looks for: `typed` trimmed of Unicode white space, cut after
// kSearchTextMaxCharacters code points (an ill-formed subpart counts as one) and trimmed again.
[[nodiscard]] std::string_view bounded_search_text(std::string_view typed);

// The form a search compares: the text's full case folding in NFC, ill-formed parts replaced by
// U+FFFD first. Canonically equivalent texts fold alike (the folding is taken of the canonical
// decomposition where U+0345 makes the order matter, Unicode 3.13 D145); ASCII becomes lower-case
// ASCII without ICU.
[[nodiscard]] std::string search_fold(std::string_view text);

// A search text as the comparison uses it: folded, and whether that folded form is ASCII alone.
struct SearchKey {
  std::string folded;
  bool ascii = true;
};

// The key of what the user typed (bounded_search_text, then search_fold); none when nothing is
// left to look for.
[[nodiscard]] std::optional<SearchKey> search_key(std::string_view typed);

// The key of a text already folded (as the SQL functions receive it, bound).
[[nodiscard]] SearchKey folded_search_key(std::string_view folded);

// Whether a text (a title, a heading, a name, a content type) holds the key: its ASCII letters
// found in any case as stored, or the key found in the text's folded form.
[[nodiscard]] bool text_holds_search(const SearchKey& key, std::string_view text);

// Whether an address holds the key: as a text does as stored (an ASCII key alone), or in the folded
// readable form of the address.
[[nodiscard]] bool address_holds_search(const SearchKey& key, std::string_view url);

// Whether a page whose address or text needs folding (below) holds every key, each in either: what a
// full-text index of the stored texts that folds the case of single letters alone cannot find. An
// empty key, or no key, holds nothing; an absent address or text holds no key.
[[nodiscard]] bool folding_finds_every_key(std::span<const SearchKey> keys,
                                           std::optional<std::string_view> url,
                                           std::optional<std::string_view> text);

// Whether folding can find in the text what a comparison of ASCII letters does not: the text holds
// a character outside ASCII. An ASCII text holds an ASCII key exactly when its letters do.
[[nodiscard]] bool text_needs_folding(std::string_view text);

// The same for an address, whose readable form differs from the stored one where it holds an
// escape, a punycode label ("xn--") or a character outside ASCII.
[[nodiscard]] bool address_needs_folding(std::string_view url);

}  // namespace veldcrawl::base
