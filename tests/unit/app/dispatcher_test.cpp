/*
 * Checks how a named call travels from a window to its answer: the window check, the lookup in a
 * command table, the body run inline or as a task, and the Resolver that delivers an InvokeAnswer.
 * The guard and dispatcher tests mainly pass kTestTable, whose small bodies each show one outcome,
 * to the variants that take a table; the CommandTable tests use the program's own table.
 * RecordedCall turns the callback into a future, so a test can tell an answer that is there on
 * return from one that comes later. Bodies and tests share g_body_runs and g_release_task, so a
 * test that relies on either sets it first.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/capabilities.hpp"

namespace veldcrawl::app {
namespace {

using namespace std::chrono_literals;
constexpr auto kHangGuard = 60s;

// A call whose answer lands in a future.
struct RecordedCall {
  // A promise can only be moved, while a shared pointer to it can be captured by copy. The
  // callback's own reference also keeps the promise alive for a late answer.
  std::shared_ptr<std::promise<InvokeAnswer>> promise = std::make_shared<std::promise<InvokeAnswer>>();
  // Must stay below promise: members are initialised in declaration order, and a promise gives out
  // its future only once.
  std::future<InvokeAnswer> answer = promise->get_future();

  // Calls made from one RecordedCall share its promise, and setting a promise twice throws, so at
  // most one of them may be answered.
  InvokeCall make(std::string command, std::string label, codecs::Json args = codecs::Json::object()) {
    InvokeCall call;
    call.command = std::move(command);
    call.window_label = std::move(label);
    call.args = std::move(args);
    call.resolver = Resolver([p = promise](InvokeAnswer a) { p->set_value(std::move(a)); });
    return call;
  }
  // A wait of zero only polls, so it tells whether the answer had already arrived at this moment.
  [[nodiscard]] bool answered_now() { return answer.wait_for(0s) == std::future_status::ready; }
  // Takes the value out of the future, so it works once per RecordedCall; call answered_now()
  // before it.
  InvokeAnswer get() {
    EXPECT_EQ(answer.wait_for(kHangGuard), std::future_status::ready);
    return answer.get();
  }
};

// Bodies of the test table.
std::atomic<int> g_body_runs{0};
// Points at a promise on the running test's stack. Set it before dispatching blocking_task, and
// set it anew in each test that does so.
std::promise<void>* g_release_task = nullptr;

// Serves both an inline and a task entry, so the count shows whether a body ran whatever its mode.
Result<codecs::Json> counting_body(const CommandRequest&) {
  ++g_body_runs;
  return codecs::Json{{"ran", true}};
}
// Hands a decoding error back unchanged, which lets the tests see the exact text that arg()
// produces.
Result<codecs::Json> argument_body(const CommandRequest& request) {
  ++g_body_runs;
  auto project = request.arg<std::string>("projectId");
  if (!project) return project.take_error();
  return codecs::Json(*project);
}
Result<codecs::Json> failing_body(const CommandRequest&) {
  return fail("Project not found");
}
Result<codecs::Json> throwing_body(const CommandRequest&) {
  throw std::runtime_error("disk on fire");
}
// A null result is still a success: its answer has ok set and the body "null".
Result<codecs::Json> null_body(const CommandRequest&) {
  return codecs::Json(nullptr);
}
// Takes the future of the promise itself, so one promise serves a single run of this body.
Result<codecs::Json> blocking_body(const CommandRequest&) {
  g_release_task->get_future().wait();
  return codecs::Json("released");
}

constexpr CommandEntry kTestTable[] = {
    {"count_inline", CommandMode::inline_call, counting_body},
    {"count_as_task", CommandMode::task, counting_body},
    {"with_argument", CommandMode::task, argument_body},
    {"failing_task", CommandMode::task, failing_body},
    {"throwing_task", CommandMode::task, throwing_body},
    {"null_inline", CommandMode::inline_call, null_body},
    {"blocking_task", CommandMode::task, blocking_body},
};

TEST(CommandTable, HoldsTheHundredAndOneNamesWithFiveInline) {
  const auto table = command_table();
  // The set below drops duplicates, so equal counts of 101 for table and set prove the names
  // unique.
  ASSERT_EQ(table.size(), 101u);
  std::set<std::string_view> names;
  std::set<std::string_view> inline_names;
  for (const CommandEntry& entry : table) {
    names.insert(entry.name);
    EXPECT_GE(entry.name.size(), kShortestCommandName) << entry.name;
    EXPECT_LE(entry.name.size(), kLongestCommandName) << entry.name;
    if (entry.mode == CommandMode::inline_call) inline_names.insert(entry.name);
  }
  EXPECT_EQ(names.size(), 101u) << "names must be unique";
  EXPECT_EQ(inline_names, (std::set<std::string_view>{"get_export_catalog", "validate_report_logo", "save_export_copy",
                                                      "open_export_file", "reveal_export_file"}));
  // On a tie min_element and max_element return the first entry, so only the earliest of equally
  // long names is compared. The expected ones have 10 and 42 characters.
  const auto by_length = [](const CommandEntry& a, const CommandEntry& b) { return a.name.size() < b.name.size(); };
  EXPECT_EQ(std::min_element(table.begin(), table.end(), by_length)->name, "stop_crawl");
  EXPECT_EQ(std::max_element(table.begin(), table.end(), by_length)->name, "export_internal_linking_pages_with_options");
}

TEST(CommandTable, AgreesWithThePermissionSet) {
  std::set<std::string_view> table_names;
  for (const CommandEntry& entry : command_table()) table_names.insert(entry.name);
  const auto workspace = config::main_workspace_commands();
  // Set equality works both ways: a command missing from the table fails here just as one missing
  // from the permissions does.
  EXPECT_EQ(table_names, std::set<std::string_view>(workspace.begin(), workspace.end()));
}

TEST(CommandTable, MatchesWholeNamesOnly) {
  struct Case {
    std::string_view name;
    bool found;
  };
  // The explicit length 11 keeps the NUL inside the view. Without it the view would end after 10
  // characters and equal the valid name.
  const Case cases[] = {
      {"stop_crawl", true},   {"STOP_CRAWL", false}, {"stop_crawl ", false}, {" stop_crawl", false},
      {std::string_view("stop_crawl\0", 11), false}, {"stop_craw", false},  {"", false},            {"list_projects", true},
  };
  for (const Case& c : cases) EXPECT_EQ(find_command(c.name) != nullptr, c.found) << "'" << c.name << "'";
}

TEST(CommandTable, TaskBodiesWithoutADatabaseAnswerThatItIsNotOpen) {
  RecordedCall recorded;
  ManagedState state;
  // The default ManagedState has had no pool put in it, so the body must answer with an error
  // instead of reaching for a database.
  ASSERT_TRUE(dispatch_command(recorded.make("list_export_presets", "main"), state));
  const InvokeAnswer answer = recorded.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "The database is not open yet.");
}

TEST(Guard, RefusesEveryWindowButMainWithoutRunningABody) {
  for (const std::string label : {"splashscreen", "Main", "main ", "", "mainwindow"}) {
    g_body_runs = 0;
    RecordedCall recorded;
    ManagedState state;
    // True means the call was dealt with, and a refusal counts as that. The command is inline, so
    // a body let through by mistake would have raised the count by the time this returns.
    EXPECT_TRUE(guard_main_window_invoke_in(kTestTable, recorded.make("count_inline", label), state));
    ASSERT_TRUE(recorded.answered_now()) << label;
    const InvokeAnswer answer = recorded.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, kRestrictedWindowText);
    EXPECT_EQ(g_body_runs, 0) << label;
  }
}

TEST(Guard, RefusesOtherWindowsEvenForUnknownNames) {
  RecordedCall recorded;
  ManagedState state;
  // The window is checked before the name is looked up. The same kind of unknown name sent from
  // "main" makes the guard return false without an answer.
  EXPECT_TRUE(guard_main_window_invoke_in(kTestTable, recorded.make("no_such_command", "splashscreen"), state));
  EXPECT_EQ(recorded.get().body, kRestrictedWindowText);
}

TEST(Dispatcher, InlineCommandsAnswerBeforeReturning) {
  RecordedCall recorded;
  ManagedState state;
  EXPECT_TRUE(guard_main_window_invoke_in(kTestTable, recorded.make("null_inline", "main"), state));
  ASSERT_TRUE(recorded.answered_now());
  const InvokeAnswer answer = recorded.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, "null");
}

TEST(Dispatcher, TaskCommandsReturnBeforeTheirReplyExists) {
  std::promise<void> release;
  g_release_task = &release;
  RecordedCall recorded;
  ManagedState state;
  EXPECT_TRUE(dispatch_command_in(kTestTable, recorded.make("blocking_task", "main"), state));
  // No race here: the body cannot finish until release is set on the next line, however quickly a
  // worker picks it up.
  EXPECT_FALSE(recorded.answered_now());
  release.set_value();
  const InvokeAnswer answer = recorded.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, "\"released\"");
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndNotAnswered) {
  g_body_runs = 0;
  RecordedCall recorded;
  ManagedState state;
  // Both names are near misses of an inline command, so a wrong match would have answered and
  // counted before the checks below.
  EXPECT_FALSE(dispatch_command_in(kTestTable, recorded.make("COUNT_INLINE", "main"), state));
  EXPECT_FALSE(guard_main_window_invoke_in(kTestTable, recorded.make("count_inline ", "main"), state));
  EXPECT_FALSE(recorded.answered_now());
  EXPECT_EQ(g_body_runs, 0);
}

TEST(Dispatcher, AnswersRepliesErrorsAndStrayExceptions) {
  struct Case {
    std::string command;
    codecs::Json args;
    bool ok;
    std::string body;
  };
  // A success body is JSON text, so the string p-1 comes back with its quotes, while an error body
  // is the bare message. An exception's what() text is delivered like a returned error.
  const Case cases[] = {
      {"count_as_task", codecs::Json::object(), true, R"({"ran":true})"},
      {"with_argument", codecs::Json{{"projectId", "p-1"}}, true, R"("p-1")"},
      {"with_argument", codecs::Json::object(), false,
       "invalid args `projectId` for command `with_argument`: command with_argument missing required key projectId"},
      {"with_argument", codecs::Json{{"projectId", 5}}, false,
       "invalid args `projectId` for command `with_argument`: invalid type: integer `5`, expected a string"},
      {"failing_task", codecs::Json::object(), false, "Project not found"},
      {"throwing_task", codecs::Json::object(), false, "disk on fire"},
  };
  for (const Case& c : cases) {
    RecordedCall recorded;
    ManagedState state;
    ASSERT_TRUE(dispatch_command_in(kTestTable, recorded.make(c.command, "main", c.args), state));
    const InvokeAnswer answer = recorded.get();
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.body, c.body) << c.command;
  }
}

TEST(Dispatcher, MissingArgumentStopsTheBodyBeforeItsWork) {
  // argument_body counts its run before decoding; what matters is the answer names the key.
  RecordedCall recorded;
  ManagedState state;
  // The object holds an unrelated key, which must not be taken for projectId.
  ASSERT_TRUE(dispatch_command_in(kTestTable, recorded.make("with_argument", "main", codecs::Json{{"other", 1}}), state));
  EXPECT_NE(recorded.get().body.find("missing required key projectId"), std::string::npos);
}

TEST(Resolver, AnswersOnceWhicheverCopyAnswersFirst) {
  int deliveries = 0;
  std::string delivered;
  Resolver resolver([&](InvokeAnswer a) {
    ++deliveries;
    delivered = a.body;
  });
  // The copy shares its answered state with the original: once "first" is delivered through the
  // copy, answer() on the original returns false and resolve() does nothing.
  const Resolver copy = resolver;
  EXPECT_TRUE(copy.answer(InvokeAnswer{false, "first"}));
  EXPECT_FALSE(resolver.answer(InvokeAnswer{true, "second"}));
  resolver.resolve(codecs::Json(1));
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(delivered, "first");
  EXPECT_TRUE(resolver.answered());
}

}  // namespace
}  // namespace veldcrawl::app
