// run_database_cleanup on a large database, through its command body.
//
//   cleanup_bench DIR   (after `veldcrawl-dev seed-scan --root DIR --issues-per-page 6` run twice,
//                       so that the database holds two projects of 100,000 pages each)
//
// First a clean-up with nothing to delete, then one that deletes the first project (archived long
// ago for the run): for each its seconds, the peak resident memory above the level before the
// call, the bytes the process read and wrote (/proc/self/io), the largest WAL seen during the call
// (sampled every 20 ms) and the WAL's size after it, and the database file's size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commands/projects/maintenance.hpp"
#include "storage/database.hpp"

namespace {

using namespace veldcrawl;
using Clock = std::chrono::steady_clock;

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// A figure of a /proc/self file ("VmRSS" in kB from status, "rchar" in bytes from io).
long long proc_figure(const char* file, const std::string& field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtoll(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

long rss_mb(const char* field) {
  return static_cast<long>(proc_figure("/proc/self/status", field) / 1024);
}

double file_mb(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0.0 : static_cast<double>(size) / 1e6;
}

void run(const char* label, storage::DatabasePool& pool, const std::filesystem::path& file) {
  const std::filesystem::path wal = file.string() + "-wal";
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = rss_mb("VmRSS");
  const long long read_before = proc_figure("/proc/self/io", "rchar");
  const long long written_before = proc_figure("/proc/self/io", "wchar");
  std::atomic<bool> done{false};
  double largest_wal = file_mb(wal);
  std::thread sampler([&] {
    while (!done.load()) {
      largest_wal = std::max(largest_wal, file_mb(wal));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  const codecs::DatabaseCleanupResult result = must(commands::projects::run_database_cleanup(pool, 30), label);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  const long peak = rss_mb("VmHWM");
  std::printf("%-18s projects %lld scans %lld vacuumed %d  %.2f s  RSS before %ld MB, peak %ld MB (+%ld MB)\n", label,
              static_cast<long long>(result.affected_projects), static_cast<long long>(result.archived_scans_deleted),
              result.vacuumed ? 1 : 0, seconds, before, peak, peak - before);
  std::printf("%-18s read %.1f MB, wrote %.1f MB; WAL largest %.1f MB, after %.1f MB; database %.1f MB\n", "",
              static_cast<double>(proc_figure("/proc/self/io", "rchar") - read_before) / 1e6,
              static_cast<double>(proc_figure("/proc/self/io", "wchar") - written_before) / 1e6, largest_wal,
              file_mb(wal), file_mb(file));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cleanup_bench DIR\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "Data" / "Database";
  storage::DatabasePool pool = must(storage::open_database(folder), "open");
  const std::filesystem::path file = pool.file();
  std::printf("database %.1f MB, WAL %.1f MB\n", file_mb(file), file_mb(file.string() + "-wal"));
  run("nothing to delete", pool, file);
  must(pool.execute("UPDATE projects SET archived_at = '2000-01-01T00:00:00Z' WHERE rowid = (SELECT MIN(rowid) FROM "
                    "projects)"),
       "archive");
  run("one project", pool, file);
  return 0;
}
