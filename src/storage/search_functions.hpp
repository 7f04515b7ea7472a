// The SQL functions of the searches, registered on every connection, each the comparison of
// base/search_text.hpp with the search key bound as its first argument (the text the user typed,
// already folded by base::search_key; the functions fold nothing of it):
//
//   search_text_holds(key, text)          1 when base::text_holds_search holds, else 0
//   search_address_holds(key, url)        1 when base::address_holds_search holds, else 0
//   search_terms_hold(terms, url, text)   1 when base::folding_finds_every_key holds for the keys of
//                                         the terms (folded terms joined by single spaces), else 0:
//                                         a page that only folding finds, beside a full-text index
//
// A NULL key or a NULL text holds nothing. The key's form is worked out once per statement (SQLite
// keeps it beside a bound argument); the functions are deterministic.
#pragma once

struct sqlite3;

namespace veldcrawl::storage {

// Registers the three functions on `db`; false when SQLite refused one.
[[nodiscard]] bool register_search_functions(sqlite3* db);

}  // namespace veldcrawl::storage
