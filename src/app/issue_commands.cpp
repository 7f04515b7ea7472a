#include "app/issue_commands.hpp"

#include "codecs/json_reader.hpp"
#include "commands/issues/issue_list.hpp"

namespace veldcrawl::app {

Result<codecs::Json> list_issues_command(const CommandRequest& request) {
  auto query = request.arg<commands::issues::IssueListQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto page = commands::issues::query_issue_list(**pool, *query);
  if (!page) return page.take_error();
  return codecs::read_json(commands::issues::serialize_issue_list_page(*page));
}

}  // namespace veldcrawl::app
