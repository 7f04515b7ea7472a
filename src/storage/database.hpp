// Opening the one database of the program: folder, instance lock, pool, schema, migrations,
// search index and crawl recovery, in that order.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

inline constexpr std::string_view kDatabaseFileName = "marrowfield.sqlite";
inline constexpr std::string_view kInstanceLockFileName = "marrowfield.sqlite.lock";

// The text of a second copy of the program that finds the database in use.
std::string database_in_use_message(const std::filesystem::path& folder);

// Opens (creating when missing) "marrowfield.sqlite" in `folder` and brings it up to date. The
// folder is locked for this process as long as the returned pool (or a copy of it) lives; a
// second process gets database_in_use_message and the file is left untouched.
Result<DatabasePool> open_database(const std::filesystem::path& folder, PoolOptions options = {});

}  // namespace veldcrawl::storage
