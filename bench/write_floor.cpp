// The crawl writer's floor on its own (see write_floor.hpp); crawl_bench runs it on its rows.
//
//   write_floor SOURCE_DB SCAN_ID TARGET_DB TARGET_SCAN_ID GROUP_PAGES [CACHE_MIB [MMAP_MIB [CHECKPOINT_PAGES [ROWS_PER_INSERT]]]]
//
// TARGET_DB is a database made by the program's schema code that holds the scan TARGET_SCAN_ID.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "write_floor.hpp"

int main(int argc, char** argv) {
  if (argc < 6 || argc > 10) {
    std::fprintf(stderr,
                 "usage: write_floor SOURCE_DB SCAN_ID TARGET_DB TARGET_SCAN_ID GROUP_PAGES [CACHE_MIB [MMAP_MIB [CHECKPOINT_PAGES [ROWS_PER_INSERT]]]]\n");
    return 2;
  }
  write_floor::Settings settings;
  if (argc > 6) settings.cache_kib = std::atoll(argv[6]) * 1024;
  if (argc > 7) settings.mmap_bytes = std::atoll(argv[7]) * 1024 * 1024;
  if (argc > 8) settings.checkpoint_pages = std::max(1LL, std::atoll(argv[8]));
  if (argc > 9) settings.rows_per_insert = std::max(1LL, std::atoll(argv[9]));
  const write_floor::Floor floor =
      write_floor::run(argv[1], argv[2], argv[3], argv[4], std::atoll(argv[5]), settings);
  if (!floor.error.empty()) {
    std::fprintf(stderr, "%s\n", floor.error.c_str());
    return 1;
  }
  std::printf("%.3f s for %lld pages, %lld rows in %lld groups, the longest commit %.1f ms (%s)\n", floor.seconds,
              static_cast<long long>(floor.pages), static_cast<long long>(floor.rows),
              static_cast<long long>(floor.groups), floor.longest_commit_seconds * 1000,
              write_floor::describe(settings).c_str());
  return 0;
}
