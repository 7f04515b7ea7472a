// veldcrawl-dev: the developer CLI. It calls the same code the program runs, so tests, benchmarks
// and reviewers can drive any command from a shell.
//
//   veldcrawl-dev invoke --root DIR [--label main] [--wait] COMMAND 'JSON'
//
// prints the command's reply as JSON on stdout, or its error text on stderr with exit code 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_root.hpp"
#include "base/result.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"
#include "storage/database.hpp"

namespace veldcrawl::dev {
namespace {

constexpr std::string_view kUsage =
    "usage: veldcrawl-dev <subcommand> ...\n"
    "\n"
    "subcommands:\n"
    "  invoke --root DIR [--label LABEL] [--wait] COMMAND 'JSON'\n"
    "      run one command as the window LABEL (default main) with the JSON object of arguments;\n"
    "      prints the reply JSON, or the error text on stderr with exit code 1. --wait keeps the\n"
    "      process alive until every crawl the command started has ended.\n"
    "  open-database --root DIR [--hold-seconds N]\n"
    "      open (create, upgrade, recover) the database in DIR/Data/Database as the program does at\n"
    "      start-up and print what it holds; --hold keeps it open, and locked, for N seconds.\n";

int usage_error(std::string_view message) {
  std::cerr << "veldcrawl-dev: " << message << "\n\n" << kUsage;
  return 2;
}

struct InvokeRequest {
  std::filesystem::path root;
  std::string label = "main";
  bool wait = false;
  std::string command;
  codecs::Json arguments;
};

// Reads the invoke options; an error is a usage error.
Result<InvokeRequest> parse_invoke(std::span<const std::string_view> args) {
  InvokeRequest request;
  std::vector<std::string_view> positional;
  bool have_root = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--root" || arg == "--label") {
      if (i + 1 >= args.size()) return fail(std::string(arg) + " needs a value");
      const std::string_view value = args[++i];
      if (arg == "--root") {
        request.root = std::filesystem::path(value);
        have_root = true;
      } else {
        request.label = std::string(value);
      }
    } else if (arg == "--wait") {
      request.wait = true;
    } else if (arg.starts_with("--")) {
      return fail("unknown option " + std::string(arg));
    } else {
      positional.push_back(arg);
    }
  }
  if (!have_root) return fail("invoke needs --root DIR");
  if (positional.size() != 2) return fail("invoke needs COMMAND and one JSON object of arguments");
  request.command = std::string(positional[0]);
  auto arguments = codecs::read_json(positional[1]);
  if (!arguments) return fail("the arguments are not valid JSON: " + arguments.error());
  if (!arguments->is_object()) return fail("the arguments must be one JSON object");
  request.arguments = std::move(arguments).value();
  return request;
}

int run_invoke(std::span<const std::string_view> args) {
  auto request = parse_invoke(args);
  if (!request) return usage_error(request.error());
  std::error_code error;
  std::filesystem::create_directories(request->root, error);
  if (error) {
    std::cerr << "cannot use " << request->root.string() << " as the application root: " << error.message()
              << "\n";
    return 1;
  }
  base::set_app_root_override(std::filesystem::absolute(request->root));

  // No command is registered yet: every name is unknown.
  std::cerr << "unknown command: " << request->command << "\n";
  return 1;
}

int run_open_database(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> root;
  long hold_seconds = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if ((arg == "--root" || arg == "--hold-seconds") && i + 1 < args.size()) {
      const std::string value(args[++i]);
      if (arg == "--root") {
        root = std::filesystem::path(value);
      } else {
        char* end = nullptr;
        hold_seconds = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || hold_seconds < 0) return usage_error("bad --hold-seconds " + value);
      }
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }
  if (!root) return usage_error("open-database needs --root DIR");

  auto pool = storage::open_database(*root / "Data" / "Database");
  if (!pool) {
    std::cerr << pool.error() << "\n";
    return 1;
  }
  codecs::Json summary = codecs::Json::object();
  summary["file"] = pool->file().string();
  for (const char* type : {"table", "index", "trigger"}) {
    auto count = pool->fetch_one("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = ?", {storage::Value(type)});
    if (!count) {
      std::cerr << count.error() << "\n";
      return 1;
    }
    summary[std::string(type) + "Count"] = count->i64("n").value_or(-1);
  }
  auto journal = pool->fetch_one("PRAGMA journal_mode");
  summary["journalMode"] = journal ? journal->text("journal_mode").value_or("") : "";
  std::cout << codecs::write_json(summary) << std::endl;
  if (hold_seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));
  return 0;
}

}  // namespace
}  // namespace veldcrawl::dev

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "help") {
    std::cout << veldcrawl::dev::kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string_view subcommand = args[0];
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (subcommand == "invoke") return veldcrawl::dev::run_invoke(rest);
  if (subcommand == "open-database") return veldcrawl::dev::run_open_database(rest);
  return veldcrawl::dev::usage_error("unknown subcommand " + std::string(subcommand));
}
