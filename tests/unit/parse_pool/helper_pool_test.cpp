// The pool of parse helpers, each a copy of this test program in its helper mode, which
// misbehaves on command (unit/test_main.cpp): the record of a parse in a helper, each way a helper
// can fail and what the next call finds, the second try on a fresh helper, an idle helper that
// dies, the stop, the start check and the limits of a request.
#include "parse_pool/helper_pool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/optional_text.hpp"
#include "base/url.hpp"
#include "legacy_text.hpp"
#include "parser/page_body.hpp"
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
  options.max_helpers = 1;
  options.limits.cpu = cpu;
  options.limits.memory_bytes = memory;
  return options;
}

// True once the process is gone and reaped: a zombie still answers kill.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Waits until `done` holds, failing the test after a minute.
template <class Done>
void wait_until(Done done, const char* what) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << what;
    std::this_thread::sleep_for(1ms);
  }
}

// A fresh scratch folder below the system's temporary folder.
std::filesystem::path scratch_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "helper-pool-test.XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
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
  // One helper served them all, and it is this program, started again.
  EXPECT_EQ(helpers.helpers_started(), 1u);
  const std::vector<pid_t> pids = helpers.helper_pids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pids.front()) + "/exe"),
            std::filesystem::read_symlink("/proc/self/exe"));
  std::ifstream comm("/proc/" + std::to_string(pids.front()) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "veldcrawl-parse");
}

// A page sent as its bytes is decoded in the helper as parse_page_body decodes it, the detection
// and a meta element met late included; the page-encoding call answers what decided it.
TEST(HelperPool, APageSentAsItsBytesIsReadAsParsePageBodyReadsIt) {
  HelperPool helpers;
  const auto page_url = base::Url::parse("https://site.example/dir/page", nullptr).value();
  // "Мир" in windows-1251 behind 1,200 bytes of script, so that the prescan finds nothing.
  const std::string late = "<head><script>" + std::string(1200, 'x') +
                           "</script><meta charset=windows-1251><title>\xcc\xe8\xf0</title></head>";
  const std::string plain = "<title>\xd0\x9c\xd0\xb8\xd1\x80</title>\xff";
  const std::string undeclared = legacy_text::encoded(
      "<title>Мир</title><p>Часто задаваемые вопросы о регистрации на форуме и о смене пароля.</p>",
      "KOI8-R");
  for (const std::string& bytes : {late, plain, undeclared}) {
    ParseRequest request = request_for(bytes);
    request.bytes = true;
    request.content_type = "text/html";
    auto parsed = helpers.parse(request);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    const parser::DecodedPage local =
        parser::parse_page_body(page_url, "site.example", parser::CrawlScope::host_with_www,
                                parser::DataLayers::all(), bytes, "text/html");
    EXPECT_EQ(parser::parsed_page_to_json(parsed.value()), parser::parsed_page_to_json(local.page));
    EXPECT_EQ(parsed.value().title, "\xd0\x9c\xd0\xb8\xd1\x80");
  }
  struct Case {
    const std::string& bytes;
    std::string_view encoding;
    platform::EncodingSource source;
  };
  for (const Case& c : {Case{late, "windows-1251", platform::EncodingSource::late_meta},
                        Case{undeclared, "KOI8-R", platform::EncodingSource::detected},
                        Case{"<p>plain</p>", "UTF-8", platform::EncodingSource::none}}) {
    auto found = helpers.page_encoding(c.bytes, page_url.href());
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(found.value().encoding, c.encoding);
    EXPECT_EQ(found.value().source, c.source);
    const platform::HtmlEncoding local = parser::undeclared_page_encoding(c.bytes);
    EXPECT_EQ(found.value().encoding, local.encoding);
    EXPECT_EQ(found.value().source, local.source);
  }

  // A short page whose bytes say too little, read with the hints of its context: its
  // Content-Language, the country of its host. The helper reads them as parse_page_body does in
  // process, and the page-encoding call answers alike; a Content-Language the helper would refuse
  // is left out, as if the response had none.
  const std::string booking = legacy_text::encoded(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<title>ご予約</title>\n<link rel=\"stylesheet\" "
      "href=\"/assets/site.css\">\n</head>\n<body>\n<header><a "
      "href=\"/\"><img src=\"/assets/logo.png\" alt=\"\"></a></header>\n<main>\n<p><a "
      "href=\"/\">&gt;&gt;</a></p>\n"
      "</main>\n<footer><a href=\"/privacy\">*</a> <a "
      "href=\"/sitemap.xml\">xml</a></footer>\n</body>\n</html>\n",
      "Shift_JIS");
  const auto japan = base::Url::parse("https://shop.example.jp/book", nullptr).value();
  struct Hinted {
    const base::Url& url;
    std::optional<std::string> content_language;
    std::optional<std::string_view> sent_as;
  };
  for (const Hinted& h : {Hinted{page_url, "ja", "ja"}, Hinted{japan, std::nullopt, std::nullopt},
                          Hinted{page_url, std::string(kMaxContentLanguageBytes + 1, 'j'), std::nullopt},
                          Hinted{page_url, std::nullopt, std::nullopt}}) {
    ParseRequest request = request_for(booking);
    request.page_url = h.url.href();
    request.bytes = true;
    request.content_type = "text/html";
    request.content_language = h.content_language;
    auto parsed = helpers.parse(request);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    const parser::DecodedPage local =
        parser::parse_page_body(h.url, "site.example", parser::CrawlScope::host_with_www,
                                parser::DataLayers::all(), booking, "text/html", h.sent_as);
    EXPECT_EQ(parser::parsed_page_to_json(parsed.value()), parser::parsed_page_to_json(local.page));
    auto found = helpers.page_encoding(booking, h.url.href(), base::optional_view(h.content_language));
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(found.value().encoding, local.encoding);
    EXPECT_EQ(found.value().source, local.source);
  }
  // The hint is what reads the title right.
  for (const bool with_hint : {false, true}) {
    ParseRequest request = request_for(booking);
    request.bytes = true;
    if (with_hint) request.content_language = "ja";
    auto parsed = helpers.parse(request);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed.value().title == "ご予約", with_hint);
  }
  EXPECT_EQ(helpers.helpers_started(), 1u);
}

