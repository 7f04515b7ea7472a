// veldcrawl-dev: the developer CLI. It calls the same code the program runs, so tests, benchmarks
// and reviewers can drive any command from a shell.
//
//   veldcrawl-dev invoke --root DIR [--label main] [--wait] COMMAND 'JSON'
//
// prints the command's reply as JSON on stdout, or its error text on stderr with exit code 1.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <future>
#include <memory>
#include <fstream>
#include <sstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_scan.hpp"
#include "export_table.hpp"
#include "base/memory.hpp"
#include "base/runtime.hpp"
#include "app/startup.hpp"
#include "base/app_root.hpp"
#include "base/result.hpp"
#include "base/readable_url.hpp"
#include "base/url.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/record_catalog.hpp"
#include "parser/page_body.hpp"
#include "parser/parse_page.hpp"
#include "parser/parsed_page_json.hpp"
#include "parse_helper/serve.hpp"
#include "crawler/robots.hpp"
#include "crawler/sitemap.hpp"
#include "crawler/url_policy.hpp"
#include "graph.hpp"
#include "report.hpp"
#include "url_lookalikes.hpp"
#include "shell/invoke_router.hpp"
#include "storage/database.hpp"

namespace veldcrawl::dev {
namespace {

// One text serves both help on stdout and usage errors on stderr. The dispatch in main does not
// read it, so a new subcommand has to be added in both places.
constexpr std::string_view kUsage =
    "usage: veldcrawl-dev <subcommand> ...\n"
    "\n"
    "subcommands:\n"
    "  invoke --root DIR [--label LABEL] [--wait] COMMAND 'JSON'\n"
    "      run one command as the window LABEL (default main) with the JSON object of arguments;\n"
    "      prints the reply JSON, or the error text on stderr with exit code 1. --wait keeps the\n"
    "      process alive until every crawl the command started has ended.\n"
    "  decode RECORD 'JSON' [--channel argument|preferences|stored]\n"
    "      decode the JSON as the named request record and print it with every member (defaults\n"
    "      filled in, unset optional members as null), or the decoder's error with exit code 1;\n"
    "      `decode --list` prints the record names.\n"
    "  url parse URL [BASE]\n"
    "      parse URL (against BASE) as a browser does and print its serialization, or the parser's\n"
    "      error on stderr with exit code 1.\n"
    "  url readable URL | url readable --lines\n"
    "      print the readable form of URL that documents show; with --lines, read URLs one a line\n"
    "      from stdin and print for each a JSON array of its readable form and of how it is drawn,\n"
    "      each isolated segment between U+2068 and U+2069.\n"
    "  url normalize URL [--policy P] [--params a,b]\n"
    "      print the crawl's normalized form of URL under the URL parameter policy P (keep_all,\n"
    "      drop_tracking, drop_all, allow_list, block_list) and its parameter names; exit code 1\n"
    "      when the URL is not crawlable.\n"
    "  robots FILE PATH\n"
    "      print allowed or disallowed for our crawler under the robots.txt in FILE (RFC 9309\n"
    "      matching); PATH is a URL path, with its query if any, or a whole URL.\n"
    "  sitemap FILE\n"
    "      print the locations of the sitemap document in FILE (plain or gzip), one a line; a file\n"
    "      that cannot be read whole (corrupt gzip, malformed XML) is reported on stderr with exit\n"
    "      code 1 after the locations read before the fault.\n"
    "  parse --base URL FILE [--layers all|none|seo,technical,...] [--start-host H] [--scope S]\n"
    "        [--max-items N] [--content-type VALUE] [--content-language VALUE]\n"
    "      parse the HTML page in FILE as fetched from URL and print its parsed record as JSON\n"
    "      (links are classified against the start host, by default URL's host); the file's bytes\n"
    "      are decoded as the crawl decodes a page sent with the Content-Type VALUE (none by\n"
    "      default: a byte-order mark or the page's own meta element decides) and the\n"
    "      Content-Language VALUE (none by default), whose language, with the country of URL's\n"
    "      host and the page's own html lang, is a hint where the encoding is detected; the\n"
    "      encoding and what decided it go to stderr; --max-items parses it in pieces of at most N\n"
    "      markup items instead of the crawl's 300,000, so that a page cut into pieces can be small.\n"
    "  open-database --root DIR [--hold-seconds N]\n"
    "      open (create, upgrade, recover) the database in DIR/Data/Database as the program does at\n"
    "      start-up and print what it holds; --hold keeps it open, and locked, for N seconds.\n"
    "  export-table --root DIR --project ID [--scan ID] [--filters JSON] [--xlsx] DATASET\n"
    "      write the urls, issues, redirects or resources table of the project's scan as a CSV (or\n"
    "      XLSX) export file and print its path and row count.\n"
    "  crawl-scan --root DIR SCAN_ID\n"
    "      run the crawl of a stored scan in the foreground (a paused or failed one is set running\n"
    "      again first) and print its counters.\n"
    "  render [--user-agent UA] URL\n"
    "      render URL in the headless browser and print the HTML length, time and JavaScript errors.\n"
    "  rebuild-link-graph --root DIR SCAN_ID\n"
    "      rebuild the scan's link graph in the database under DIR and print its status, the row\n"
    "      counts of the graph tables, the PageRank iterations and the seconds taken.\n"
    "  rebuild-structure --root DIR SCAN_ID\n"
    "      rebuild the scan's site-structure tree and print its row counts and the seconds taken.\n"
    "  analyze-scan --root DIR SCAN_ID\n"
    "      run the scan analysis on SCAN_ID and print issuesCount, healthScore and the issues per type.\n"
    "  seed-scan --root DIR [--pages N] [--name NAME] [--issues-per-page N]\n"
    "      write a project with one completed full scan of N pages (default 100,000) of the benchmarks'\n"
    "      generated site into the database under DIR and print its ids and the seconds taken.\n"
    "  report --root DIR --project ID [--scan ID] [--locale L] [--pdf-engine FILE] [--outputs LIST]\n"
    "         [--no-evidence] KIND OUT\n"
    "      write the report document KIND (client-html, client-pdf, audit-html, summary-pdf,\n"
    "      workbook, tracker, bundle) of the project's scan to the new file OUT and print its path\n"
    "      and size; an existing OUT is never replaced.\n"
    "  check-logo FILE\n"
    "      run the report-logo check on the data URL in FILE and print ok or the check's message;\n"
    "      exit code 1 when the logo is refused.\n"
    "  url-lookalikes [--write FILE | --check FILE]\n"
    "      print ICU's data for the interface's readable URLs (web/src/lib/urlLookalikes.json), write\n"
    "      it to FILE, or compare FILE with it: exit code 1, with the first difference, when they differ.\n";

// Hands back the exit code too, so a subcommand can end with a plain return of this call. Code 2
// means that the command line was wrong, while failed work returns 1.
int usage_error(std::string_view message) {
  std::cerr << "veldcrawl-dev: " << message << "\n\n" << kUsage;
  return 2;
}

struct InvokeRequest {
  std::filesystem::path root;
  std::string label = "main";
  bool wait = false;
  std::string command;
  // A view into the command-line text, which lasts as long as the process, so the request does not
  // own it.
  std::string_view arguments_text;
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
      // The next word becomes the value even when it starts with dashes: --label --wait names the
      // window --wait and leaves the waiting off.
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
  // This parse is a check whose result is dropped, since run_invoke reads the text again with
  // parse_call_arguments. Failing here makes bad JSON a usage error, with exit code 2, before any
  // directory is created.
  auto arguments = codecs::read_json(positional[1]);
  if (!arguments) return fail("the arguments are not valid JSON: " + arguments.error());
  if (!arguments->is_object()) return fail("the arguments must be one JSON object");
  request.arguments_text = positional[1];
  return request;
}

// Brings up the application state under --root, sends one command through the invoke router and
// prints its answer. The order matters: the root directory is created and set as the override
// before the directories are prepared and setup_app runs, and the command is routed only after
// setup has succeeded.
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
  const std::filesystem::path root = std::filesystem::absolute(request->root);
  base::set_app_root_override(root);
  if (auto prepared = app::prepare_app_directories(root); !prepared) {
    std::cerr << app::kPrepareDirectoriesStep << ": " << prepared.error() << "\n";
    return 1;
  }
  // Allocated once and never deleted, so its destructor does not run at exit, and work still going
  // on other threads cannot meet a destroyed object. The context below is held the same way.
  static app::ManagedState& state = *new app::ManagedState();
  if (auto setup = app::setup_app(state); !setup) {
    std::cerr << "setup failed: " << setup.error() << "\n";
    return 1;
  }
  // The same route as the hosts take: permission set, guard, dispatcher; this thread plays the
  // host's main thread and waits for the one answer.
  static const config::AppContext& context = *new config::AppContext(config::build_app_context({}));
  // The arguments are read as the hosts read them: a key given twice in any object keeps its last value.
  auto arguments = shell::parse_call_arguments(request->command, request->arguments_text);
  if (!arguments) {
    std::cerr << arguments.error() << "\n";
    return 1;
  }
  auto [resolver, answered] = app::waiting_resolver();
  app::InvokeCall call;
  call.command = request->command;
  call.window_label = request->label;
  call.args = std::move(arguments).value();
  call.resolver = resolver;
  shell::ShellCore core{context, state};
  shell::route_invoke(core, std::move(call), /*local_content=*/true);
  const app::InvokeAnswer result = answered.get();
  // The wait stands between the answer and the printing, so with --wait the reply or the error
  // text appears once the detached work has ended, even when the command failed.
  if (request->wait) base::runtime().wait_for_detached();
  if (!result.ok) {
    std::cerr << result.body << "\n";
    return 1;
  }
  std::cout << result.body << "\n";
  return 0;
}

// Looks the record up by its exact name in the catalogue and lets that entry's decoder read the
// text. --list counts only as the sole argument; next to others it is an unknown option.
int run_decode(std::span<const std::string_view> args) {
  const auto entries = codecs::all_record_entries();
  if (args.size() == 1 && args[0] == "--list") {
    for (const codecs::RecordEntry& entry : entries) std::cout << entry.name << "\n";
    return 0;
  }
  std::vector<std::string_view> positional;
  codecs::Channel channel = codecs::Channel::argument;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--channel") {
      if (i + 1 >= args.size()) return usage_error("--channel needs a value");
      const std::string_view value = args[++i];
      if (value == "argument") {
        channel = codecs::Channel::argument;
      } else if (value == "preferences") {
        channel = codecs::Channel::preferences;
      } else if (value == "stored") {
        channel = codecs::Channel::stored;
      } else {
        return usage_error("unknown channel " + std::string(value) + " (argument, preferences or stored)");
      }
    } else if (args[i].starts_with("--")) {
      return usage_error("unknown option " + std::string(args[i]));
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return usage_error("decode needs RECORD and one JSON text");
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const codecs::RecordEntry& e) { return e.name == positional[0]; });
  if (entry == entries.end()) return usage_error("unknown record " + std::string(positional[0]) + " (see decode --list)");
  auto decoded = entry->decode(positional[1], channel);
  if (!decoded) {
    std::cerr << decoded.error() << "\n";
    return 1;
  }
  std::cout << codecs::write_json(*decoded) << std::endl;
  return 0;
}

