// The export file commands: only a regular export file inside the Reports tree reaches the opener or
// is copied; the logo check answers without storing anything.
#include "app/export_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "base/app_root.hpp"
#include "base/base64.hpp"
#include "base/uuid.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::app {
namespace {

namespace fs = std::filesystem;

// Builds a fresh application root for each test, with one good export, report.pdf, and a sample of
// each kind of path the commands must refuse. The root override and VELDCRAWL_OPENER steer the
// command bodies to this tree and to a script in place of the desktop opener.
class OpenExportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test processes that run at the same time out of each other's trees.
    root_ = fs::temp_directory_path() / ("veldcrawl-open-export-" + base::new_uuid_v4());
    fs::create_directories(root_ / "Reports" / "Exports");
    write(root_ / "Reports" / "report.pdf", "%PDF");
    write(root_ / "Reports" / "Exports" / "notes", "x");
    write(root_ / "Reports" / "Exports" / "report.html.gz", "x");
    write(root_ / "secret.csv", "s");
    fs::create_directories(root_ / "Data");
    write(root_ / "Data" / "table.csv", "d");
    // The link has a valid extension and lies inside the tree; only resolving it shows that its
    // target is outside.
    fs::create_symlink(root_ / "secret.csv", root_ / "Reports" / "Exports" / "link.csv");
    // Named like an export, so the extension alone would let it pass; the file type has to be
    // checked as well.
    ASSERT_EQ(::mkfifo((root_ / "Reports" / "pipe.csv").c_str(), 0600), 0);
    fs::create_directories(root_ / "Reports" / "Exports" / "sub.csv");
    // The stand-in opener records the argument it was given.
    opened_ = root_ / "opened.txt";
    // The script writes to a .tmp file and then renames it, so opened.txt appears only with its
    // full content and a test that waits for it cannot read half a path.
    const fs::path script = root_ / "opener.sh";
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened_.string() + ".tmp' && mv '" +
                      opened_.string() + ".tmp' '" + opened_.string() + "'\n");
    // A newly written file has no execute permission, and the script is started as a program.
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("VELDCRAWL_OPENER", script.c_str(), 1);
    base::set_app_root_override(root_);
  }
  void TearDown() override {
    // The overrides outlive the fixture object, so they are cleared here; otherwise a later test
    // would be pointed at a deleted tree.
    base::set_app_root_override(std::nullopt);
    ::unsetenv("VELDCRAWL_OPENER");
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(root_, ignored);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk and a script
  // is no longer open for writing before anything uses it.
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Paths the export file commands refuse, with the beginning of the refusal: a file in the root,
  // one in Data, a climb out of the tree, a link out, Reports itself (outside the tree); a folder
  // named as an export and one named as none (a folder); a FIFO and files without an export
  // extension inside it (no export of the program); a missing file.
  std::vector<std::pair<fs::path, std::string>> refused_paths() const {
    // The texts are compared as prefixes, because the message for a missing file goes on after the
    // colon with the cause.
    const std::string outside = "export file must be inside the application exports directory";
    const std::string no_export =
        "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)";
    // The place is judged before the type: Reports is a folder too, yet it gets the "inside the
    // application exports directory" text and not the folder one. The path with two ".." steps
    // resolves to secret.csv in the root.
    return {
        {root_ / "secret.csv", outside},
        {root_ / "Data" / "table.csv", outside},
        {root_ / "Reports" / "Exports" / ".." / ".." / "secret.csv", outside},
        {root_ / "Reports" / "Exports" / "link.csv", outside},
        {root_ / "Reports", outside},
        {root_ / "Reports" / "Exports" / "sub.csv", "export file must be a file, not a folder"},
        {root_ / "Reports" / "Exports", "export file must be a file, not a folder"},
        {root_ / "Reports" / "pipe.csv", no_export},
        {root_ / "Reports" / "Exports" / "notes", no_export},
        {root_ / "Reports" / "Exports" / "report.html.gz", no_export},
        {root_ / "Reports" / "missing.pdf", "failed to resolve export file path: "},
    };
  }

  // Calls the body directly, without guard or dispatcher, so a test sees the Result itself and not
  // the answer text made from it. No database is needed, hence the empty state.
  Result<codecs::Json> open(const std::string& path) {
    ManagedState state;
    codecs::Json args = codecs::Json::object();
    args["filePath"] = path;
    return open_export_file_command(CommandRequest("open_export_file", args, state));
  }

  fs::path root_;
  fs::path opened_;
};

