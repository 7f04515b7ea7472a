/*
 * Gathers the writes of several pages into one transaction, the group, which open_page starts when
 * none is open and commit_group ends. Each page works in a savepoint inside it. Actions given to
 * after_commit wait until the group is committed and are dropped if the commit fails. group_due
 * only reports that a commit is due; the caller has to make it.
 */
#include "crawler/crawl_store.hpp"

#include <algorithm>
#include <utility>

namespace veldcrawl::crawler {

Result<void> CrawlStore::ensure_group(storage::StatementJournals journals) {
  // `journals` counts only for the call that starts the group; an open group keeps its own.
  if (group_) return base::ok();
  const auto asked = std::chrono::steady_clock::now();
  auto transaction = pool_.begin(journals);
  group_started_ = std::chrono::steady_clock::now();
  gate_wait_ += group_started_ - asked;
  if (!transaction) return transaction.take_error();
  group_.emplace(std::move(*transaction));
  group_pages_ = 0;
  group_journals_ = journals;
  return base::ok();
}

std::chrono::steady_clock::duration CrawlStore::group_age() const {
  if (!group_) return std::chrono::steady_clock::duration::zero();
  return std::chrono::steady_clock::now() - group_started_;
}

std::chrono::steady_clock::duration group_age_limit(std::chrono::steady_clock::duration max_age,
                                                    std::chrono::steady_clock::duration last_commit) {
  // Keeps a huge "no limit" age from overflowing in 5 * max_age below. Otherwise, with a max_age
  // of 2 s, a last commit of 30 ms gives 2 s, 500 ms gives 5 s and 3 s gives the cap of 10 s.
  if (max_age >= std::chrono::steady_clock::duration::max() / 10) return max_age;
  return std::min(std::max(max_age, 10 * last_commit), 5 * max_age);
}

bool CrawlStore::group_due(std::chrono::steady_clock::duration max_age, std::int64_t max_pages) const {
  return group_ && (group_pages_ >= max_pages || group_age() >= group_age_limit(max_age, last_commit_) ||
                    pool_.writers_waiting() > 0);
}

Result<void> CrawlStore::commit_group(const std::function<Result<void>(storage::Executor&)>& before_commit) {
  if (group_) {
    std::optional<storage::Transaction> group = std::move(group_);
    // A moved-from optional still holds a value, so without the reset group_ would seem open.
    group_.reset();
    Result<void> written = before_commit ? before_commit(*group) : base::ok();
    // The pages of the group are kept even when the progress write failed; the run then ends
    // with that failure.
    const auto committing = std::chrono::steady_clock::now();
    if (auto committed = group->commit(); !committed) {
      pending_.clear();
      return committed;
    }
    last_commit_ = std::chrono::steady_clock::now() - committing;
    release_actions();
    return written;
  }
  release_actions();
  return base::ok();
}

void CrawlStore::after_commit(std::function<void()> action) {
  if (!group_) {
    action();
    return;
  }
  pending_.push_back(std::move(action));
}

void CrawlStore::discard_actions_from(std::size_t mark) {
  if (mark < pending_.size()) pending_.resize(mark);
}

void CrawlStore::release_actions() {
  // Taken out first, so an action that calls after_commit cannot change the list being walked.
  std::vector<std::function<void()>> actions = std::move(pending_);
  pending_.clear();
  for (auto& action : actions) action();
}

Result<storage::Savepoint> CrawlStore::open_page() {
  if (auto opened = ensure_group(); !opened) return opened.take_error();
  ++group_pages_;
  return storage::Savepoint::open(*group_);
}

Result<void> CrawlStore::with_connection(storage::FunctionRef<Result<void>(storage::Connection&)> body) {
  if (group_) return group_->with_connection(body);
  return pool_.with_connection(body);
}

}  // namespace veldcrawl::crawler
