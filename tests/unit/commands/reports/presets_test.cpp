// Export presets: one row per name under ASCII case folding, the request kept as received, the
// refusals that store nothing, the list in NOCASE name order and a bad stored row failing it whole.
#include <gtest/gtest.h>

#include "codecs/json_reader.hpp"
#include "codecs/stored_documents.hpp"
#include "commands/reports/constructor.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using storage::testing::ScratchFolder;

class ExportPresetsTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.emplace(testing::expect_ok(storage::open_database(folder_.path() / "db"))); }

  static codecs::ExportRequest csv_request(std::string project = "p-1") {
    codecs::ExportRequest request;
    request.project_id = std::move(project);
    request.format = codecs::ExportFormat::csv;
    request.resources = {codecs::ExportDataset::urls};
    return request;
  }
  ExportPreset save(const std::string& name, const codecs::ExportRequest& request = csv_request(),
                    std::optional<std::string> id = std::nullopt) {
    auto saved = save_export_preset(*pool_, id, name, request);
    EXPECT_TRUE(saved.ok()) << name << ": " << saved.error();
    return saved.ok() ? std::move(*saved) : ExportPreset{};
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const std::vector<ExportPreset> presets = load_export_presets(*pool_).value();
    for (const ExportPreset& preset : presets) out.push_back(preset.name);
    return out;
  }
  std::int64_t rows() {
    return storage::testing::count_rows(*pool_, "SELECT COUNT(*) AS n FROM export_presets");
  }

  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

TEST_F(ExportPresetsTest, ANameSavedAgainInAnyLetterCaseUpdatesItsRow) {
  const ExportPreset first = save(" Weekly ");
  EXPECT_EQ(first.name, "Weekly");
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.id.size(), 36u);

  codecs::ExportRequest json = csv_request("p-2");
  json.format = codecs::ExportFormat::json;
  json.file_name = "weekly";
  const ExportPreset second = save("weekly", json);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.name, "Weekly");
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GE(second.updated_at, first.updated_at);
  // The request is kept as received, project and file name included.
  EXPECT_EQ(second.request, json);
  EXPECT_EQ(rows(), 1);

  // Names that differ only in non-ASCII letter case are two presets.
  save("Отчёт");
  save("ОТЧЁТ");
  EXPECT_EQ(rows(), 3);
}

TEST_F(ExportPresetsTest, RefusedSavesStoreNothing) {
  save("kept");
  const std::string kept_id = load_export_presets(*pool_).value().front().id;
  codecs::ExportRequest report_without_outputs = csv_request();
  report_without_outputs.mode = "report";
  codecs::ExportRequest no_dataset = csv_request();
  no_dataset.resources.clear();
  struct Case {
    std::string name;
    codecs::ExportRequest request;
    std::optional<std::string> id;
    std::string error;
  };
  const Case cases[] = {
      {"   ", csv_request(), std::nullopt, "Введите название пресета"},
      {"", csv_request(), std::nullopt, "Введите название пресета"},
      {"\u3000\t", csv_request(), std::nullopt, "Введите название пресета"},
      {"Report", report_without_outputs, std::nullopt, "Выберите HTML или PDF для клиентского отчёта"},
      {"Data", no_dataset, std::nullopt, "Выберите хотя бы один набор данных"},
      {"Empty id", csv_request(), "", "Идентификатор пресета не может быть пустым"},
  };
  for (const Case& c : cases) {
    auto saved = save_export_preset(*pool_, c.id, c.name, c.request);
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"kept"});
  EXPECT_EQ(load_export_presets(*pool_).value().front().id, kept_id);
  EXPECT_EQ(load_export_presets(*pool_).value().front().request, csv_request());
}

TEST_F(ExportPresetsTest, AGivenIdNamesANewPresetAndIsIgnoredForAnExistingName) {
  EXPECT_EQ(save("Monthly", csv_request(), "chosen-id").id, "chosen-id");
  EXPECT_EQ(save("MONTHLY", csv_request(), "other-id").id, "chosen-id");
  EXPECT_EQ(rows(), 1);
}

TEST_F(ExportPresetsTest, ALoadedPresetSavedUnderANewNameBecomesAPresetOfItsOwn) {
  const ExportPreset loaded = save("Monthly");
  codecs::ExportRequest changed = csv_request();
  changed.format = codecs::ExportFormat::json;
  const ExportPreset copy = save("Quarterly", changed, loaded.id);
  EXPECT_EQ(copy.name, "Quarterly");
  EXPECT_EQ(copy.id.size(), 36u);
  EXPECT_NE(copy.id, loaded.id);
  EXPECT_EQ(copy.request, changed);
  // The loaded preset keeps its name, id and request.
  EXPECT_EQ(names(), (std::vector<std::string>{"Monthly", "Quarterly"}));
  const ExportPreset kept = load_export_presets(*pool_).value().front();
  EXPECT_EQ(kept.id, loaded.id);
  EXPECT_EQ(kept.request, csv_request());
  // Saved again under its own name with its own id, a preset is updated in place.
  const ExportPreset again = save("monthly", changed, loaded.id);
  EXPECT_EQ(again.id, loaded.id);
  EXPECT_EQ(again.name, "Monthly");
  EXPECT_EQ(again.request, changed);
  // The id of one preset with the name of another updates the one named.
  EXPECT_EQ(save("Quarterly", csv_request(), loaded.id).id, copy.id);
  EXPECT_EQ(rows(), 2);
}

TEST_F(ExportPresetsTest, TheListIsInNameOrderAndWrittenWholeMembered) {
  EXPECT_EQ(serialize_export_presets(load_export_presets(*pool_).value()), "[]");
  for (const char* name : {"beta", "Alpha", "gamma"}) save(name);
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  const std::vector<ExportPreset> presets = load_export_presets(*pool_).value();
  const codecs::Json list = testing::expect_ok(codecs::read_json(serialize_export_presets(presets)));
  ASSERT_EQ(list.size(), 3u);
  const codecs::Json& alpha = list[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : alpha.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "request", "createdAt", "updatedAt"}));
  EXPECT_EQ(alpha["request"].size(), 18u);
  EXPECT_EQ(codecs::write_json(alpha["request"]), codecs::stored_export_request_text(csv_request()));
  EXPECT_EQ(alpha["createdAt"], presets[0].created_at);
}

TEST_F(ExportPresetsTest, AStoredRowThatDoesNotDecodeFailsTheWholeList) {
  save("good");
  testing::expect_ok(
      pool_->execute("INSERT INTO export_presets(id, name, request_json, created_at, updated_at) VALUES "
                     "('x', 'bad', ?, 't', 't')",
                     {storage::Value(R"({"projectId":"","resources":[]})")}));
  auto presets = load_export_presets(*pool_);
  ASSERT_FALSE(presets.ok());
  EXPECT_EQ(presets.error(), "missing field `format` at line 1 column 31");
  // Saving another preset still writes its row, and answers with the same error.
  auto saved = save_export_preset(*pool_, std::nullopt, "later", csv_request());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), presets.error());
  EXPECT_EQ(rows(), 3);
}

TEST_F(ExportPresetsTest, DeleteRemovesOneRowAndAcceptsAnUnknownId) {
  const ExportPreset preset = save("doomed");
  save("kept");
  EXPECT_TRUE(delete_export_preset(*pool_, "no-such-id").ok());
  EXPECT_TRUE(delete_export_preset(*pool_, "").ok());
  EXPECT_EQ(rows(), 2);
  EXPECT_TRUE(delete_export_preset(*pool_, preset.id).ok());
  EXPECT_EQ(names(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace veldcrawl::commands::reports