TEST_F(OpenExportFileTest, IsAnInlineCommandOfTheTable) {
  const CommandEntry* entry = find_command("open_export_file");
  ASSERT_NE(entry, nullptr);
  // Comparing the function pointers shows that the name leads to this very body and not merely to
  // some entry.
  EXPECT_EQ(entry->body, &open_export_file_command);
  EXPECT_EQ(entry->mode, CommandMode::inline_call);
}

TEST_F(OpenExportFileTest, RefusesEverythingOutsideTheRegularExportFilesCallingNoOpener) {
  for (const auto& [path, error] : refused_paths()) {
    auto result = open(path.string());
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_TRUE(result.error().starts_with(error)) << path << ": " << result.error();
  }
  EXPECT_FALSE(fs::exists(opened_));
  ManagedState state;
  auto missing_arg =
      open_export_file_command(CommandRequest("open_export_file", codecs::Json::object(), state));
  ASSERT_FALSE(missing_arg.ok());
  EXPECT_TRUE(missing_arg.error().starts_with("invalid args `filePath` for command `open_export_file`: "))
      << missing_arg.error();
}

TEST_F(OpenExportFileTest, HandsTheCanonicalPathToTheOpener) {
  // The path takes a detour through Exports/.. so that the opener's argument shows whether the
  // path was resolved or passed on as given. The wait below allows 1200 rounds of 100 ms, two
  // minutes.
  auto result = open((root_ / "Reports" / "Exports" / ".." / "report.pdf").string());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->is_null());
  // The opener runs on its own; wait for its record without a tight limit.
  for (int i = 0; i < 1200 && !fs::exists(opened_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(opened_);
  const std::string argument((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argument, fs::canonical(root_ / "Reports" / "report.pdf").string());
}

// The copy and reveal commands, with a stand-in opener that appends each argument to a log.
class ExportFileCommandsTest : public OpenExportFileTest {
 protected:
  // Runs the base setup first, since it creates root_, and then replaces its opener script. The
  // base TearDown also covers this class: it unsets the same variable and removes the same tree.
  void SetUp() override {
    OpenExportFileTest::SetUp();
    log_ = root_ / "revealed.log";
    const fs::path script = root_ / "revealer.sh";
    // Appends one line per call, so that a test can count the calls and compare their order, which
    // a single overwritten file would not allow.
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("VELDCRAWL_OPENER", script.c_str(), 1);
  }

  Result<codecs::Json> call(Result<codecs::Json> (*body)(const CommandRequest&), const char* command,
                            const codecs::Json& args) {
    ManagedState state;
    return body(CommandRequest(command, args, state));
  }
  Result<codecs::Json> copy(const fs::path& path) {
    return call(&save_export_copy_command, "save_export_copy", {{"filePath", path.string()}});
  }
  // Takes the whole argument object, since the tests also need a missing, a null and a wrongly
  // typed filePath.
  Result<codecs::Json> reveal(const codecs::Json& args) {
    return call(&reveal_export_file_command, "reveal_export_file", args);
  }
  // The log once it holds `lines` lines (the opener runs on its own; no tight limit).
  std::vector<std::string> revealed(std::size_t lines) {
    // Rereads the log from the start each round. It can return more lines than asked for, or fewer
    // after about two minutes, so callers compare the whole list.
    std::vector<std::string> out;
    for (int i = 0; i < 1200; ++i) {
      out.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
  }
  // SetUp does not create this folder, so its existence shows that a copy got far enough to make
  // it.
  fs::path copies() const { return root_ / "Reports" / "Exports" / "Copies"; }

  fs::path log_;
};

TEST_F(ExportFileCommandsTest, AreInlineCommandsOfTheTable) {
  for (const auto& [name, body] : {std::pair{"save_export_copy", &save_export_copy_command},
                                   std::pair{"reveal_export_file", &reveal_export_file_command},
                                   std::pair{"validate_report_logo", &validate_report_logo_command}}) {
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->body, body) << name;
    EXPECT_EQ(entry->mode, CommandMode::inline_call) << name;
  }
}

TEST_F(ExportFileCommandsTest, RefuseEverythingButRegularExportFilesOfTheReportsTree) {
  for (const auto& [path, error] : refused_paths()) {
    auto copied = copy(path);
    ASSERT_FALSE(copied.ok()) << path;
    EXPECT_TRUE(copied.error().starts_with(error)) << path << ": " << copied.error();
    auto shown = reveal({{"filePath", path.string()}});
    ASSERT_FALSE(shown.ok()) << path;
    EXPECT_TRUE(shown.error().starts_with(error)) << path << ": " << shown.error();
  }
  // A refused copy must leave no trace, not even an empty Copies folder.
  EXPECT_FALSE(fs::exists(copies()));
  // One accepted call afterwards is the only one the opener ever saw.
  ASSERT_TRUE(reveal({{"filePath", (root_ / "Reports" / "report.pdf").string()}}).ok());
  // For a file the opener gets the folder that holds it: revealing Reports/report.pdf logs the
  // canonical path of Reports.
  EXPECT_EQ(revealed(1), std::vector<std::string>{fs::canonical(root_ / "Reports").string()});

  auto missing = call(&save_export_copy_command, "save_export_copy", codecs::Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error(),
      "invalid args `filePath` for command `save_export_copy`: command save_export_copy missing required key "
      "filePath");
}

TEST_F(ExportFileCommandsTest, CopiesTakeTheFirstFreeNameInCopies) {
  const fs::path source = root_ / "Reports" / "report.pdf";
  auto first = copy(source);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = copy(source);
  ASSERT_TRUE(second.ok()) << second.error();
  // canonical() throws on a missing path, so this has to come after the first copy has created the
  // folder.
  const fs::path folder = fs::canonical(copies());
  EXPECT_EQ(first->get<std::string>(), (folder / "report.pdf").string());
  EXPECT_EQ(second->get<std::string>(), (folder / "report-1.pdf").string());
  std::ifstream in(folder / "report-1.pdf", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "%PDF");
  // A copy of a copy lands beside it; the source stays.
  auto third = copy(folder / "report.pdf");
  ASSERT_TRUE(third.ok()) << third.error();
  // report.pdf and report-1.pdf are taken by now, so the next number is 2, although the source
  // this time is in Copies itself.
  EXPECT_EQ(third->get<std::string>(), (folder / "report-2.pdf").string());
  EXPECT_TRUE(fs::exists(source));
  // A name with two dots keeps both: its stem ends before the last.
  write(root_ / "Reports" / "Exports" / "site.2026.csv", "a,b\n");
  auto dotted = copy(root_ / "Reports" / "Exports" / "site.2026.csv");
  ASSERT_TRUE(dotted.ok()) << dotted.error();
  EXPECT_EQ(dotted->get<std::string>(), (folder / "site.2026.csv").string());
}

TEST_F(ExportFileCommandsTest, RevealWithoutAPathShowsReportsAndMakesItFirst) {
  // Removes what SetUp made, so the folder found below can only come from the command.
  fs::remove_all(root_ / "Reports");
  ASSERT_TRUE(reveal(codecs::Json::object()).ok());
  EXPECT_TRUE(fs::is_directory(root_ / "Reports"));
  // A null filePath counts as no path, so this call logs the same folder once more and two equal
  // lines are expected.
  ASSERT_TRUE(reveal({{"filePath", nullptr}}).ok());
  EXPECT_EQ(revealed(2),
            (std::vector<std::string>{(root_ / "Reports").string(), (root_ / "Reports").string()}));
  // Only a missing or null path falls back to Reports; a value of the wrong type is an error.
  auto bad = reveal({{"filePath", 5}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `filePath` for command `reveal_export_file`: invalid type: integer `5`, "
            "expected a string");
}

TEST_F(ExportFileCommandsTest, TheLogoCheckAnswersNullOrItsMessage) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="2" height="2"/></svg>)";
  struct Case {
    std::string logo;
    std::optional<std::string> error;
  };
  // Each refusal stops at a different check: the image type, the split of the URL at its comma,
  // and the content of the decoded SVG. A case without an error expects success with a null
  // result.
  const Case cases[] = {
      {"data:image/svg+xml;base64," + base::base64_encode(svg), std::nullopt},
      {"data:image/gif;base64,R0lG", "Логотип должен быть PNG, JPEG или SVG в формате data URL"},
      {"no comma", "Invalid logo data URL"},
      {"data:image/svg+xml;base64," +
           base::base64_encode("<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>"),
       "SVG contains unsupported active content"},
  };
  for (const Case& c : cases) {
    auto checked = call(&validate_report_logo_command, "validate_report_logo", {{"logoDataUrl", c.logo}});
    if (!c.error) {
      ASSERT_TRUE(checked.ok()) << checked.error();
      EXPECT_TRUE(checked->is_null());
    } else {
      ASSERT_FALSE(checked.ok()) << c.logo;
      EXPECT_EQ(checked.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace veldcrawl::app
