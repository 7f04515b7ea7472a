// The project row select (a project with its last scan) and the readers that turn its rows and the
// project's tags into the Project record every reply carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::projects {

// The columns of a project with its last scan's phase, counts and error, the last scan's
// resource inventory totals and the error of a failed selected-URL recrawl of its newest full
// scan, from "projects p" with the last scan joined as "s". Callers append their WHERE clause.
extern const std::string_view kProjectRowSelect;

// Decodes one row of kProjectRowSelect. last_scan_phase, the two resource totals and the recrawl's
// error read as null when missing or unreadable; every other column must be present.
[[nodiscard]] Result<codecs::Project> read_project_row(const storage::Row& row,
                                                       std::vector<std::string> tags);

// The project's tags in ascending byte order.
[[nodiscard]] Result<std::vector<std::string>> load_project_tags(storage::Executor& db, std::string_view project_id);

// The host of the start URL as the URL Standard writes it (no port), or the stored text itself
// when it does not parse or has no host.
[[nodiscard]] std::string project_domain(std::string_view start_url);

}  // namespace veldcrawl::commands::projects
