#include "app/crawl_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "analyzer/analysis.hpp"
#include "app/events.hpp"
#include "base/crawl_log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "codecs/json_reader.hpp"
#include "commands/crawl/diagnostics.hpp"
#include "commands/crawl/frontend_log.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/crawl/recrawl.hpp"
#include "commands/issues/issue_groups.hpp"
#include "commands/issues/issue_list.hpp"
#include "commands/results/kept_figures.hpp"
#include "crawler/crawl_tasks.hpp"
#include "crawler/run.hpp"

namespace veldcrawl::app {

Result<void> keep_finished_scan_figures(storage::DatabasePool& pool, std::string_view scan_id) {
  if (auto keyed = commands::issues::keep_list_ranks(pool, scan_id); !keyed) return keyed;
  const commands::results::ScanFigureSource more[] = {
      {commands::issues::kIssueGroupsFigure, commands::issues::compute_issue_groups_reply}};
  return commands::results::keep_scan_figures(pool, scan_id, more);
}

const crawler::CrawlApp& crawl_app() {
  static const crawler::CrawlApp* app = [] {
    auto* made = new crawler::CrawlApp();
    made->analyze_scan = analyzer::crawl_analysis_step;
    made->keep_scan_figures = keep_finished_scan_figures;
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
  // Marked before the task starts and until it has ended, so that no command starts a second
  // task for the project meanwhile.
  auto mark = crawler::mark_crawl_task(shared->project_id);
  auto spawned = base::runtime().spawn_detached("crawl", [pool, shared, mark]() mutable {
    crawler::run_crawl(crawl_app(), std::move(pool), *shared);
    mark.reset();
  });
  if (!spawned) {
    // Without its task the scan would stay "running" for good, and a selected-URL recrawl's task
    // with it: both end failed.
    (void)crawler::persist_crawl_failure(pool, *shared, spawned.error());
    return spawned;
  }
  return base::ok();
}

void finish_unmerged_recrawls(storage::DatabasePool& pool) {
  auto unmerged = commands::crawl::find_unmerged_recrawls(pool);
  if (!unmerged) {
    base::crawl_log("unmerged selected recrawls not read error=" + unmerged.error());
    return;
  }
  if (unmerged->empty()) return;
  // The contexts as a resume reads them, each with its task that still runs; merged one after the
  // other, oldest first, as their crawls would have merged them.
  auto contexts = std::make_shared<std::vector<crawler::CrawlRunContext>>();
  std::vector<std::shared_ptr<crawler::CrawlTaskMark>> marks;
  for (const std::string& scan_id : *unmerged) {
    auto context = commands::crawl::load_scan_run_context(pool, scan_id);
    if (!context) {
      base::crawl_log("unmerged selected recrawl not read scan_id=" + scan_id + " error=" + context.error());
      continue;
    }
    // The merge is the last step of the recrawl's crawl task: the project has a task at work
    // until it ends, so that no command starts another beside it.
    marks.push_back(crawler::mark_crawl_task(context->project_id));
    contexts->push_back(std::move(*context));
  }
  auto spawned = base::runtime().spawn_detached("crawl", [pool, contexts, marks]() mutable {
    for (std::size_t i = 0; i < contexts->size(); ++i) {
      crawler::finish_selected_recrawl(crawl_app(), pool, (*contexts)[i]);
      marks[i].reset();
    }
  });
  if (!spawned) {
    for (const crawler::CrawlRunContext& context : *contexts)
      (void)crawler::persist_crawl_failure(pool, context, spawned.error());
  }
}

namespace {

using ControlBody = Result<commands::crawl::ScanControlResult> (*)(storage::DatabasePool&, std::string_view,
                                                                   const commands::crawl::CrawlLauncher&);
using PlainControlBody = Result<commands::crawl::ScanControlResult> (*)(storage::DatabasePool&,
                                                                        std::string_view);

Result<codecs::Json> control_reply(Result<commands::crawl::ScanControlResult> result) {
  if (!result) return result.take_error();
  return codecs::read_json(commands::crawl::serialize_scan_control_result(*result));
}

commands::crawl::CrawlLauncher launcher(storage::DatabasePool& pool) {
  return [&pool](crawler::CrawlRunContext context) { return launch_crawl(pool, std::move(context)); };
}

// A command of one `projectId` that may start a crawl.
Result<codecs::Json> launching_command(const CommandRequest& request, ControlBody body) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return control_reply(body(**pool, *project_id, launcher(**pool)));
}

// A command of one `projectId` that only writes rows.
Result<codecs::Json> plain_command(const CommandRequest& request, PlainControlBody body) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return control_reply(body(**pool, *project_id));
}

}  // namespace

Result<codecs::Json> start_crawl_command(const CommandRequest& request) {
  return launching_command(request, commands::crawl::start_crawl);
}

Result<codecs::Json> resume_crawl_command(const CommandRequest& request) {
  return launching_command(request, commands::crawl::resume_crawl);
}

Result<codecs::Json> pause_crawl_command(const CommandRequest& request) {
  return plain_command(request, commands::crawl::pause_crawl);
}

Result<codecs::Json> stop_crawl_command(const CommandRequest& request) {
  return plain_command(request, commands::crawl::stop_crawl);
}

Result<codecs::Json> cancel_crawl_command(const CommandRequest& request) {
  return plain_command(request, commands::crawl::cancel_crawl);
}

Result<codecs::Json> recrawl_selected_urls_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto scan_id = request.arg<std::string>("scanId");
  if (!scan_id) return scan_id.take_error();
  auto url_ids = request.arg<std::vector<std::string>>("urlIds");
  if (!url_ids) return url_ids.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return control_reply(
      commands::crawl::create_selected_recrawl(**pool, *project_id, *scan_id, *url_ids, launcher(**pool)));
}

Result<codecs::Json> get_crawl_diagnostics_command(const CommandRequest& request) {
  auto scan_id = request.arg<std::string>("scanId");
  if (!scan_id) return scan_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto reply = commands::crawl::get_crawl_diagnostics(**pool, *scan_id);
  if (!reply) return reply.take_error();
  return codecs::read_json(*reply);
}

Result<codecs::Json> write_crawl_log_command(const CommandRequest& request) {
  auto message = request.arg<std::string>("message");
  if (!message) return message.take_error();
  commands::crawl::write_crawl_log(*message);
  return codecs::Json(nullptr);
}

}  // namespace veldcrawl::app
