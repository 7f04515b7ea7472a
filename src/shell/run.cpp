/*
 * Turns the command line into an exit code: bad options give the usage text and 2, --version
 * prints and returns 0, and both end before app::start_up runs. Otherwise one context and one
 * managed state are built and passed to the chosen host, whose exit code goes through
 * base::end_of_main.
 */
#include "shell/run.hpp"

#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "base/runtime.hpp"
#include "config/app_config.hpp"
#include "shell/desktop_host.hpp"
#include "shell/loopback_host.hpp"

namespace veldcrawl::shell {
namespace {

constexpr std::string_view kUsage =
    "usage: veldcrawl [--serve [--port N]] [--version]\n"
    "  (no option)   open the desktop windows; without a display, serve on the loopback host\n"
    "  --serve       serve the interface on http://127.0.0.1, port 47615 or a free one when it is taken\n"
    "                (--port N: that port only; --port 0: a free port)\n";

struct Options {
  bool serve = false;
  bool version = false;
  // Empty means that no --port was given, which differs from --port 0; without --serve it matters
  // only when no display is available.
  std::optional<std::uint16_t> port{};
};

// Gives nullopt for an unknown argument and for a trailing --port without a value; a repeated
// --port keeps the last.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      unsigned port = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The whole value must be a number: "80x" stops before the x and "-1" does not parse. 65536
      // parses but fails the range check, without which the cast below would wrap it to 0.
      if (error != std::errc{} || end != value.data() + value.size() || port > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->version) {
    std::cout << config::kProductName << " " << config::kProductVersion << "\n";
    return 0;
  }
  config::AppContext context = app::start_up(config::embedded_interface());
  // The managed state lives for the whole process: command tasks may still run while it exits.
  static app::ManagedState& state = *new app::ManagedState();
  bool serve = options->serve;
  if (!serve && !desktop_display_available()) {
    std::cerr << "No display is available; serving the interface on the loopback host instead." << std::endl;
    serve = true;
  }
  if (serve) {
    LoopbackOptions loopback;
    loopback.port = options->port.value_or(kDefaultLoopbackPort);
    loopback.free_port_when_taken = !options->port.has_value();
    return base::end_of_main(run_loopback_host(context, state, loopback));
  }
  return base::end_of_main(run_desktop_host(context, state));
}

}  // namespace veldcrawl::shell
