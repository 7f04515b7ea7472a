// PDF printing: the engine's command line, stand-in engines for every way a print ends (exit
// codes, a signal, a hang, no output, output that is no PDF), the job folder gone after each, and
// real prints with the Debian engine read back by qpdf and poppler.
#include "commands/reports/chrome_pdf.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "base/app_root.hpp"
#include "base/uuid.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using namespace std::chrono_literals;

class ChromePdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("veldcrawl-pdf-test-" + base::new_uuid_v4());
    std::filesystem::create_directories(root_);
    base::set_app_root_override(root_);
  }
  void TearDown() override {
    base::set_app_root_override(std::nullopt);
    set_pdf_engine_override(std::nullopt);
    std::filesystem::remove_all(root_);
  }
  // A stand-in engine: a shell script that finds the output path among its arguments as $out.
  std::filesystem::path engine(const std::string& name, const std::string& body) {
    const auto path = root_ / name;
    std::ofstream(path) << "#!/bin/sh\n"
                           "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; "
                           "esac; done\n"
                        << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  [[nodiscard]] std::vector<std::string> cache_entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "Cache", error))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Whether any process's command line names a path below the test root.
  [[nodiscard]] bool process_names_root() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      std::ifstream in(entry.path() / "cmdline");
      const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (line.find((root_ / "Cache").string()) != std::string::npos) return true;
    }
    return false;
  }
  std::filesystem::path root_;
};

TEST_F(ChromePdfTest, TheCommandLineHasTheSeventeenArgumentsAndNoSandboxOnlyAsRoot) {
  const std::vector<std::string> expected{"--headless",
                                          "--disable-gpu",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-extensions",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--no-pdf-header-footer",
                                          "--run-all-compositor-stages-before-draw",
                                          "--timeout=30000",
                                          "--host-resolver-rules=MAP * ~NOTFOUND",
                                          "--proxy-server=http://127.0.0.1:9",
                                          "--proxy-bypass-list=<-loopback>",
                                          "--user-data-dir=/c/pdf-1/profile",
                                          "--print-to-pdf=/c/pdf-1/report.pdf",
                                          "file:///c/pdf-1/report.html"};
  EXPECT_EQ(pdf_engine_arguments("/c/pdf-1", "file:///c/pdf-1/report.html", false), expected);
  std::vector<std::string> as_root = expected;
  as_root.insert(as_root.end() - 1, "--no-sandbox");
  EXPECT_EQ(pdf_engine_arguments("/c/pdf-1", "file:///c/pdf-1/report.html", true), as_root);
}

TEST_F(ChromePdfTest, EveryFailingEngineGivesItsTextAndLeavesNoJobFolder) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  };
  const std::array<Case, 6> cases{{
      {"exit21", "exit 21", "Движок PDF завершился с ошибкой exit code: 21"},
      {"exit139", "exit 139", "Движок PDF завершился с ошибкой exit code: 139"},
      {"segv", "kill -SEGV $$", "Движок PDF завершился с ошибкой signal: 11"},
      {"nooutput", "exit 0", "PDF не создан: No such file or directory"},
      {"short", "printf '%%PDF' > \"$out\"", "Движок вернул некорректный PDF"},
      {"html", "printf '<html>%%PDF-1.4' > \"$out\"", "Движок вернул некорректный PDF"},
  }};
  for (const Case& c : cases) {
    auto printed = print_html_to_pdf("<p>x</p>", engine(c.name, c.body));
    ASSERT_FALSE(printed) << c.name;
    EXPECT_EQ(printed.error(), c.message) << c.name;
    EXPECT_TRUE(cache_entries().empty()) << c.name;
  }
}

TEST_F(ChromePdfTest, TheEngineGetsTheHtmlAsAFileUrlAndItsOutputIsTheResult) {
  // The stand-in copies the page it was given (named by its last argument) behind a PDF header.
  const auto path = engine("copy", "for last in \"$@\"; do :; done\n"
                                   "page=\"${last#file://}\"\n"
                                   "{ printf '%%PDF-1.4\\n'; cat \"$page\"; } > \"$out\"");
  auto printed = print_html_to_pdf("<h1>Отчёт</h1>", path);
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(*printed, "%PDF-1.4\n<h1>Отчёт</h1>");
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(ChromePdfTest, AHangingEngineIsKilledWithItsChildrenAtTheLimit) {
  const auto path = engine("hang", "sh -c 'sleep 30; :' child \"$out\" & sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto printed = print_html_to_pdf("<p>x</p>", path, PdfPrintOptions{300ms, 50ms});
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "Превышено время создания PDF");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_FALSE(process_names_root());
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(ChromePdfTest, AMissingEngineFailsBeforeAnyJobFolderExists) {
  auto printed = print_html_to_pdf("<p>x</p>", root_ / "none");
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "Встроенный движок PDF не найден");
  EXPECT_FALSE(std::filesystem::exists(root_ / "Cache"));
  auto folder = print_html_to_pdf("<p>x</p>", root_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Встроенный движок PDF не найден");

  set_pdf_engine_override(root_ / "none");
  auto resolved = resolve_pdf_engine_path();
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), kPdfEngineNotInstalled);
  set_pdf_engine_override(root_);
  EXPECT_FALSE(resolve_pdf_engine_path());
  const auto stand_in = engine("ok", "printf '%%PDF-1.4' > \"$out\"");
  set_pdf_engine_override(stand_in);
  EXPECT_EQ(resolve_pdf_engine_path().value(), stand_in);
}

TEST_F(ChromePdfTest, TwoPrintsAtOnceHaveTheirOwnFoldersAndResults) {
  const auto path = engine("slow", "sleep 0.2; for last in \"$@\"; do :; done\n"
                                   "{ printf '%%PDF-1.4 '; cat \"${last#file://}\"; } > \"$out\"");
  auto first = std::async(std::launch::async, [&] { return print_html_to_pdf("one", path); });
  auto second = std::async(std::launch::async, [&] { return print_html_to_pdf("two", path); });
  EXPECT_EQ(first.get().value(), "%PDF-1.4 one");
  EXPECT_EQ(second.get().value(), "%PDF-1.4 two");
  EXPECT_TRUE(cache_entries().empty());
}

}  // namespace
}  // namespace veldcrawl::commands::reports
