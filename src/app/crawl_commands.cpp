#include "app/crawl_commands.hpp"

#include <string>
#include <utility>

#include "app/events.hpp"
#include "app/runtime.hpp"
#include "codecs/json_reader.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "crawler/run.hpp"

namespace veldcrawl::app {

const crawler::CrawlApp& crawl_app() {
  static const crawler::CrawlApp* app = [] {
    auto* made = new crawler::CrawlApp();
    made->events = [](std::string_view name, const codecs::Json& payload) {
      event_hub().publish(std::string(name), payload);
    };
    return made;
  }();
  return *app;
}

Result<void> launch_crawl(storage::DatabasePool pool, crawler::CrawlRunContext context) {
  // The context moves into the task, which owns it for its whole life.
  auto shared = std::make_shared<crawler::CrawlRunContext>(std::move(context));
  auto spawned = runtime().spawn_detached(
      "crawl", [pool, shared]() mutable { crawler::run_crawl(crawl_app(), std::move(pool), *shared); });
  if (!spawned) {
    // Without its task the scan would stay "running" for good.
    (void)crawler::persist_crawl_failure(pool, *shared, spawned.error());
    return spawned;
  }
  return base::ok();
}

Result<codecs::Json> start_crawl_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  storage::DatabasePool& shared = **pool;
  auto result = commands::crawl::start_crawl(
      shared, *project_id,
      [&shared](crawler::CrawlRunContext context) { return launch_crawl(shared, std::move(context)); });
  if (!result) return result.take_error();
  return codecs::read_json(commands::crawl::serialize_scan_control_result(*result));
}

}  // namespace veldcrawl::app
