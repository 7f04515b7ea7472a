#include "base/crawl_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/app_root.hpp"
#include "base/uuid.hpp"

namespace veldcrawl::base {
namespace {

namespace fs = std::filesystem;

// Points the application root at a fresh temporary folder for one test.
class CrawlLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldcrawl-log-test-" + new_uuid_v4());
    fs::create_directories(root_);
    set_app_root_override(root_);
  }
  void TearDown() override {
    set_app_root_override(std::nullopt);
    std::error_code ignored;
    fs::permissions(root_ / "Logs", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  std::string read_log() const {
    std::ifstream in(root_ / "Logs" / "crawl.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs `body` and returns what it wrote to the error output.
  static std::string capture_stderr(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path root_;
};

// "YYYY-MM-DDTHH:MM:SS" with no fraction or one of 3, 6 or 9 digits, then "+00:00".
bool is_log_stamp(const std::string& s) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (s.size() < shape.size() + 6 || s.compare(s.size() - 6, 6, "+00:00") != 0) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  }
  const std::string fraction = s.substr(shape.size(), s.size() - 6 - shape.size());
  if (fraction.empty()) return true;
  if (fraction[0] != '.' || (fraction.size() != 4 && fraction.size() != 7 && fraction.size() != 10))
    return false;
  return fraction.find_first_not_of("0123456789", 1) == std::string::npos;
}

TEST_F(CrawlLogTest, PathIsLogsCrawlLogBelowTheRoot) {
  const auto path = crawl_log_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, root_ / "Logs" / "crawl.log");
}

TEST_F(CrawlLogTest, EachMessageIsOneLineWithTimeStampAndBreaksAsSpaces) {
  crawl_log("start_crawl requested project_id=p1");
  crawl_log("a\r\nb");
  crawl_log("");
  const std::string text = read_log();
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << text;
  ASSERT_EQ(text.back(), '\n');

  const auto check = [](const std::string& line, const std::string& message) {
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    EXPECT_TRUE(is_log_stamp(line.substr(0, space))) << line;
    EXPECT_EQ(line.substr(space + 1), message);
  };
  check(lines[0], "start_crawl requested project_id=p1");
  check(lines[1], "a  b");
  check(lines[2], "");
}

TEST_F(CrawlLogTest, EntryTextReplacesEveryLineBreakAndNothingElse) {
  EXPECT_EQ(crawl_log_entry("T", "x\ny\rz\r\n\"q\" =\t"), "T x y z  \"q\" =\t\n");
}

// A URL's user name and password never reach the log: the user information of every URL in a
// message is written as "***", whatever logs the URL.
TEST_F(CrawlLogTest, UserInfoOfUrlsIsRedacted) {
  struct Case {
    std::string message;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"run_crawl_inner initializing start_url=http://user:pass@site.localhost:8080/a?b=c",
       "run_crawl_inner initializing start_url=http://***@site.localhost:8080/a?b=c"},
      {"url fetched url=https://user@example.com/", "url fetched url=https://***@example.com/"},
      {"from=http://a:b@x.test/ to=HTTP://c:d@y.test", "from=http://***@x.test/ to=HTTP://***@y.test"},
      {"url=http://u:p%40ss@host/x", "url=http://***@host/x"},
      {"url=http://u:p@ss@host/x?q=1", "url=http://***@host/x?q=1"},
      {"url=http://@host/", "url=http://***@host/"},
      {"error=failed\nurl=http://u:p@host/", "error=failed url=http://***@host/"},
      // An at sign after the authority, or outside any URL, stays.
      {"url=http://host/a@b?c=d@e#f@g", "url=http://host/a@b?c=d@e#f@g"},
      {"url=http://host/ email=me@example.com", "url=http://host/ email=me@example.com"},
      {"url=http://host email=me@example.com", "url=http://host email=me@example.com"},
      {"url=http://host\\a@b", "url=http://host\\a@b"},
      {"mailto:me@example.com at ://", "mailto:me@example.com at ://"},
  };
  for (const auto& c : cases) EXPECT_EQ(crawl_log_entry("T", c.message), "T " + c.logged + "\n") << c.message;

  crawl_log("robots preflight started url=https://ann:secret-77@site.localhost/");
  const std::string text = read_log();
  EXPECT_EQ(text.find("secret-77"), std::string::npos) << text;
  EXPECT_NE(text.find(" robots preflight started url=https://***@site.localhost/\n"), std::string::npos)
      << text;
}

TEST_F(CrawlLogTest, DeletedLogFolderIsCreatedAgain) {
  crawl_log("first");
  fs::remove_all(root_ / "Logs");
  crawl_log("second");
  const std::string text = read_log();
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find(" second\n"), std::string::npos);
}

TEST_F(CrawlLogTest, FailedAppendReportsOnceOnStderrAndCarriesOn) {
  if (::geteuid() == 0) {
    // Root writes through file permissions; a folder where the file should be blocks it instead.
    fs::create_directories(root_ / "Logs" / "crawl.log");
  } else {
    crawl_log("seed");
    fs::permissions(root_ / "Logs" / "crawl.log", fs::perms::owner_read);
  }
  const std::string err = capture_stderr([] { crawl_log("line one\nline two"); });
  const std::string prefix = "failed to write crawl log: ";
  ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
  const std::string suffix = "; original message: line one\nline two\n";
  ASSERT_GE(err.size(), prefix.size() + suffix.size());
  EXPECT_EQ(err.substr(err.size() - suffix.size()), suffix);
  // The operating system's own text sits between the two.
  EXPECT_GT(err.size(), prefix.size() + suffix.size());

  const auto direct = append_crawl_log_line("crawl.log", "x");
  EXPECT_FALSE(direct.ok());

  const std::string with_url =
      capture_stderr([] { crawl_log("url saved url=http://ann:secret-77@host/\nnext"); });
  EXPECT_EQ(with_url.find("secret-77"), std::string::npos) << with_url;
  EXPECT_NE(with_url.find("; original message: url saved url=http://***@host/\nnext\n"), std::string::npos)
      << with_url;
}

TEST_F(CrawlLogTest, LogFolderThatCannotBeCreatedIsReported) {
  // A root below a plain file cannot hold the Logs folder.
  std::ofstream(root_ / "plain") << "x";
  set_app_root_override(root_ / "plain");
  const std::string err = capture_stderr([] { crawl_log("m"); });
  EXPECT_EQ(err.rfind("failed to write crawl log: ", 0), 0u) << err;
  EXPECT_NE(err.find("; original message: m\n"), std::string::npos);
}

TEST_F(CrawlLogTest, ConcurrentWritersNeverInterleaveInsideALine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string filler(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) crawl_log("writer=" + std::to_string(t) + " " + filler);
    });
  }
  for (auto& thread : threads) thread.join();

  std::stringstream stream(read_log());
  int count = 0;
  for (std::string line; std::getline(stream, line); ++count) {
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    const std::string message = line.substr(space + 1);
    ASSERT_EQ(message.rfind("writer=", 0), 0u) << line;
    const int t = message[7] - '0';
    EXPECT_EQ(message, "writer=" + std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace veldcrawl::base
