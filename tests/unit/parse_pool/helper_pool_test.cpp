// The pool of parse helpers against the build's helper and against the tests' misbehaving one
// (tests/fixtures/parse_helper): the record of a parse in a helper, each way a helper can fail and
// what the next call finds, the stop, and the helper program's lookup.
#include "parse_pool/helper_pool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/url.hpp"
#include "parser/parse_page.hpp"
#include "parser/parsed_page_json.hpp"

namespace veldcrawl::parse_pool {
namespace {

using namespace std::chrono_literals;
namespace parser = veldcrawl::parser;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELDCRAWL_FIXTURES) + "/parser/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ParseRequest request_for(std::string_view html) {
  ParseRequest request;
  request.page_url = "https://site.example/dir/page";
  request.start_host = "site.example";
  request.layers = parser::DataLayers::all();
  request.html = html;
  return request;
}

HelperPoolOptions fake_helpers(std::chrono::milliseconds cpu = 1000ms, std::uint64_t memory = 256 * kMiB) {
  HelperPoolOptions options;
  options.program = VELDCRAWL_FAKE_PARSE_HELPER;
  options.max_helpers = 1;
  options.limits.cpu = cpu;
  options.limits.memory_bytes = memory;
  return options;
}

bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(HelperPool, AParseInAHelperGivesTheRecordOfTheParseInProcess) {
  HelperPool helpers;
  const auto page_url = base::Url::parse("https://site.example/dir/page", nullptr).value();
  const std::pair<std::string, std::string> pages[] = {
      {"article", fixture("article.html")},
      {"links",
       "<nav><a href=/a>A</a></nav><main><a href='b?x=1#f' rel=nofollow>B <img src=i.png></a>"
       "<a href=http://other.example/>O</a><a href=mailto:x@y>M</a></main>"},
      {"head",
       "<html lang=ru><head><title> T </title><meta name=description content=D>"
       "<link rel=canonical href=/c><meta property=og:title content=OG>"
       "<script type=application/ld+json>{\"@type\":\"Thing\"}</script></head><body><h1>H</h1></body>"},
  };
  for (const auto& [name, html] : pages) {
    ASSERT_FALSE(html.empty()) << name;
    for (const std::uint64_t items : {parser::kMaxParsedItems, std::uint64_t{16}}) {
      ParseRequest request = request_for(html);
      request.max_parsed_items = items;
      auto parsed = helpers.parse(request);
      ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error().text;
      const parser::ParsedPage local =
          parser::parse_page(page_url, "site.example", parser::CrawlScope::host_with_www,
                             parser::DataLayers::all(), html, items);
      EXPECT_EQ(parser::parsed_page_to_json(parsed.value()), parser::parsed_page_to_json(local)) << name;
      EXPECT_EQ(parsed.value().links, local.links) << name;
      EXPECT_EQ(parsed.value().dom_items, local.dom_items) << name;
    }
  }
  // One helper served them all.
  EXPECT_EQ(helpers.helpers_started(), 1u);
}

// Whatever a page makes its helper do, the call says why it got no record, the helper is gone,
// and the next call is served by a fresh helper.
TEST(HelperPool, EachFailureEndsOnlyItsHelper) {
  struct Case {
    const char* command;
    HelperFailure kind;
    const char* text;
  };
  const Case cases[] = {
      {"fake-helper:crash", HelperFailure::crashed, "SIGABRT"},
      {"fake-helper:spin", HelperFailure::time_limit, "ms of CPU time, past its limit of 1000 ms"},
      {"fake-helper:allocate", HelperFailure::memory_limit, "past its limit of 256 MiB"},
      {"fake-helper:garbage", HelperFailure::unreadable, "unreadable: a message of another kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperPool helpers(fake_helpers());
    auto first = helpers.parse(request_for("<title>First</title>"));
    ASSERT_TRUE(first.ok()) << first.error().text;
    const std::vector<pid_t> before = helpers.helper_pids();
    ASSERT_EQ(before.size(), 1u);

    const std::string page = std::string("<title>Bad</title><p>") + c.command + "</p>";
    auto failed = helpers.parse(request_for(page));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, c.kind) << failed.error().text;
    EXPECT_NE(failed.error().text.find(c.text), std::string::npos) << failed.error().text;
    EXPECT_TRUE(helpers.helper_pids().empty());
    EXPECT_TRUE(process_gone(before.front()));

    auto next = helpers.parse(request_for("<title>Next</title>"));
    ASSERT_TRUE(next.ok()) << next.error().text;
    EXPECT_EQ(next.value().title, "Next");
    EXPECT_EQ(helpers.helpers_started(), 2u);
    EXPECT_NE(helpers.helper_pids(), before);
  }
}