// Whatever a page makes its helper do, the call says why it got no record, the helper is gone,
// and the next call is served by a fresh helper. A crash or a garbled answer is tried once more
// on a fresh helper before the call gives up; a limit passed is the call's answer at once.
TEST(HelperPool, EachFailureEndsOnlyItsHelper) {
  struct Case {
    const char* command;
    HelperFailure kind;
    const char* text;
    std::uint64_t tries;
    // The CPU time limit: the helper that allocates is given time enough to reach its memory limit
    // first on a slow, busy machine under the sanitizers.
    std::chrono::milliseconds cpu = 1000ms;
  };
  const Case cases[] = {
      {"fake-helper:crash", HelperFailure::crashed, "SIGABRT", 2},
      {"fake-helper:spin", HelperFailure::time_limit, "ms of CPU time, past its limit of 1000 ms", 1},
      {"fake-helper:allocate", HelperFailure::memory_limit, "past its limit of 256 MiB", 1, 60000ms},
      {"fake-helper:garbage", HelperFailure::unreadable, "unreadable: a message of another kind", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperPool helpers(fake_helpers(c.cpu));
    auto first = helpers.parse(request_for("<title>First</title>"));
    ASSERT_TRUE(first.ok()) << first.error().text;
    const std::vector<pid_t> before = helpers.helper_pids();
    ASSERT_EQ(before.size(), 1u);

    const std::string page = std::string("<title>Bad</title><p>") + c.command + "</p>";
    auto failed = helpers.parse(request_for(page));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, c.kind) << failed.error().text;
    EXPECT_NE(failed.error().text.find(c.text), std::string::npos) << failed.error().text;
    EXPECT_EQ(failed.error().text.find("tried twice") != std::string::npos, c.tries == 2)
        << failed.error().text;
    EXPECT_EQ(helpers.helpers_started(), c.tries);
    EXPECT_TRUE(helpers.helper_pids().empty());
    EXPECT_TRUE(process_gone(before.front()));

    auto next = helpers.parse(request_for("<title>Next</title>"));
    ASSERT_TRUE(next.ok()) << next.error().text;
    EXPECT_EQ(next.value().title, "Next");
    EXPECT_EQ(helpers.helpers_started(), c.tries + 1);
    EXPECT_NE(helpers.helper_pids(), before);
  }
}

