// The bodies of the project commands: argument decoding and the reply, over commands/projects.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

// Each function answers a Result that holds either the JSON reply or an error. Delete and archive
// reply with a plain boolean, while the others reply with a record, so a caller has to tell a
// reply of false from a failure.
Result<codecs::Json> create_project_command(const CommandRequest& request);
Result<codecs::Json> list_projects_command(const CommandRequest& request);
Result<codecs::Json> get_project_command(const CommandRequest& request);
Result<codecs::Json> update_project_settings_command(const CommandRequest& request);
Result<codecs::Json> update_project_scan_config_command(const CommandRequest& request);
Result<codecs::Json> delete_project_command(const CommandRequest& request);
Result<codecs::Json> archive_project_command(const CommandRequest& request);
Result<codecs::Json> export_project_backup_command(const CommandRequest& request);
Result<codecs::Json> run_database_cleanup_command(const CommandRequest& request);

}  // namespace veldcrawl::app