// A stop kills the helper at once, long before its limit: the call says it was stopped and no
// process of it is left.
TEST(HelperPool, AStopKillsTheBusyHelper) {
  HelperPool helpers(fake_helpers(60000ms));
  std::stop_source stop;
  auto call = std::async(std::launch::async, [&helpers, token = stop.get_token()] {
    return helpers.parse(request_for("<p>fake-helper:spin</p>"), token);
  });
  // The helper's process shows once it is started.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (helpers.helper_pids().empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no helper was started";
    std::this_thread::sleep_for(1ms);
  }
  const pid_t pid = helpers.helper_pids().front();
  stop.request_stop();
  auto stopped = call.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, HelperFailure::stopped) << stopped.error().text;
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(helpers.helper_pids().empty());

  // A call whose stop was asked before it began starts no helper.
  auto refused = helpers.parse(request_for("<title>x</title>"), stop.get_token());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, HelperFailure::stopped);
  EXPECT_EQ(helpers.helpers_started(), 1u);
}

TEST(HelperPool, AHelperThatCannotStartSaysWhy) {
  struct Case {
    const char* program;
    const char* text;
  };
  const Case cases[] = {
      {"/nonexistent/veldcrawl-parse", "No such file or directory"},
      // A program that ends before it says hello.
      {"/bin/false", "did not start: the parse helper exited with status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    HelperPoolOptions options;
    options.program = c.program;
    HelperPool helpers(options);
    auto parsed = helpers.parse(request_for("<title>x</title>"));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, HelperFailure::not_started);
    EXPECT_NE(parsed.error().text.find(c.text), std::string::npos) << parsed.error().text;
    EXPECT_TRUE(helpers.helper_pids().empty());
  }
}

// Calls from many threads share at most the pool's helpers, each one reused.
TEST(HelperPool, ManyCallersShareAtMostTheMostHelpers) {
  HelperPoolOptions options;
  options.max_helpers = 2;
  HelperPool helpers(options);
  std::vector<std::future<bool>> callers;
  for (int thread = 0; thread < 4; ++thread) {
    callers.push_back(std::async(std::launch::async, [&helpers, thread] {
      bool all = true;
      for (int i = 0; i < 5; ++i) {
        const std::string title = "T" + std::to_string(thread) + "-" + std::to_string(i);
        auto parsed = helpers.parse(request_for("<title>" + title + "</title>"));
        all = all && parsed.ok() && parsed.value().title == title;
      }
      return all;
    }));
  }
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
  EXPECT_LE(helpers.helpers_started(), 2u);
  EXPECT_LE(helpers.helper_pids().size(), 2u);
}

TEST(HelperPool, TheHelperProgramIsTheOneAskedForElseTheEnvironmentsElseTheBuilds) {
  const char* saved = std::getenv("VELDCRAWL_PARSE_HELPER");
  const std::optional<std::string> kept = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("VELDCRAWL_PARSE_HELPER");
  auto built = find_helper_program();
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->filename(), "veldcrawl-parse");

  ::setenv("VELDCRAWL_PARSE_HELPER", "/opt/elsewhere/helper", 1);
  EXPECT_EQ(find_helper_program().value(), "/opt/elsewhere/helper");
  EXPECT_EQ(find_helper_program(std::filesystem::path("/asked/for")).value(), "/asked/for");
  ::setenv("VELDCRAWL_PARSE_HELPER", "", 1);
  EXPECT_EQ(find_helper_program().value(), *built);
  if (kept) {
    ::setenv("VELDCRAWL_PARSE_HELPER", kept->c_str(), 1);
  } else {
    ::unsetenv("VELDCRAWL_PARSE_HELPER");
  }
}

}  // namespace
}  // namespace veldcrawl::parse_pool
