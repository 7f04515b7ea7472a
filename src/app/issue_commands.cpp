/*
 * Connects the issue commands to the functions of commands/issues. Except for the bulk status
 * update, a command gives with_argument the key and type of its single argument and a lambda that
 * does the work and writes the reply as JSON text; with_argument decodes, gets the pool, runs the
 * lambda and parses the text into the value a command returns. The first error ends the call and
 * becomes its answer.
 */
#include "app/issue_commands.hpp"

#include "codecs/json_reader.hpp"
#include "commands/issues/duplicate_pages.hpp"
#include "commands/issues/issue_details.hpp"
#include "commands/issues/issue_groups.hpp"
#include "commands/issues/issue_list.hpp"
#include "commands/issues/status_updates.hpp"
#include "commands/issues/triage_policies.hpp"

namespace veldcrawl::app {
namespace {

namespace issues = commands::issues;

// Decodes the argument `key` as T and runs `body` with it and the pool; the reply is the JSON text
// that `body` writes.
template <typename T, typename Body>
Result<codecs::Json> with_argument(const CommandRequest& request, std::string_view key, Body body) {
  // The argument is decoded first, so a malformed one is reported without asking for the database.
  auto argument = request.arg<T>(key);
  if (!argument) return argument.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The type is spelled out, so a body has to return JSON text or an error; one that returns
  // something else does not compile.
  Result<std::string> reply = body(**pool, *argument);
  if (!reply) return reply.take_error();
  return codecs::read_json(*reply);
}

// The reply text of a command that answers one issue record.
Result<std::string> issue_reply(Result<issues::IssueRecord> record) {
  // Takes the update's Result as it is, so an error passes through and the two callers need no
  // check of their own.
  if (!record) return record.take_error();
  std::string out;
  issues::serialize_issue_record(out, *record);
  return out;
}

}  // namespace

// The lambda states its return type because its two returns differ, an error and a string; without
// it the type could not be deduced.
Result<codecs::Json> list_issues_command(const CommandRequest& request) {
  return with_argument<issues::IssueListQuery>(
      request, "query",
      [](storage::DatabasePool& pool, const issues::IssueListQuery& query) -> Result<std::string> {
        auto page = issues::query_issue_list(pool, query);
        if (!page) return page.take_error();
        return issues::serialize_issue_list_page(*page);
      });
}

// issue_groups_reply returns finished reply text or an error, so there is no separate load and
// write step here.
Result<codecs::Json> list_issue_groups_command(const CommandRequest& request) {
  return with_argument<std::string>(
      request, "scanId", [](storage::DatabasePool& pool, const std::string& scan_id) -> Result<std::string> {
        return issues::issue_groups_reply(pool, scan_id);
      });
}

Result<codecs::Json> get_issue_details_command(const CommandRequest& request) {
  return with_argument<std::string>(
      request, "issueId",
      [](storage::DatabasePool& pool, const std::string& issue_id) -> Result<std::string> {
        auto details = issues::load_issue_details(pool, issue_id);
        if (!details) return details.take_error();
        return issues::serialize_issue_details(*details);
      });
}

// issue_reply covers both outcomes, so the lambda has a single return and its type can be deduced.
Result<codecs::Json> update_issue_status_command(const CommandRequest& request) {
  return with_argument<issues::UpdateIssueStatusInput>(
      request, "input", [](storage::DatabasePool& pool, const issues::UpdateIssueStatusInput& input) {
        return issue_reply(issues::update_issue_status(pool, input));
      });
}

Result<codecs::Json> update_issue_note_command(const CommandRequest& request) {
  return with_argument<issues::UpdateIssueNoteInput>(
      request, "input", [](storage::DatabasePool& pool, const issues::UpdateIssueNoteInput& input) {
        return issue_reply(issues::update_issue_note(pool, input));
      });
}

// Goes through the steps of with_argument by hand, because its reply is a value put straight into
// JSON and not text to be parsed.
Result<codecs::Json> bulk_update_issue_status_command(const CommandRequest& request) {
  auto input = request.arg<issues::BulkUpdateIssueStatusInput>("input");
  if (!input) return input.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto changed = issues::bulk_update_issue_status(**pool, *input);
  if (!changed) return changed.take_error();
  return codecs::Json(*changed);
}

// Takes the id of an issue, not of a page or a scan; the pages are looked up from it.
Result<codecs::Json> list_duplicate_content_pages_command(const CommandRequest& request) {
  return with_argument<std::string>(
      request, "issueId",
      [](storage::DatabasePool& pool, const std::string& issue_id) -> Result<std::string> {
        auto pages = issues::list_duplicate_content_pages(pool, issue_id);
        if (!pages) return pages.take_error();
        return issues::serialize_duplicate_pages(*pages);
      });
}

Result<codecs::Json> list_issue_triage_policies_command(const CommandRequest& request) {
  return with_argument<issues::ListIssueTriagePoliciesQuery>(
      request, "query",
      [](storage::DatabasePool& pool,
         const issues::ListIssueTriagePoliciesQuery& query) -> Result<std::string> {
        auto policies = issues::list_issue_triage_policies(pool, query);
        if (!policies) return policies.take_error();
        return issues::serialize_issue_triage_policies(*policies);
      });
}

Result<codecs::Json> update_issue_triage_policy_command(const CommandRequest& request) {
  return with_argument<issues::UpdateIssueTriagePolicyInput>(
      request, "input",
      [](storage::DatabasePool& pool,
         const issues::UpdateIssueTriagePolicyInput& input) -> Result<std::string> {
        auto policy = issues::update_issue_triage_policy(pool, input);
        if (!policy) return policy.take_error();
        // The serializer for one policy fills a string passed to it, while the one for the list
        // above returns its text.
        std::string out;
        issues::serialize_issue_triage_policy(out, *policy);
        return out;
      });
}

}  // namespace veldcrawl::app
