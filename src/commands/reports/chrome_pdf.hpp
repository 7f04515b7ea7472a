// Printing the client report to PDF with the headless Chromium shell of the Debian package
// chromium-headless-shell: one job folder "Cache/pdf-<uuid>" per print holding "report.html", the
// engine's "report.pdf" and its "profile", the engine run under a time limit in a process group of
// its own (the whole group is killed on a time-out), the output checked for a PDF header, and the
// job folder removed on every way out. The command line keeps the engine off the network: no host
// name resolves and any remaining traffic goes to the closed loopback port 9.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/reports/document.hpp"

namespace veldcrawl::commands::reports {

// The engine program of the Debian package.
inline constexpr std::string_view kDebianPdfEngine = "/usr/lib/chromium/chromium-headless-shell";

inline constexpr std::string_view kPdfEngineMissing = "Встроенный движок PDF не найден";
inline constexpr std::string_view kPdfEngineNotInstalled =
    "Встроенный движок PDF не найден. Установите пакет chromium-headless-shell (scripts/deps)";
inline constexpr std::string_view kPdfTimedOut = "Превышено время создания PDF";
inline constexpr std::string_view kPdfInvalidOutput = "Движок вернул некорректный PDF";
inline constexpr std::string_view kPdfInvalidSourcePath = "Invalid PDF source path";

// Tests and the developer CLI name a stand-in engine here; nullopt goes back to the package's.
void set_pdf_engine_override(std::optional<std::filesystem::path> engine);

// The engine program: the stand-in when one is set, else the package's, accepted only when it
// names an existing file (not a folder).
[[nodiscard]] Result<std::filesystem::path> resolve_pdf_engine_path();

struct PdfPrintOptions {
  // How long the engine may run before its process group is killed.
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
  // How often the engine is asked whether it has ended.
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(50);
};

// The engine's command line: the seventeen arguments in their order, with "--no-sandbox" before
// the file URL when running as root (the engine refuses to start as root without it).
[[nodiscard]] std::vector<std::string> pdf_engine_arguments(const std::filesystem::path& job_folder,
                                                            std::string_view source_url, bool running_as_root);

// "Движок PDF завершился с ошибкой " + "exit code: N" or "signal: N".
[[nodiscard]] std::string pdf_engine_failure(std::optional<int> exit_code, std::optional<int> signal);

// Prints `html` with `engine` in a job folder below the application root's "Cache"; the PDF's
// bytes, or the Russian failure text (an operating-system text where the system failed).
[[nodiscard]] Result<std::string> print_html_to_pdf(std::string_view html, const std::filesystem::path& engine,
                                                    const PdfPrintOptions& options = {});

// The client report of `document` (render_client_report_html) printed with `engine`, as one job of
// the blocking pool that owns copies of both; the caller waits for it. A job that throws or is
// refused by a stopped pool gives its message.
[[nodiscard]] Result<std::string> render_report_pdf(const std::filesystem::path& engine,
                                                    const ReportDocument& document);

}  // namespace veldcrawl::commands::reports