// A helper that dies before it answers says nothing of the page: the page is parsed on a fresh
// helper, and only the one that died is gone.
TEST(HelperPool, APageWhoseHelperDiedOnceIsParsedOnAFreshOne) {
  const std::filesystem::path folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  HelperPool helpers(fake_helpers());
  const std::string page =
      "<title>Once</title><p>fake-helper:crash-once=" + (folder / "crashed").string() + " </p>";
  auto parsed = helpers.parse(request_for(page));
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(parsed.value().title, "Once");
  EXPECT_TRUE(std::filesystem::exists(folder / "crashed")) << "the first helper did not crash";
  EXPECT_EQ(helpers.helpers_started(), 2u);
  EXPECT_EQ(helpers.helper_pids().size(), 1u);
  std::filesystem::remove_all(folder);
}

// A helper that dies while it waits for work (the OOM killer, a kill from outside) is reaped at
// once, leaving no zombie, and the next call gets a fresh helper at its first try.
TEST(HelperPool, AnIdleHelperThatDiesIsReapedAtOnceAndNeverHandedOut) {
  HelperPoolOptions options;
  options.max_helpers = 3;
  HelperPool helpers(options);
  // Up to three idle helpers, all killed.
  std::vector<std::future<bool>> callers;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::async(std::launch::async, [&helpers, start, i] {
      start.wait();
      const std::string page = "<title>T" + std::to_string(i) + "</title>";
      return helpers.parse(request_for(page)).ok();
    }));
  }
  go.set_value();
  for (auto& caller : callers) ASSERT_TRUE(caller.get());
  const std::vector<pid_t> idle = helpers.helper_pids();
  ASSERT_FALSE(idle.empty());
  const std::uint64_t started = helpers.helpers_started();
  for (const pid_t pid : idle) ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (const pid_t pid : idle)
    wait_until([&] { return process_gone(pid); }, "the killed helper was not reaped");
  EXPECT_TRUE(helpers.helper_pids().empty());

  auto next = helpers.parse(request_for("<title>After</title>"));
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_EQ(next.value().title, "After");
  // One fresh start, no second try.
  EXPECT_EQ(helpers.helpers_started(), started + 1);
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
      {"/nonexistent/helper", "No such file or directory"},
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
    EXPECT_NE(parsed.error().text.find("tried twice"), std::string::npos) << parsed.error().text;
    EXPECT_TRUE(helpers.helper_pids().empty());

    // The start check says the same before any page is sent.
    auto ready = helpers.ready();
    ASSERT_FALSE(ready.ok());
    EXPECT_EQ(ready.error().kind, HelperFailure::not_started);
    EXPECT_NE(ready.error().text.find(c.text), std::string::npos) << ready.error().text;
  }
}

