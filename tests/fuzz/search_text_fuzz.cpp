// Fuzz target for the comparison of every search box (base/search_text.hpp).
//
// The input is the search text, a line feed, then the stored text (a title, or an address). The
// comparisons answer what their definition answers, without the shortcuts they take: a text holds
// the key when its ASCII letters do in any case (an ASCII key) or its search_fold does; an address
// when its letters do so or the search_fold of its readable form does; the pages only folding
// finds are those whose texts need folding and hold every key. The key is the bounded text folded:
// at most 2,048 code points, trimmed, folded again to itself, ASCII exactly when its bytes are; a
// text within the bound holds its own key.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/readable_url.hpp"
#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "fuzz_reference.hpp"

namespace base = veldcrawl::base;

namespace {

using fuzz_reference::check;

// Whether `text` holds `key` (lower-case ASCII) with ASCII letters in any case.
bool holds_in_any_ascii_case(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at + key.size() <= text.size(); ++at) {
    if (fuzz_reference::same_ignoring_ascii_case(text.substr(at, key.size()), key)) return true;
  }
  return false;
}

bool all_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view typed = input.substr(0, newline);
  const std::string_view stored =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const std::string_view bounded = base::bounded_search_text(typed);
  check(base::code_point_count(bounded) <= base::kSearchTextMaxCharacters);
  check(base::trim_white_space(bounded) == bounded);
  check(base::trim_white_space(typed).substr(0, bounded.size()) == bounded);

  const std::optional<base::SearchKey> key = base::search_key(typed);
  check(key.has_value() == !base::search_fold(bounded).empty());
  if (key) {
    check(key->folded == base::search_fold(bounded));
    check(base::search_fold(key->folded) == key->folded);
    check(base::is_valid_utf8(key->folded));
    check(key->ascii == all_ascii(key->folded));

    const bool in_letters = key->ascii && holds_in_any_ascii_case(stored, key->folded);
    const bool text = in_letters || base::search_fold(stored).find(key->folded) != std::string::npos;
    check(base::text_holds_search(*key, stored) == text);
    const bool address =
        in_letters || base::search_fold(base::readable_url(stored)).find(key->folded) != std::string::npos;
    check(base::address_holds_search(*key, stored) == address);

    const std::vector<base::SearchKey> keys{*key};
    check(base::folding_finds_every_key(keys, stored, std::nullopt) ==
          (base::address_needs_folding(stored) && address));
    check(base::folding_finds_every_key(keys, std::nullopt, stored) ==
          (base::text_needs_folding(stored) && text));
  }

  // A text within the bound holds its own key.
  if (base::bounded_search_text(stored) == stored) {
    if (const std::optional<base::SearchKey> own = base::search_key(stored)) {
      check(base::text_holds_search(*own, stored));
    }
  }
  return 0;
}
