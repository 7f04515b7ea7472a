// Shared set-up of the crawl engine tests: a scratch application root with the full schema and a
// secret key, projects created through the project commands, scans through crawl start, and a
// recorder of crawl events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../commands/projects/projects_test_support.hpp"
#include "codecs/json_writer.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/projects/settings.hpp"
#include "crawler/run_context.hpp"

namespace veldcrawl::crawler::testing {

using storage::testing::expect_ok;

// Settings for crawls of the fixture site: no pacing, no retries, no sitemaps.
inline codecs::CrawlSettingsInput crawl_settings() {
  codecs::CrawlSettingsInput s = commands::projects::testing::valid_settings();
  s.respect_robots_txt = false;
  s.retry_delay_ms = 0;
  s.concurrency = 5;
  return s;
}

// One received event.
struct RecordedEvent {
  std::string name;
  codecs::Json payload;
};

class EventRecorder {
 public:
  CrawlEventSink sink() {
    return [this](std::string_view name, const codecs::Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    };
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event.name);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

class EngineDatabaseTest : public commands::projects::testing::ProjectsDatabaseTest {
 protected:
  // Creates a project and gives its id.
  std::string make_project(const std::string& start_url,
                           codecs::CrawlSettingsInput settings = crawl_settings()) {
    codecs::CreateProjectInput input;
    input.name = "Fixture site";
    input.start_url = start_url;
    input.settings = std::move(settings);
    return expect_ok(commands::projects::create_project(pool(), input)).project.id;
  }

  // A new full scan of the project, as crawl start creates it.
  CrawlRunContext make_scan(const std::string& project_id) {
    auto transaction = expect_ok(pool().begin());
    auto context = expect_ok(commands::crawl::prepare_crawl_scan(transaction, project_id, {}));
    expect_ok(transaction.commit());
    return context;
  }

  std::filesystem::path crawl_log_file() const { return folder_.path() / "app" / "Logs" / "crawl.log"; }
};

}  // namespace veldcrawl::crawler::testing
