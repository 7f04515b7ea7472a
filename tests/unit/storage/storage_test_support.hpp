// Shared helpers of the storage tests: a scratch folder per test and a pool on a file inside it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/uuid.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage::testing {

// A fresh folder below the system's temporary folder, removed when the test ends.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() / ("veldcrawl-storage-test-" + base::new_uuid_v4())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Fails the test with the error text when `result` is an error, and gives its value otherwise.
template <typename T>
T expect_ok(Result<T> result) {
  if (!result.ok()) {
    ADD_FAILURE() << result.error();
    throw std::runtime_error(result.error());
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

inline DatabasePool open_test_pool(const std::filesystem::path& folder, PoolOptions options = {}) {
  return expect_ok(DatabasePool::open({.file = folder / "test.sqlite"}, options));
}

// Column names of a table, in their stored order.
inline std::vector<std::string> table_columns(Executor& db, const std::string& table) {
  std::vector<std::string> names;
  for (const Row& row : expect_ok(db.fetch_all("PRAGMA table_info(" + table + ")"))) {
    names.push_back(expect_ok(row.text("name")));
  }
  return names;
}

// Minimal rows of the main tables, with the required columns only.
inline void insert_project(Executor& db, const std::string& id, const std::string& stamp = "2026-01-01T00:00:00+00:00") {
  expect_ok(db.execute(
      "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
      "VALUES (?, 'Site', 'https://site.localhost/', 'https://site.localhost/', ?, ?)",
      {Value(id), Value(stamp), Value(stamp)}));
}

inline void insert_scan(Executor& db, const std::string& id, const std::string& project_id, const std::string& status,
                        std::optional<std::string> control_action = std::nullopt,
                        const std::string& stamp = "2026-01-01T00:00:00+00:00") {
  expect_ok(db.execute(
      "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
      "user_agent, respect_robots_txt, use_sitemap, control_action, current_url, created_at, updated_at) "
      "VALUES (?, ?, ?, 'crawling', 1000, 5, 0, 4, 'VeldcrawlBot', 1, 1, ?, 'https://site.localhost/x', ?, ?)",
      {Value(id), Value(project_id), Value(status), Value(control_action), Value(stamp), Value(stamp)}));
}

inline std::int64_t count_rows(Executor& db, const std::string& sql, std::initializer_list<Value> params = {}) {
  return expect_ok(expect_ok(db.fetch_one(sql, params)).i64("n"));
}

// Waits until `count` writers queue at the gate; fails the test instead of hanging when they never do.
inline void await_writers_waiting(const DatabasePool& pool, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.writers_waiting() != count) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "writers never queued at the gate";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace veldcrawl::storage::testing
