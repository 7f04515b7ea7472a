// The bodies of the issue workflow commands: argument decoding and the reply, over commands/issues.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

// Each function answers a Result that holds either the reply as a JSON value or the error that
// stopped the command. They share one signature, CommandRequest in and Result out, and all inputs
// come from the request, so a caller can treat the commands alike.
Result<codecs::Json> list_issues_command(const CommandRequest& request);
Result<codecs::Json> list_issue_groups_command(const CommandRequest& request);
Result<codecs::Json> get_issue_details_command(const CommandRequest& request);
Result<codecs::Json> update_issue_status_command(const CommandRequest& request);
Result<codecs::Json> update_issue_note_command(const CommandRequest& request);
Result<codecs::Json> bulk_update_issue_status_command(const CommandRequest& request);
Result<codecs::Json> list_duplicate_content_pages_command(const CommandRequest& request);
Result<codecs::Json> list_issue_triage_policies_command(const CommandRequest& request);
Result<codecs::Json> update_issue_triage_policy_command(const CommandRequest& request);

}  // namespace veldcrawl::app
