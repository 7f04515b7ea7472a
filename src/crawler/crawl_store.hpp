// The crawl's one writer. Pages are written in groups: one BEGIN IMMEDIATE transaction holds the
// pages of several fetch batches until the group is old enough or holds enough pages, or another
// writer waits at the storage's write gate (the group then gives way at the next page boundary and
// the next group queues behind that writer), and each page writes inside its own savepoint, so a
// page is stored whole or not at all while the pages before it still commit. While a group is
// open every statement of the crawl runs on it (a statement on another connection would wait for
// the gate this thread holds).
//
// What others may see of a page (its event and log line) is queued with the page and released in
// page order once the group has committed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

// How old a write group may grow: `max_age`, or ten times as long as the last group's commit took
// where that is longer, at most five times `max_age`. A commit writes every index page the group
// changed; on a large scan whose rows have random keys that is about one page a row, however few
// rows the group holds, so a longer group writes fewer pages a row. The commit then takes at most
// a tenth of the writer's time, and a small scan keeps its groups of `max_age`.
[[nodiscard]] std::chrono::steady_clock::duration group_age_limit(std::chrono::steady_clock::duration max_age,
                                                                  std::chrono::steady_clock::duration last_commit);

class CrawlStore : public storage::Executor {
 public:
  explicit CrawlStore(storage::DatabasePool pool) : pool_(std::move(pool)) {}
  CrawlStore(const CrawlStore&) = delete;
  CrawlStore& operator=(const CrawlStore&) = delete;

  [[nodiscard]] storage::DatabasePool& pool() { return pool_; }

  [[nodiscard]] bool group_open() const { return group_.has_value(); }
  // Begins a group (BEGIN IMMEDIATE) unless one is open, its statement journals where
  // `journals` says (see storage::DatabasePool::begin).
  Result<void> ensure_group(storage::StatementJournals journals = storage::StatementJournals::in_memory);
  // Whether the open group's statement journals spill to a file.
  [[nodiscard]] bool group_spills_journals() const { return group_ && group_journals_ == storage::StatementJournals::spill_to_file; }
  // How long the open group has been open; zero without one.
  [[nodiscard]] std::chrono::steady_clock::duration group_age() const;
  // Whether the open group is to be committed at this page boundary: it is as old as
  // `group_age_limit` allows, holds `max_pages` pages, or another writer waits at the write gate.
  // The next group then queues behind that writer.
  [[nodiscard]] bool group_due(std::chrono::steady_clock::duration max_age,
                               std::int64_t max_pages = std::numeric_limits<std::int64_t>::max()) const;
  // Pages opened in the open group (their savepoints), and the time spent waiting at the write
  // gate for every group so far.
  [[nodiscard]] std::int64_t group_pages() const { return group_pages_; }
  [[nodiscard]] std::chrono::nanoseconds gate_wait() const { return gate_wait_; }
  // Runs `before_commit` on the group (the progress write), commits it and then releases the
  // queued actions in order. Without an open group it only releases the actions.
  Result<void> commit_group(const std::function<Result<void>(storage::Executor&)>& before_commit = {});
  // Runs `action` once the open group has committed, or at once without one.
  void after_commit(std::function<void()> action);
  // How many actions wait for the commit, and dropping those queued after such a mark (the actions
  // of a page whose savepoint was rolled back).
  [[nodiscard]] std::size_t pending_actions() const { return pending_.size(); }
  void discard_actions_from(std::size_t mark);

  // A page's savepoint inside the open group.
  Result<storage::Savepoint> open_page();

  Result<void> with_connection(storage::FunctionRef<Result<void>(storage::Connection&)> body) override;

 private:
  void release_actions();

  storage::DatabasePool pool_;
  std::optional<storage::Transaction> group_{};
  std::chrono::steady_clock::time_point group_started_{};
  std::int64_t group_pages_ = 0;
  storage::StatementJournals group_journals_ = storage::StatementJournals::in_memory;
  std::chrono::steady_clock::duration last_commit_{};
  std::chrono::nanoseconds gate_wait_{0};
  std::vector<std::function<void()>> pending_{};
};

}  // namespace veldcrawl::crawler
