// Creating a project, reading it with its crawl settings, and replacing the settings.
//
// The six JSON columns and the cookie header are written through the stored-settings codec, so the
// secrets in them (password, bearer token, cookie header, custom header values) reach the database
// only in protected form; the reader unprotects them. A reply never carries the password or the
// token, only the flags that say one is stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/project_records.hpp"
#include "commands/projects/validation.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::projects {

// The stored texts of the columns that hold JSON or a secret, made from validated settings.
struct StoredSettingsTexts {
  std::string include_patterns{};
  std::string exclude_patterns{};
  std::string crawl_url_list{};
  std::string custom_headers{};  // header values protected
  std::string cookie_header{};   // protected; empty stays empty
  std::string auth_profile{};    // password and token protected
  std::string url_parameter_names{};
};

// Fails only when a secret cannot be protected (the key file is unusable).
[[nodiscard]] Result<StoredSettingsTexts> stored_settings_texts(const CrawlSettings& settings);

// The stored settings row back in the interface's form (enumerations as interface values, flags
// true only for 1, unreadable lists empty, the profile in reply form). `row` holds the 35 columns.
[[nodiscard]] Result<codecs::CrawlSettingsInput> read_settings_row(const storage::Row& row);

// The project (archived ones too) and its settings; "Project not found" when no project has the id.
[[nodiscard]] Result<codecs::ProjectWithSettings> load_project_with_settings(storage::DatabasePool& pool,
                                                                             std::string_view project_id);

// Validates and stores a new project with its tags and settings in one transaction.
[[nodiscard]] Result<codecs::ProjectWithSettings> create_project(storage::DatabasePool& pool,
                                                                 const codecs::CreateProjectInput& input);

// The project's stored profile with its secrets unprotected; none when it has no settings row.
[[nodiscard]] Result<std::optional<AuthProfile>> load_auth_profile(storage::DatabasePool& pool,
                                                                   std::string_view project_id);

// Copies the five pacing values into the project's newest paused scan, if any.
[[nodiscard]] Result<void> update_paused_scan_pacing(storage::Executor& db, std::string_view project_id,
                                                     const CrawlSettings& settings, std::string_view stamp);

[[nodiscard]] Result<codecs::ProjectWithSettings> update_project_settings(storage::DatabasePool& pool,
                                                                          std::string_view project_id,
                                                                          codecs::CrawlSettingsInput settings);

// Also changes the start URL and, when `name` is given, the name, in one transaction with the
// settings.
[[nodiscard]] Result<codecs::ProjectWithSettings> update_project_scan_config(
    storage::DatabasePool& pool, std::string_view project_id, std::string_view start_url,
    codecs::CrawlSettingsInput settings, const std::optional<std::string>& name);

}  // namespace veldcrawl::commands::projects