// Picks one of three subcommands by the first word. parse and normalize print a serialized URL or
// an error, while readable prints one form or works through stdin line by line. A word that
// matches none of them reaches the usage error at the end.
int run_url(std::span<const std::string_view> args) {
  if (args.empty()) return usage_error("url needs parse, readable or normalize");
  if (args[0] == "parse") {
    if (args.size() < 2 || args.size() > 3) return usage_error("url parse needs URL and at most one BASE");
    auto url = args.size() == 3 ? base::Url::parse(args[1], args[2]) : base::Url::parse(args[1]);
    if (!url) {
      std::cerr << url.error() << "\n";
      return 1;
    }
    std::cout << url->href() << "\n";
    return 0;
  }
  if (args[0] == "normalize") {
    std::optional<std::string_view> input;
    crawler::UrlParameterSettings settings;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if ((args[i] == "--policy" || args[i] == "--params") && i + 1 < args.size()) {
        const std::string_view value = args[++i];
        // i already points at the value, so the option's name is one place back.
        if (args[i - 1] == "--policy") {
          settings.url_parameter_policy = std::string(value);
        } else {
          // Clearing first makes a repeated --params replace the earlier list instead of adding to
          // it.
          settings.url_parameter_names.clear();
          // Splits at commas and skips empty names. For a,,b the pieces start at 0, 2 and 3: the
          // first gives a, the second is empty because the next comma is at 2 itself, and the
          // third finds no comma, so min sets its end to the size, 4, and it gives b. start then
          // becomes 5 and the loop ends.
          for (std::size_t start = 0; start <= value.size();) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            if (comma > start) settings.url_parameter_names.emplace_back(value.substr(start, comma - start));
            start = comma + 1;
          }
        }
      } else if (args[i].starts_with("--")) {
        return usage_error("unknown option " + std::string(args[i]));
      } else if (!input) {
        input = args[i];
      } else {
        return usage_error("url normalize takes one URL");
      }
    }
    if (!input) return usage_error("url normalize needs a URL");
    auto url = base::Url::parse(*input);
    if (!url) {
      std::cerr << url.error() << "\n";
      return 1;
    }
    // Text that parses as a URL but has no crawl form, such as a mailto address, gets past the
    // parser and stops here.
    auto normalized = crawler::normalize_url(*url, settings);
    if (!normalized) {
      std::cerr << "not a crawlable URL (http or https with a host): " << url->href() << "\n";
      return 1;
    }
    std::cout << normalized->href() << "\n";
    return 0;
  }
  if (args[0] == "readable") {
    if (args.size() == 2 && args[1] != "--lines") {
      std::cout << base::readable_url(args[1]) << "\n";
      return 0;
    }
    if (args.size() != 2) return usage_error("url readable takes one URL or --lines");
    // One JSON array a line: the readable form and how it is drawn, each segment between U+2068
    // (first strong isolate) and U+2069 (pop directional isolate).
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
      const std::string readable = base::readable_url(line);
      std::string drawn;
      for (const base::UrlPiece& piece : base::url_pieces(readable)) {
        // The marks keep the direction of a right-to-left segment from reordering its neighbours.
        // For the pieces a, / and b, with a and b as segments, drawn holds a and b each inside its
        // own pair of marks and the slash bare between them.
        if (piece.segment) drawn.append("\u2068");
        drawn.append(piece.text);
        if (piece.segment) drawn.append("\u2069");
      }
      out.assign("[");
      codecs::append_json_string(out, readable);
      out.push_back(',');
      codecs::append_json_string(out, drawn);
      out.append("]\n");
      std::cout << out;
    }
    // The flush pushes out what is still buffered, so that a failed write, for example on a full
    // disk, shows in the stream state and the exit code becomes 1.
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  return usage_error("unknown url subcommand " + std::string(args[0]));
}

