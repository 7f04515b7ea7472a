/*
 * Lets SQL conditions test text against a folded search key, with the matching itself left to
 * base/search_text.hpp. Each SQL function reads its text arguments as views and hands `answer` a
 * test. `answer` takes the keys from SQLite's auxiliary data or builds them, runs the test and
 * writes 0 or 1 as the result. The views point into memory SQLite owns, so they are used only
 * within the call.
 */
#include "storage/search_functions.hpp"

#include <sqlite3.h>

#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "base/search_text.hpp"

namespace veldcrawl::storage {
namespace {

std::optional<std::string_view> text_of(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  // The text is fetched before its length: this call may convert the value to UTF-8, and the byte
  // count must be that of the converted form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return std::string_view();
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The search key's form, worked out from the first argument on the statement's first row and kept
// beside the argument for the next ones: one key, or the keys of the terms.
using Keys = std::vector<base::SearchKey>;

void delete_keys(void* keys) {
  delete static_cast<Keys*>(keys);
}

// Returns at least one key, even for empty input, which is what makes `keys.front()` valid in the
// callers.
Keys keys_of(std::string_view folded, bool terms) {
  Keys keys;
  if (!terms) {
    keys.push_back(base::folded_search_key(folded));
    return keys;
  }
  for (std::size_t begin = 0;;) {
    const std::size_t space = folded.find(' ', begin);
    // For "red car" the first pass takes 3 bytes from 0, the second starts at 4 and finds no
    // space; the huge count is then cut by substr to the rest, "car".
    keys.push_back(base::folded_search_key(folded.substr(begin, space - begin)));
    if (space == std::string_view::npos) return keys;
    begin = space + 1;
  }
}

// Answers `holds` of the keys of the first argument, 0 for a NULL one.
template <typename Holds>
void answer(sqlite3_context* context, sqlite3_value** values, bool terms, Holds holds) {
  try {
    const std::optional<std::string_view> folded = text_of(values[0]);
    if (!folded) {
      sqlite3_result_int(context, 0);
      return;
    }
    // Null on the first row and whenever SQLite has dropped the keys, so they can be built again
    // at any row. The slot belongs to this one call in the statement, so single keys and term keys
    // never mix.
    auto* keys = static_cast<Keys*>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<Keys> fresh;
    if (keys == nullptr) {
      fresh = std::make_unique<Keys>(keys_of(*folded, terms));
      keys = fresh.get();
    }
    sqlite3_result_int(context, holds(*keys) ? 1 : 0);
    // SQLite may free the keys at once (an argument that is not constant): they are not used after.
    if (fresh) sqlite3_set_auxdata(context, 0, fresh.release(), delete_keys);
  } catch (const std::bad_alloc&) {
    // An exception must not unwind through SQLite's C code, so a failed allocation ends the
    // statement as an SQL error.
    sqlite3_result_error_nomem(context);
  }
}

void text_holds_function(sqlite3_context* context, int, sqlite3_value** values) {
  const std::optional<std::string_view> text = text_of(values[1]);
  answer(context, values, false,
         [&](const Keys& keys) { return text && base::text_holds_search(keys.front(), *text); });
}

void address_holds_function(sqlite3_context* context, int, sqlite3_value** values) {
  const std::optional<std::string_view> url = text_of(values[1]);
  answer(context, values, false,
         [&](const Keys& keys) { return url && base::address_holds_search(keys.front(), *url); });
}

void terms_hold_function(sqlite3_context* context, int, sqlite3_value** values) {
  const std::optional<std::string_view> url = text_of(values[1]);
  const std::optional<std::string_view> text = text_of(values[2]);
  // A NULL url or text is passed on as nullopt, not turned into 0 here.
  answer(context, values, true,
         [&](const Keys& keys) { return base::folding_finds_every_key(keys, url, text); });
}

}  // namespace

bool register_search_functions(sqlite3* db) {
  // SQLITE_INNOCUOUS keeps the functions usable in triggers and views when the schema is not
  // trusted.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Function {
    const char* name;
    int arguments;
    void (*body)(sqlite3_context*, int, sqlite3_value**);
  };
  for (const Function& function : {Function{"search_text_holds", 2, text_holds_function},
                                   Function{"search_address_holds", 2, address_holds_function},
                                   Function{"search_terms_hold", 3, terms_hold_function}}) {
    if (sqlite3_create_function_v2(db, function.name, function.arguments, kFlags, nullptr, function.body,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Functions registered before the refused one stay on the connection.
      return false;
    }
  }
  return true;
}

}  // namespace veldcrawl::storage
