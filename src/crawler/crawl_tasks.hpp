// The crawl tasks alive in this process, counted by project. The scan row says whether a scan is
// active; this says whether a task is still at work for the project, which outlasts the scan's
// activity when a cancel arrives while the task finishes (during the final analysis, say). The
// commands that start a task consult it, so that a project never has two crawl tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace veldcrawl::crawler {

// Held by one crawl task for its whole life; dropping it ends the task's entry.
class CrawlTaskMark {
 public:
  explicit CrawlTaskMark(std::string project_id);
  ~CrawlTaskMark();
  CrawlTaskMark(const CrawlTaskMark&) = delete;
  CrawlTaskMark& operator=(const CrawlTaskMark&) = delete;

 private:
  std::string project_id_;
};

// Marks a crawl task of the project alive until the mark is dropped.
[[nodiscard]] std::shared_ptr<CrawlTaskMark> mark_crawl_task(std::string project_id);
// How many crawl tasks of the project are alive.
[[nodiscard]] std::size_t crawl_tasks_alive(std::string_view project_id);
// Waits up to `timeout` for the project's crawl tasks to end; true when none is left.
[[nodiscard]] bool wait_for_crawl_tasks(std::string_view project_id, std::chrono::milliseconds timeout);

}  // namespace veldcrawl::crawler