// The whole content of a file, or the reason it cannot be read.
Result<std::string> read_text_file(const std::string& path) {
  // Binary mode keeps the bytes as stored. run_sitemap reads gzip data through this function and
  // run_parse needs the raw bytes to detect the encoding; a newline translation could alter both.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::ostringstream text;
  // For an empty file this insertion sets the failbit of text, as nothing was copied, yet str()
  // still returns an empty string and the caller gets a success.
  text << in.rdbuf();
  return text.str();
}

// The verdict is the word on stdout: allowed and disallowed both exit with 0, and 1 means that the
// file could not be read or the URL did not parse.
int run_robots(std::span<const std::string_view> args) {
  if (args.size() != 2) return usage_error("robots needs FILE and PATH");
  auto text = read_text_file(std::string(args[0]));
  if (!text) {
    std::cerr << text.error() << "\n";
    return 1;
  }
  const crawler::RobotsRules rules = crawler::parse_robots_txt(*text);
  bool disallowed = false;
  if (args[1].starts_with("/")) {
    // A bare path is checked as the path of a URL on any host, as the crawler serializes it.
    auto url = base::Url::parse(args[1], "http://robots.invalid/");
    if (!url) {
      std::cerr << url.error() << "\n";
      return 1;
    }
    disallowed = crawler::is_robots_disallowed(rules, *url);
  } else {
    // Only a leading slash marks a path, so a/b is parsed as a whole URL and refused for its
    // missing scheme.
    auto url = base::Url::parse(args[1]);
    if (!url) {
      std::cerr << url.error() << "\n";
      return 1;
    }
    disallowed = crawler::is_robots_disallowed(rules, *url);
  }
  std::cout << (disallowed ? "disallowed" : "allowed") << "\n";
  return 0;
}

