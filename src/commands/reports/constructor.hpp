// The export constructor's rules: the compiled-in column catalogue of every dataset (keys, Russian
// labels, groups, defaults) and the catalogue reply, the check of an export request with its
// Russian messages, and the export history (the row each export run records, and its pages).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

// The text forms of the export enumerations ("trackerTasks", "xlsx", ...).
[[nodiscard]] std::string_view export_enum_text(codecs::ExportDataset value);
[[nodiscard]] std::string_view export_enum_text(codecs::ExportFormat value);
[[nodiscard]] std::string_view export_enum_text(codecs::ReportOutputFormat value);

// --- the column catalogue --------------------------------------------------------------------

// One column a dataset export can carry: the key requests name it by (byte for byte), the label
// and group the constructor shows, and whether it starts selected.
struct ExportColumn {
  std::string_view id;
  std::string_view label;
  std::string_view group;
  bool selected_by_default = false;
};

// The catalogue of a dataset in its order: 133 URL columns, 9 issue, 7 resource and 7 redirect
// columns, none for tracker tasks. The texts are constants.
[[nodiscard]] std::span<const ExportColumn> export_column_catalog(codecs::ExportDataset dataset);

// True when `locale` begins with the two bytes "ru" (the case counts: "RU" is not Russian).
[[nodiscard]] bool is_russian_column_locale(const std::optional<std::string>& locale);

// The header of a requested column: in Russian the catalogue label (the key itself when it is not
// there); otherwise the URL table export's English header for "urls" and the key for the rest.
[[nodiscard]] std::string resolve_export_columns(codecs::ExportDataset dataset, std::string_view key,
                                                 const std::optional<std::string>& locale);

// The get_export_catalog reply: formats, the five datasets with their formats and fields, the seven
// client-report sections; compact, the same bytes on every call.
[[nodiscard]] std::string serialize_export_catalog();

// --- request validation ----------------------------------------------------------------------

// Success, or the message of the first check that fails (logo, report mode, the client-report
// path with its sections and accent colour, the data path with its datasets, format and columns).
[[nodiscard]] Result<void> validate_export_request(const codecs::ExportRequest& request);

// --- export history --------------------------------------------------------------------------

// The text forms of the outputs of a report export, or of the datasets of a data export.
[[nodiscard]] std::vector<std::string> export_request_resources(const codecs::ExportRequest& request);

// The extension of a file name: the text after the last "." of its last component, unless that
// dot is the component's first character or the component is "..".
[[nodiscard]] std::optional<std::string> file_name_extension(std::string_view file_name);

// Records one written file; returns the new row's id (a random UUID v4). The database's text on
// failure (a project deleted during the export breaks the foreign key).
[[nodiscard]] Result<std::string> insert_export_history(storage::Executor& db,
                                                        const codecs::ExportRequest& request,
                                                        std::string_view scan_id, std::string_view file_name,
                                                        std::string_view file_path, std::int64_t row_count,
                                                        std::int64_t file_size);

struct ExportHistoryItem {
  std::string id;
  std::string project_id;
  std::string scan_id;
  std::string file_name;
  std::string file_path;
  std::string format;
  std::vector<std::string> resources;
  std::int64_t row_count = 0;
  std::int64_t file_size = 0;
  std::string created_at;
  bool file_exists = false;
};

struct ExportHistoryPage {
  std::vector<ExportHistoryItem> items;
  std::int64_t total = 0;
};

// A page of the project's history, newest first (equal times newest row first). `limit` absent
// is 25 and is held to 1..100; `offset` absent or negative is 0.
[[nodiscard]] Result<ExportHistoryPage> list_export_history(storage::Executor& db,
                                                            std::string_view project_id,
                                                            std::optional<std::int64_t> limit,
                                                            std::optional<std::int64_t> offset);

// {"items":[...],"total":N}.
[[nodiscard]] std::string serialize_export_history_page(const ExportHistoryPage& page);

// --- export presets --------------------------------------------------------------------------

inline constexpr std::string_view kPresetNameRequired = "Введите название пресета";
inline constexpr std::string_view kPresetNotSaved = "Не удалось сохранить пресет";
inline constexpr std::string_view kPresetIdEmpty = "Идентификатор пресета не может быть пустым";

// A named, saved export request; the times are the stored texts.
struct ExportPreset {
  std::string id;
  std::string name;
  codecs::ExportRequest request;
  std::string created_at;
  std::string updated_at;
};

// {"id","name","request","createdAt","updatedAt"}, the request in its stored form.
void serialize_export_preset(std::string& out, const ExportPreset& preset);
// The list_export_presets reply: the presets in their order.
[[nodiscard]] std::string serialize_export_presets(std::span<const ExportPreset> presets);

// One row of export_presets; a request text that does not decode fails with the stored reader's
// text and position.
[[nodiscard]] Result<ExportPreset> decode_export_preset_row(const storage::Row& row);
// Every preset by name under NOCASE; the first row that does not decode fails the whole load.
[[nodiscard]] Result<std::vector<ExportPreset>> load_export_presets(storage::Executor& db);
// Deletes the preset of that id; an unknown id is no error.
[[nodiscard]] Result<void> delete_export_preset(storage::Executor& db, std::string_view id);
// Checks the request, trims the name and stores the request as received under it: a new row, or,
// for a name already saved in any ASCII letter case, that row's request and update time. A new row
// takes the given id while no preset carries it, else a new UUID (a save never renames a preset:
// saving a loaded preset under another name keeps both); an empty id is refused. Answers the saved
// preset as read back.
[[nodiscard]] Result<ExportPreset> save_export_preset(storage::Executor& db,
                                                      const std::optional<std::string>& id,
                                                      std::string_view name,
                                                      const codecs::ExportRequest& request);

}  // namespace veldcrawl::commands::reports
