/*
 * Turns report HTML into PDF bytes by writing it to a job folder, running an external engine on
 * its file URL and polling the child until it ends or its time is up. print_html_to_pdf does this
 * on the calling thread, and render_report_pdf runs the same work as a job of the blocking pool.
 * Both take the engine path as an argument, which resolve_pdf_engine_path can supply. The one
 * piece of shared state is the engine override, kept behind a mutex.
 */
#include "commands/reports/chrome_pdf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/runtime.hpp"
#include "commands/reports/cache_folder.hpp"
#include "commands/reports/html.hpp"
#include "commands/export_files/export_files.hpp"
#include "platform/process.hpp"

namespace veldcrawl::commands::reports {
namespace {

using Clock = std::chrono::steady_clock;

// Guards engine_override, which may be set on one thread while another resolves the path.
std::mutex override_mutex;
std::optional<std::filesystem::path> engine_override;

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The error-code overload makes a missing or unreachable path answer false where the other
// overload would throw. Symbolic links are followed, so a link to a program counts as a file.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes an existing file an error, mode 0600 limits access to the owner, and O_CLOEXEC
  // keeps the descriptor out of the engine process.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_text(errno));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // errno is copied first because close may overwrite it.
      const int code = errno;
      ::close(fd);
      return fail(system_text(code));
    }
    // write may take fewer bytes than offered: if 65536 of 100000 go out, the next round offers
    // the remaining 34464.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // close can report a write error that was delayed until then, so its result counts as part of
  // the write.
  if (::close(fd) != 0) return fail(system_text(errno));
  return base::ok();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(system_text(code));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

void set_pdf_engine_override(std::optional<std::filesystem::path> engine) {
  const std::lock_guard lock(override_mutex);
  engine_override = std::move(engine);
}

Result<std::filesystem::path> resolve_pdf_engine_path() {
  std::filesystem::path engine;
  {
    const std::lock_guard lock(override_mutex);
    // The path is copied under the lock, and the file check below runs after the lock is released.
    engine = engine_override.value_or(std::filesystem::path(std::string(kDebianPdfEngine)));
  }
  if (!is_file(engine)) return fail(std::string(kPdfEngineNotInstalled));
  return engine;
}

std::vector<std::string> pdf_engine_arguments(const std::filesystem::path& job_folder,
                                              std::string_view source_url, bool running_as_root) {
  // The bypass entry "<-loopback>" cancels Chromium's built-in exception for local addresses, so
  // requests to localhost are sent to the dead proxy as well.
  std::vector<std::string> arguments = {"--headless",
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
                                        "--proxy-bypass-list=<-loopback>"};
  arguments.push_back("--user-data-dir=" + (job_folder / "profile").string());
  arguments.push_back("--print-to-pdf=" + (job_folder / "report.pdf").string());
  if (running_as_root) arguments.emplace_back("--no-sandbox");
  arguments.emplace_back(source_url);
  return arguments;
}

// A signal takes precedence over an exit code; with neither given the text ends in "exit code:
// -1".
std::string pdf_engine_failure(std::optional<int> exit_code, std::optional<int> signal) {
  std::string text = "Движок PDF завершился с ошибкой ";
  if (signal) return text + "signal: " + std::to_string(*signal);
  return text + "exit code: " + std::to_string(exit_code.value_or(-1));
}

Result<std::string> print_html_to_pdf(std::string_view html, const std::filesystem::path& engine,
                                      const PdfPrintOptions& options) {
  if (!is_file(engine)) return fail(std::string(kPdfEngineMissing));
  auto job = CacheFolder::create("pdf-");
  if (!job) return fail(job.error());
  const std::filesystem::path source = job->path() / "report.html";
  auto written = write_new_file(source, html);
  if (!written) return fail(written.error());
  std::error_code error;
  auto source_url = export_files::export_file_url(std::filesystem::absolute(source, error));
  if (error || !source_url) return fail(std::string(kPdfInvalidSourcePath));

  // Declared after the job folder, so the engine's group is gone before the folder is removed.
  auto child = platform::ChildProcess::start(engine, pdf_engine_arguments(job->path(), *source_url,
                                                                          ::geteuid() == 0));
  if (!child) return fail("Не удалось запустить движок PDF: " + child.error());
  const auto started = Clock::now();
  while (true) {
    // A zero wait makes this a poll, so the time limit below is looked at between polls.
    const std::optional<int> status = child->wait_for(std::chrono::milliseconds(0));
    if (status) {
      // A negative status carries no exit code, so the group is killed and the system's "no child"
      // text is returned.
      if (*status < 0) {
        child->kill_group();
        return fail(system_text(ECHILD));
      }
      if (*status != 0 || child->end_signal()) return fail(pdf_engine_failure(*status, child->end_signal()));
      auto bytes = read_whole_file(job->path() / "report.pdf");
      if (!bytes) return fail("PDF не создан: " + bytes.error());
      // A zero exit status is not enough: the output must also begin with the five bytes "%PDF-".
      if (bytes->size() < 5 || !bytes->starts_with("%PDF-")) return fail(std::string(kPdfInvalidOutput));
      return bytes;
    }
    // The status is polled before the clock, so an engine found finished after the limit still
    // delivers its PDF. With the defaults the limit can be overrun by about one 50 ms pause.
    if (Clock::now() - started >= options.time_limit) {
      child->kill_group();
      return fail(std::string(kPdfTimedOut));
    }
    std::this_thread::sleep_for(options.poll_interval);
  }
}

Result<std::string> render_report_pdf(const std::filesystem::path& engine, const ReportDocument& document) {
  // The job owns its copies; a print the caller stops waiting for still runs to its clean-up.
  try {
    auto job = base::runtime().blocking().submit([engine = engine, document = document] {
      return print_html_to_pdf(render_client_report_html(document), engine);
    });
    return job.get();
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("PDF task ended abnormally");
  }
}

}  // namespace veldcrawl::commands::reports