// Reads a layer list: "all", "none", or names separated by commas.
Result<parser::DataLayers> parse_layers(std::string_view text) {
  using parser::DataLayers;
  // all and none are recognised as the whole value; inside a list, as in seo,all, the word matches
  // no entry and is an error.
  if (text == "all") return DataLayers::all();
  DataLayers layers = DataLayers::none();
  if (text == "none") return layers;
  // Pairs a name with a pointer to the bool member it switches on, so one loop can set whichever
  // layer is named. A new layer needs a row in kLayers before it is accepted by name.
  struct Named {
    std::string_view name;
    bool DataLayers::*flag;
  };
  static constexpr Named kLayers[] = {
      {"seo", &DataLayers::seo},
      {"technical", &DataLayers::technical},
      {"links", &DataLayers::links},
      {"content", &DataLayers::content},
      {"resources", &DataLayers::resources},
      {"structured_data", &DataLayers::structured_data},
      {"images", &DataLayers::images},
      {"accessibility", &DataLayers::accessibility},
      {"security", &DataLayers::security},
      {"international", &DataLayers::international},
      {"social", &DataLayers::social},
  };
  std::size_t start = 0;
  // The bound includes the size itself, so an empty last piece is checked too. For seo followed by
  // a comma, the first pass sets the layer and moves start to 4, which equals the size; the second
  // pass then finds an empty name and refuses the list. The --params list of run_url skips empty
  // names instead.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(start, end - start);
    const auto it = std::find_if(std::begin(kLayers), std::end(kLayers), [&](const Named& n) { return n.name == name; });
    if (it == std::end(kLayers)) return fail("unknown data layer " + std::string(name));
    layers.*(it->flag) = true;
    start = end + 1;
  }
  return layers;
}

