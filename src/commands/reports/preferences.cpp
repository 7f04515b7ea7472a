#include "commands/reports/preferences.hpp"

#include <mutex>
#include <utility>

#include "codecs/json_reader.hpp"
#include "codecs/record.hpp"
#include "codecs/stored_documents.hpp"
#include "commands/reports/logo.hpp"

namespace veldcrawl::commands::reports {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS report_preferences (id INTEGER PRIMARY KEY CHECK(id=1), value_json TEXT NOT "
    "NULL)";
constexpr std::string_view kSelectDocument = "SELECT value_json FROM report_preferences WHERE id=1";
constexpr std::string_view kUpsertDocument =
    "INSERT INTO report_preferences(id,value_json) VALUES(1,?) "
    "ON CONFLICT(id) DO UPDATE SET value_json=excluded.value_json";

// Enough for a document without its logo.
constexpr std::size_t kDocumentRoom = 64 * 1024;

// The members of a request that belong to one export only, never kept in the preferences.
constexpr std::string_view kPerExportKeys[] = {"projectId", "scanId", "fileName"};

Result<std::optional<std::string>> stored_text(storage::Executor& db) {
  auto ready = ensure_report_preferences_table(db);
  if (!ready.ok()) return ready.take_error();
  auto row = db.fetch_optional(kSelectDocument);
  if (!row.ok()) return row.take_error();
  if (!*row) return std::optional<std::string>{};
  auto text = (*row)->text("value_json");
  if (!text.ok()) return text.take_error();
  return std::optional<std::string>(std::move(*text));
}

// The last logo that passed the check in this process. The page saves the preferences on every
// change, each time with the same logo: the check is a function of the text alone, so a logo equal
// to it is not decoded again.
class CheckedLogoMemo {
 public:
  bool holds(const std::string& logo) {
    std::lock_guard lock(mutex_);
    return logo == last_;
  }
  void remember(const std::string& logo) {
    std::lock_guard lock(mutex_);
    last_ = logo;
  }

 private:
  std::mutex mutex_;
  std::string last_;
};

CheckedLogoMemo& checked_logo() {
  static CheckedLogoMemo memo;
  return memo;
}

}  // namespace

Result<void> ensure_report_preferences_table(storage::Executor& db) {
  auto created = db.execute(kCreateTable);
  if (!created.ok()) return created.take_error();
  return base::ok();
}

Result<std::optional<codecs::Json>> get_report_preferences(storage::Executor& db) {
  auto text = stored_text(db);
  if (!text.ok()) return text.take_error();
  if (!*text) return std::optional<codecs::Json>{};
  auto value = codecs::read_json(**text);
  if (!value.ok()) return value.take_error();
  // Read again through the sorted form, so every object's members stand in key order.
  auto sorted = codecs::read_json(codecs::write_json(codecs::SortedJson(*value)));
  if (!sorted.ok()) return sorted.take_error();
  return std::optional<codecs::Json>(std::move(*sorted));
}

Result<codecs::ExportRequest> deserialize_export_request_prefs(const codecs::Json& settings) {
  return codecs::decode_value<codecs::ExportRequest>(settings, codecs::Channel::preferences);
}

Result<std::string> report_preferences_document(const codecs::Json& settings) {
  if (!settings.is_object()) return fail(std::string(kInvalidReportPreferences));
  codecs::Json object = settings;
  object["projectId"] = "";
  object.erase("scanId");
  object.erase("fileName");
  auto request = deserialize_export_request_prefs(object);
  if (!request.ok()) return request.take_error();
  const std::optional<std::string>& logo = request->branding.logo_data_url;
  if (logo && !checked_logo().holds(*logo)) {
    auto valid = validate_logo_data_url(std::optional<std::string_view>(*logo));
    if (!valid.ok()) return valid.take_error();
    checked_logo().remember(*logo);
  }
  codecs::SortedJson document = codecs::report_preferences_value(*request);
  for (const std::string_view key : kPerExportKeys) document["settings"].erase(std::string(key));
  // Room for the logo up front: a text of megabytes is not copied again each time it grows.
  std::string text;
  text.reserve(kDocumentRoom + (logo ? logo->size() : 0));
  codecs::append_json(text, document);
  return text;
}

Result<void> save_report_preferences(storage::Executor& db, const codecs::Json& settings) {
  auto document = report_preferences_document(settings);
  if (!document.ok()) return document.take_error();
  auto ready = ensure_report_preferences_table(db);
  if (!ready.ok()) return ready.take_error();
  auto saved = db.execute(kUpsertDocument, {storage::Value(std::move(*document))});
  if (!saved.ok()) return saved.take_error();
  return base::ok();
}

}  // namespace veldcrawl::commands::reports