// The start check starts one helper and keeps it for the first call; while one waits it starts
// none.
TEST(HelperPool, TheStartCheckKeepsTheHelperItStarted) {
  HelperPool helpers(fake_helpers());
  auto ready = helpers.ready();
  ASSERT_TRUE(ready.ok()) << ready.error().text;
  EXPECT_EQ(helpers.helpers_started(), 1u);
  ASSERT_TRUE(helpers.ready().ok());
  auto parsed = helpers.parse(request_for("<title>Kept</title>"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(helpers.helpers_started(), 1u);
}

// The wall-clock bound catches a helper that does nothing, a fault of the helper that is tried
// once more; one that works past it is bounded by its CPU time alone, which is the page's verdict.
// The spinning helper's bound is shorter than its CPU limit but long beside a processor's wait on
// a busy machine, which is what the bound must not mistake for a stall.
TEST(HelperPool, TheWallClockBoundsOnlyAHelperThatUsesNoCpuTime) {
  struct Case {
    const char* command;
    std::chrono::milliseconds wall;
    HelperFailure kind;
    const char* text;
    std::uint64_t tries;
  };
  const Case cases[] = {
      {"fake-helper:stall", 300ms, HelperFailure::stalled, "used no CPU time for 300 ms and gave no answer",
       2},
      {"fake-helper:spin", 700ms, HelperFailure::time_limit, "ms of CPU time, past its limit of 1000 ms", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperPoolOptions options = fake_helpers();
    options.limits.wall = c.wall;
    HelperPool helpers(options);
    auto failed = helpers.parse(request_for(std::string("<p>") + c.command + "</p>"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, c.kind) << failed.error().text;
    EXPECT_NE(failed.error().text.find(c.text), std::string::npos) << failed.error().text;
    EXPECT_EQ(failed.error().text.find("tried twice") != std::string::npos, c.tries == 2)
        << failed.error().text;
    EXPECT_EQ(helpers.helpers_started(), c.tries);
  }
}

// A helper stopped (SIGSTOP) in the middle of a request is killed long before the wall-clock bound,
// and the request is answered by a fresh helper: a stopped helper says nothing of the page.
TEST(HelperPool, AStoppedHelperIsKilledAndItsRequestAnsweredByAFreshOne) {
  const std::filesystem::path folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  HelperPoolOptions options = fake_helpers();
  // Far past the stopped span: a pool that waits for this bound fails the test instead.
  options.limits.wall = 60s;
  HelperPool helpers(options);
  const std::filesystem::path reached = folder / "reached";
  const std::string page = "<title>Stopped</title><p>fake-helper:stall-once=" + reached.string() + " </p>";
  auto call = std::async(std::launch::async, [&helpers, &page] { return helpers.parse(request_for(page)); });
  wait_until([&] { return std::filesystem::exists(reached); }, "the helper never began the request");
  const std::vector<pid_t> pids = helpers.helper_pids();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);

  auto parsed = call.get();
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(parsed.value().title, "Stopped");
  EXPECT_EQ(helpers.helpers_started(), 2u);
  EXPECT_TRUE(process_gone(pids.front()));
  const std::vector<pid_t> now = helpers.helper_pids();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now.front(), pids.front());
  std::filesystem::remove_all(folder);
}

// A helper stopped on every try fails the call as a helper fault, never as a limit of the page.
// The page stalls its helper, so that a helper the stopper has not yet reached on a busy machine
// cannot answer it in the meantime.
TEST(HelperPool, AHelperStoppedOnEveryTryIsNoLimitOfThePage) {
  HelperPoolOptions options = fake_helpers();
  options.limits.wall = 60s;
  HelperPool helpers(options);
  std::atomic<bool> done{false};
  // Stops every helper it sees, until the call returns.
  std::thread stopper([&] {
    std::set<pid_t> stopped;
    while (!done.load()) {
      for (const pid_t pid : helpers.helper_pids()) {
        if (stopped.insert(pid).second) ::kill(pid, SIGSTOP);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  auto failed = helpers.parse(request_for("<title>Never</title><p>fake-helper:stall</p>"));
  done.store(true);
  stopper.join();
  ASSERT_FALSE(failed.ok());
  // A helper stopped before its hello could not be started, one stopped after it stalled.
  EXPECT_TRUE(failed.error().kind == HelperFailure::stalled ||
              failed.error().kind == HelperFailure::not_started)
      << failed.error().text;
  EXPECT_NE(failed.error().text.find("was stopped for 1000 ms"), std::string::npos) << failed.error().text;
  EXPECT_NE(failed.error().text.find("tried twice"), std::string::npos) << failed.error().text;
}

// A request's bounds grow with its size from the pool's limits.
TEST(HelperPool, ARequestsLimitsGrowWithItsSize) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  HelperLimits limits;
  limits.cpu = 10s;
  limits.cpu_per_mib = 500ms;
  limits.memory_bytes = kGiB;
  limits.memory_per_byte = 16;
  limits.wall = 120s;
  limits.stopped = 2s;
  struct Case {
    std::size_t bytes;
    RequestBounds bounds;
  };
  const Case cases[] = {
      {0, {10s, kGiB, 120s, 2s}},
      {1 << 20, {10500ms, kGiB + (16u << 20), 120s, 2s}},
      {50000000, {33841ms, kGiB + 800000000u, 120s, 2s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(limits.for_request(c.bytes), c.bounds);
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

}  // namespace
}  // namespace veldcrawl::parse_pool