// Decodes and parses one saved page through parse_page_body, with crawl settings taken from the
// options. --base has to be given, because the page's URL goes to the parser and supplies the
// start host when --start-host is absent.
int run_parse(std::span<const std::string_view> args) {
  std::optional<std::string_view> base_url;
  std::optional<std::string_view> file;
  std::optional<std::string_view> start_host;
  crawler::CrawlScope scope = crawler::CrawlScope::host_with_www;
  parser::DataLayers layers = parser::DataLayers::all();
  std::uint64_t max_items = parser::kMaxParsedItems;
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> content_language;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Options that take a value share this branch, so the check for a missing value stands in one
    // place. --layers is handled by the last else: an option added to this condition needs a
    // branch of its own, or its value is read as a layer list.
    if (arg == "--base" || arg == "--layers" || arg == "--start-host" || arg == "--scope" ||
        arg == "--max-items" || arg == "--content-type" || arg == "--content-language") {
      if (i + 1 >= args.size()) return usage_error(std::string(arg) + " needs a value");
      const std::string_view value = args[++i];
      if (arg == "--base") {
        base_url = value;
      } else if (arg == "--content-type") {
        content_type = value;
      } else if (arg == "--content-language") {
        content_language = value;
      } else if (arg == "--max-items") {
        std::uint64_t items = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), items);
        // from_chars stops at the first character that is no digit, so end has to reach the end of
        // the value: 12x is refused, as are an empty value, -5, a number too large for 64 bits,
        // and 0.
        if (error != std::errc() || end != value.data() + value.size() || items == 0) {
          return usage_error("bad --max-items " + std::string(value));
        }
        max_items = items;
      } else if (arg == "--start-host") {
        start_host = value;
      } else if (arg == "--scope") {
        scope = crawler::crawl_scope_from_stored(value);
      } else {
        auto parsed = parse_layers(value);
        if (!parsed) return usage_error(parsed.error());
        layers = *parsed;
      }
    } else if (arg.starts_with("--")) {
      return usage_error("unknown option " + std::string(arg));
    } else if (!file) {
      file = arg;
    } else {
      return usage_error("parse takes one FILE");
    }
  }
  if (!base_url || !file) return usage_error("parse needs --base URL and FILE");
  auto page_url = base::Url::parse(*base_url);
  if (!page_url) {
    std::cerr << "the base URL does not parse: " << page_url.error() << "\n";
    return 1;
  }
  auto html = read_text_file(std::string(*file));
  if (!html) {
    std::cerr << html.error() << "\n";
    return 1;
  }
  const std::string host = start_host ? std::string(*start_host) : std::string(page_url->host());
  const parser::DecodedPage decoded = parser::parse_page_body(*page_url, host, scope, layers, *html,
                                                              content_type, content_language, max_items);
  // Goes to stderr so that stdout holds nothing but the JSON and can be piped into another tool.
  std::cerr << "encoding " << decoded.encoding << " (" << platform::encoding_source_name(decoded.source) << ")\n";
  std::cout << codecs::write_json_indented(parser::parsed_page_to_json(decoded.page)) << "\n";
  return 0;
}

