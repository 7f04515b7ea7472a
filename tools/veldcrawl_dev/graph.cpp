/*
 * Runs one rebuild of a scan's derived tables, times it and prints figures about the result as
 * JSON. Both commands go through run_rebuild, which parses the arguments, opens the database and
 * calls two functions in turn: one that rebuilds, and one that reads back figures for the summary.
 * A usage error ends with exit code 2, an error from the database, the rebuild or the read-back
 * with 1. The summary is printed after all these steps have succeeded.
 */
#include "graph.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "codecs/json_writer.hpp"
#include "storage/database.hpp"
#include "storage/link_graph.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::dev {
namespace {

struct RebuildArgs {
  std::filesystem::path root;
  std::string scan_id;
};

// Takes the options in any order and returns the first problem as text, which run_rebuild passes
// to usage. A repeated --root replaces the earlier one, while a second SCAN_ID is an error.
Result<RebuildArgs> parse_rebuild_args(std::string_view subcommand, std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> root;
  std::optional<std::string> scan_id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--root") {
      if (i + 1 >= args.size()) return fail("--root needs a value");
      root = std::filesystem::path(args[++i]);
    } else if (arg.starts_with("--")) {
      return fail("unknown option " + std::string(arg));
    } else if (scan_id) {
      return fail(std::string(subcommand) + " takes one SCAN_ID");
    } else {
      scan_id = std::string(arg);
    }
  }
  if (!root || !scan_id) return fail(std::string(subcommand) + " needs --root DIR and SCAN_ID");
  return RebuildArgs{*root, *scan_id};
}

int usage(std::string_view message) {
  std::cerr << "veldcrawl-dev: " << message
            << "\n\nusage: veldcrawl-dev rebuild-link-graph --root DIR SCAN_ID\n"
            << "       veldcrawl-dev rebuild-structure --root DIR SCAN_ID\n";
  return 2;
}

// The number of the scan's rows in each table, as JSON members named by `names`.
Result<void> add_counts(storage::DatabasePool& pool, const std::string& scan_id,
                        std::initializer_list<std::pair<const char*, const char*>> tables,
                        codecs::Json& out) {
  for (const auto& [name, table] : tables) {
    // SQL cannot bind a table name as a parameter, so it is joined into the text; the callers
    // below pass string literals. The scan id is bound.
    auto row = pool.fetch_one(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE scan_id = ?",
                              {storage::Value(scan_id)});
    if (!row) return row.take_error();
    auto n = row->i64("n");
    if (!n) return n.take_error();
    out[name] = *n;
  }
  return base::ok();
}

// Opens the database under --root, times `rebuild` alone, then lets `describe` add the figures.
template <typename Rebuild, typename Describe>
int run_rebuild(std::string_view subcommand, std::span<const std::string_view> args, Rebuild rebuild,
                Describe describe) {
  auto parsed = parse_rebuild_args(subcommand, args);
  if (!parsed) return usage(parsed.error());
  auto pool = storage::open_database(parsed->root / "Data" / "Database");
  if (!pool) {
    std::cerr << pool.error() << "\n";
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  Result<void> built = rebuild(*pool, parsed->scan_id);
  // steady_clock does not jump when the system time is changed, and duration<double> keeps
  // fractions: 1,500 ms becomes 1.5.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!built) {
    std::cerr << built.error() << "\n";
    return 1;
  }
  codecs::Json summary = codecs::Json::object();
  // When describe fails half-way, the members it has already added are dropped with the unprinted
  // summary.
  if (auto described = describe(*pool, parsed->scan_id, summary); !described) {
    std::cerr << described.error() << "\n";
    return 1;
  }
  summary["seconds"] = seconds;
  std::cout << codecs::write_json(summary) << std::endl;
  return 0;
}

}  // namespace

int run_rebuild_link_graph(std::span<const std::string_view> args) {
  // Both lambdas capture stats by reference: the rebuild receives its address and describe reads
  // the iteration count afterwards. This relies on run_rebuild calling them in that order and
  // returning before stats goes out of scope.
  storage::LinkGraphBuildStats stats;
  return run_rebuild(
      "rebuild-link-graph", args,
      [&](storage::DatabasePool& pool, const std::string& scan_id) {
        return storage::rebuild_link_graph(pool, scan_id, &stats);
      },
      [&](storage::DatabasePool& pool, const std::string& scan_id, codecs::Json& summary) -> Result<void> {
        auto status =
            pool.fetch_one("SELECT status FROM link_graph_meta WHERE scan_id = ?", {storage::Value(scan_id)});
        if (!status) return status.take_error();
        summary["status"] = status->text("status").value_or("");
        auto counted = add_counts(pool, scan_id,
                                  {{"nodes", "link_graph_nodes"},
                                   {"edges", "link_graph_edges"},
                                   {"clusters", "link_graph_clusters"},
                                   {"clusterEdges", "link_graph_cluster_edges"}},
                                  summary);
        if (!counted) return counted;
        summary["pagerankIterations"] = stats.pagerank_iterations;
        return base::ok();
      });
}

int run_rebuild_structure(std::span<const std::string_view> args) {
  return run_rebuild(
      "rebuild-structure", args,
      [](storage::DatabasePool& pool, const std::string& scan_id) {
        return storage::rebuild_site_structure(pool, scan_id);
      },
      [](storage::DatabasePool& pool, const std::string& scan_id, codecs::Json& summary) {
        // For a scan with 12 tree rows and 300 URL rows this adds nodes 12 and urls 300.
        return add_counts(pool, scan_id, {{"nodes", "site_structure_nodes"}, {"urls", "url_structure_urls"}},
                          summary);
      });
}

}  // namespace veldcrawl::dev
