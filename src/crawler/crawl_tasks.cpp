/*
 * Keeps a process-wide count of live crawl tasks per project behind one mutex. A mark raises its
 * project's count when built and lowers it when destroyed, then wakes the waiters, whose test is
 * whether the project still has an entry.
 */
#include "crawler/crawl_tasks.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace veldcrawl::crawler {
namespace {

struct Tasks {
  std::mutex mutex;
  std::condition_variable ended;
  std::map<std::string, std::size_t, std::less<>> alive;
};

Tasks& tasks() {
  // Never freed, so a mark dropped during static destruction still finds a live mutex and map.
  static Tasks* const instance = new Tasks();
  return *instance;
}

}  // namespace

CrawlTaskMark::CrawlTaskMark(std::string project_id) : project_id_(std::move(project_id)) {
  Tasks& all = tasks();
  std::lock_guard lock(all.mutex);
  all.alive[project_id_] += 1;
}

CrawlTaskMark::~CrawlTaskMark() {
  Tasks& all = tasks();
  {
    std::lock_guard lock(all.mutex);
    const auto found = all.alive.find(project_id_);
    // Erasing at zero makes an entry's presence mean that a task is alive, which is what the wait
    // tests.
    if (found != all.alive.end() && --found->second == 0) all.alive.erase(found);
  }
  all.ended.notify_all();
}

std::shared_ptr<CrawlTaskMark> mark_crawl_task(std::string project_id) {
  return std::make_shared<CrawlTaskMark>(std::move(project_id));
}

std::size_t crawl_tasks_alive(std::string_view project_id) {
  Tasks& all = tasks();
  std::lock_guard lock(all.mutex);
  const auto found = all.alive.find(project_id);
  return found == all.alive.end() ? 0 : found->second;
}

bool wait_for_crawl_tasks(std::string_view project_id, std::chrono::milliseconds timeout) {
  Tasks& all = tasks();
  std::unique_lock lock(all.mutex);
  return all.ended.wait_for(lock, timeout, [&] { return !all.alive.contains(project_id); });
}

}  // namespace veldcrawl::crawler