// Prints the locations that were read before it reports trouble. A cut document is noted on stderr
// but still exits with 0 unless there is a fault as well; a fault gives 1.
int run_sitemap(std::span<const std::string_view> args) {
  if (args.size() != 1) return usage_error("sitemap needs FILE");
  auto bytes = read_text_file(std::string(args[0]));
  if (!bytes) {
    std::cerr << bytes.error() << "\n";
    return 1;
  }
  // The file as a crawl reads a fetched sitemap: gzip data inflated, then the document.
  const crawler::SitemapDocument document = crawler::read_sitemap_body(*bytes, std::nullopt);
  for (const std::string& location : document.entries) std::cout << location << "\n";
  if (document.cut != crawler::SitemapCut::none)
    std::cerr << "sitemap document cut reason=" << crawler::sitemap_cut_text(document.cut) << "\n";
  if (document.fault == crawler::SitemapFault::none) return 0;
  std::cerr << "sitemap unreadable reason=" << crawler::sitemap_fault_text(document.fault) << "\n";
  return 1;
}

// Opens the database, counts the objects in its schema and can then hold it open: the pool lives
// until the function returns, so the sleep at the end keeps the database in use by this process.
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
        // strtol needs a terminated string, which is why value is a std::string and not a view. An
        // end equal to the start means that there were no digits, and any character other than the
        // terminator at end means trailing text, as in 5s; both are refused, as is a negative
        // number.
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
  // sqlite_master lists the objects of the schema, so these are numbers of tables, indexes and
  // triggers, not of rows; the index count includes those SQLite makes itself for UNIQUE and
  // PRIMARY KEY constraints. With 40 tables, tableCount is 40.
  for (const char* type : {"table", "index", "trigger"}) {
    auto count = pool->fetch_one("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = ?", {storage::Value(type)});
    if (!count) {
      std::cerr << count.error() << "\n";
      return 1;
    }
    summary[std::string(type) + "Count"] = count->i64("n").value_or(-1);
  }
  // A failure here does not end the run: journalMode is left empty and the exit code stays 0.
  auto journal = pool->fetch_one("PRAGMA journal_mode");
  summary["journalMode"] = journal ? journal->text("journal_mode").value_or("") : "";
  // endl flushes, so a process that waits for this line sees it before the sleep starts; with a
  // plain newline it could stay buffered until the hold is over.
  std::cout << codecs::write_json(summary) << std::endl;
  if (hold_seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));
  return 0;
}

}  // namespace
}  // namespace veldcrawl::dev

namespace veldcrawl::dev {
// These stand outside the unnamed namespace above, since inside it each would declare a new
// function private to this source file and not the one defined elsewhere, as run_crawl_scan is in
// crawl_scan.cpp. If the parameters change there, they have to change here too, or the link fails.
int run_crawl_scan(std::span<const std::string_view> args);
int run_render(std::span<const std::string_view> args);
int run_seed_scan(std::span<const std::string_view> args);
}  // namespace veldcrawl::dev

// Dispatches to one subcommand by its exact name, and that subcommand's result becomes the exit
// code. Helper mode is checked before anything else: a copy started as a parse helper has to do
// its work and leave before its arguments are read as a subcommand.
int main(int argc, char** argv) {
  // The developer command line parses pages in copies of itself, as the program does.
  if (const auto status = veldcrawl::parse_helper::run_helper_mode(argc, argv)) return *status;
  veldcrawl::base::share_heap_arenas();
  // argv[0], the program's name, is left out. The views point into argv, which lasts until the
  // process ends, so subcommands may keep them without copying the text.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "help") {
    std::cout << veldcrawl::dev::kUsage;
    // Help that was asked for is a success; a bare call prints the same text but exits with 2,
    // like other usage errors.
    return args.empty() ? 2 : 0;
  }
  const std::string_view subcommand = args[0];
  // The empty case has returned above, so the size minus one cannot wrap round. rest refers to the
  // storage of args, which must not change while a subcommand runs.
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  // invoke alone passes its exit code through end_of_main; the other branches return theirs
  // directly.
  if (subcommand == "invoke") return veldcrawl::base::end_of_main(veldcrawl::dev::run_invoke(rest));
  if (subcommand == "url") return veldcrawl::dev::run_url(rest);
  if (subcommand == "robots") return veldcrawl::dev::run_robots(rest);
  if (subcommand == "sitemap") return veldcrawl::dev::run_sitemap(rest);
  if (subcommand == "parse") return veldcrawl::dev::run_parse(rest);
  if (subcommand == "decode") return veldcrawl::dev::run_decode(rest);
  if (subcommand == "open-database") return veldcrawl::dev::run_open_database(rest);
  if (subcommand == "crawl-scan") return veldcrawl::dev::run_crawl_scan(rest);
  if (subcommand == "render") return veldcrawl::dev::run_render(rest);
  if (subcommand == "rebuild-link-graph") return veldcrawl::dev::run_rebuild_link_graph(rest);
  if (subcommand == "rebuild-structure") return veldcrawl::dev::run_rebuild_structure(rest);
  if (subcommand == "analyze-scan") return veldcrawl::dev::run_analyze_scan(rest);
  if (subcommand == "report") return veldcrawl::dev::run_report(rest);
  if (subcommand == "check-logo") return veldcrawl::dev::run_check_logo(rest);
  if (subcommand == "export-table") return veldcrawl::dev::run_export_table(rest);
  if (subcommand == "seed-scan") return veldcrawl::dev::run_seed_scan(rest);
  if (subcommand == "url-lookalikes") return veldcrawl::dev::run_url_lookalikes(rest);
  return veldcrawl::dev::usage_error("unknown subcommand " + std::string(subcommand));
}
