// The long run of one `veldcrawl --serve` process: ROUNDS crawls of a generated site of PAGES pages
// served by the fixture site on 127.0.0.1, each followed by a URL CSV, an XLSX of the URLs and a
// report bundle (client report HTML, appendix workbook, the CSV tables and the evidence
// workbooks), all through the host's HTTP command route as the interface sends them, with an event
// stream open and read throughout, as the interface keeps one.
//
//   serve_soak_bench PATH-TO-veldcrawl [ROUNDS] [PAGES]     (defaults 20 and 300)
//
// After each round, once the host's thread count is back at its level before the first crawl (or
// 10 s have passed), it samples the host's resident memory (all, anonymous and file-backed, from
// /proc/PID/status), its open file descriptors (/proc/PID/fd) and its threads (/proc/PID/task), and
// prints one table row with the database's size (file and WAL); then the growth from the fifth
// round to the last (target: resident memory within 50 MB, descriptors and threads flat).
//
// VELDCRAWL_SOAK_WRAP, when set, is a command the host runs under (split at blanks), for example
// "heaptrack -o host-heap"; the samples are then those of the process that runs the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "site_server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The host (or the process running the program below a wrapper), once started, and the scratch
// folder: both go when the benchmark gives up.
pid_t host_pid = -1;
fs::path scratch;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "serve_soak_bench: %s\n", what.c_str());
  if (host_pid > 0) {
    kill(host_pid, SIGTERM);
    waitpid(host_pid, nullptr, 0);
  }
  std::error_code ignored;
  if (!scratch.empty()) fs::remove_all(scratch, ignored);
  std::_Exit(1);
}

// The generated site: "/" and "/p1" ... "/p<N-1>", each page with a title and description of its
// own, a heading, 25 links (to its children n*8+1 ... n*8+8 while they exist, then to pages spread
// over the site), two shared assets and three images.
std::string page_path(std::size_t n) {
  return n == 0 ? "/" : "/p" + std::to_string(n);
}

std::string page_html(std::size_t n, std::size_t pages) {
  const std::string number = std::to_string(n);
  std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Soak page " + number +
                     "</title><meta name=\"description\" content=\"Page " + number +
                     " of the generated site, long enough to count as a description.\">"
                     "<link rel=\"stylesheet\" href=\"/assets/site.css\"><script src=\"/assets/app.js\"></script>"
                     "</head><body><h1>Page " +
                     number + "</h1>";
  for (std::size_t j = 1; j <= 25; ++j) {
    const std::size_t child = n * 8 + j;
    const std::size_t target = j <= 8 && child < pages ? child : (n * 31 + j * 977) % pages;
    html += "<p>Paragraph " + std::to_string(j) + " of page " + number + " with a few words. <a href=\"" +
            page_path(target) + "\">Page " + std::to_string(target) + "</a></p>";
  }
  for (std::size_t i = 0; i < 3; ++i)
    html += "<img src=\"/img/" + number + "-" + std::to_string(i) + ".jpg\"" + (i == 2 ? "" : " alt=\"Photo\"") + ">";
  return html + "</body></html>";
}

std::optional<std::size_t> page_number(std::string_view target, std::size_t pages) {
  if (target == "/") return 0;
  if (!target.starts_with("/p")) return std::nullopt;
  const std::string digits(target.substr(2));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::size_t n = std::strtoull(digits.c_str(), nullptr, 10);
  if (n == 0 || n >= pages) return std::nullopt;
  return n;
}

// What /proc says of one process.
struct Sample {
  long rss_kib = 0;
  long anon_kib = 0;
  long file_kib = 0;
  long fds = 0;
  long threads = 0;
};

long entries(const fs::path& folder) {
  std::error_code error;
  long count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

Sample sample(pid_t pid) {
  Sample s;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc / "status");
  std::string line;
  while (std::getline(status, line)) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld", &kib) == 1) s.rss_kib = kib;
    if (std::sscanf(line.c_str(), "RssAnon: %ld", &kib) == 1) s.anon_kib = kib;
    if (std::sscanf(line.c_str(), "RssFile: %ld", &kib) == 1) s.file_kib = kib;
  }
  s.fds = entries(proc / "fd");
  s.threads = entries(proc / "task");
  return s;
}

// The host process: started with its stdout on a pipe, from which the serving line is read.
struct Host {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

std::vector<std::string> wrapper_words() {
  std::vector<std::string> words;
  if (const char* wrap = std::getenv("VELDCRAWL_SOAK_WRAP")) {
    std::istringstream in(wrap);
    for (std::string word; in >> word;) words.push_back(word);
  }
  return words;
}

Host start_host(const fs::path& program, const fs::path& folder) {
  // Its stdout goes to a file, which outlives the serving line: a wrapper may print more later.
  const fs::path out_path = folder / "host-out.txt";
  std::vector<std::string> argv = wrapper_words();
  argv.push_back(program.string());
  argv.insert(argv.end(), {"--serve", "--port", "0"});
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    close(out);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    if (chdir(program.parent_path().c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (std::string& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  host_pid = pid;
  // A wrapper may print lines of its own first.
  const std::string prefix = "serving http://127.0.0.1:";
  std::string line;
  for (int i = 0; i < 600 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(out_path);
    for (std::string read; std::getline(in, read);) {
      if (read.starts_with(prefix) && in) line = read;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      host_pid = -1;
      die("the host ended before it served");
    }
  }
  const auto token_at = line.find("/?token=");
  if (token_at == std::string::npos) die("the host did not serve within 60 s");
  Host host;
  host.pid = pid;
  host.port = std::atoi(line.c_str() + prefix.size());
  host.token = line.substr(token_at + 8);
  return host;
}

// The process whose figures count: the host, or the process running the program below a wrapper.
pid_t measured_pid(const Host& host, const fs::path& program) {
  if (wrapper_words().empty()) return host.pid;
  for (int i = 0; i < 100; ++i) {
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code unreadable;
      if (fs::read_symlink(it->path() / "exe", unreadable) == program) return std::atoi(name.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return host.pid;
}

// One command through the host's route; its "ok" member, or exit with its error.
json ipc(httplib::Client& client, const Host& host, const std::string& command, const json& args) {
  const httplib::Headers headers{{"Authorization", "Bearer " + host.token}, {"X-Veldcrawl-Window", "main"}};
  auto response = client.Post("/ipc/" + command, headers, args.dump(), "application/json");
  if (!response) die(command + ": no answer (" + httplib::to_string(response.error()) + ")");
  const json answer = json::parse(response->body, nullptr, false);
  if (answer.is_discarded() || !answer.contains("ok"))
    die(command + ": " + std::to_string(response->status) + " " + response->body.substr(0, 400));
  return answer["ok"];
}

json project_input(const std::string& start_url, std::size_t pages) {
  return {{"input",
           {{"name", "Soak"},
            {"startUrl", start_url},
            {"tags", json::array()},
            {"settings",
             {{"maxUrlLimit", pages},      {"respectRobotsTxt", false},   {"useSitemap", false},
              {"crawlScope", "hostWithWww"}, {"collectSeo", true},         {"collectTechnical", true},
              {"collectLinks", true},       {"collectContent", true},     {"collectResources", true},
              {"collectStructuredData", true}, {"collectImages", true},    {"collectAccessibility", true},
              {"collectSecurity", true},    {"collectInternational", true}, {"collectSocial", true},
              {"renderMode", "htmlOnly"},   {"crawlDepth", 10},           {"requestDelayMs", 0},
              {"concurrency", 10},          {"retryDelayMs", 0},          {"userAgent", "VeldcrawlSoak/1.0"}}}}}};
}

// Waits until the project's newest scan `scan_id` has ended; its summary.
json wait_for_scan(httplib::Client& client, const Host& host, const std::string& project_id,
                   const std::string& scan_id) {
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  while (Clock::now() < deadline) {
    const json summary = ipc(client, host, "get_scan_summary", {{"projectId", project_id}});
    if (summary.is_object() && summary.value("id", "") == scan_id) {
      const std::string status = summary.value("status", "");
      if (status != "running" && status != "pending") return summary;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  die("scan " + scan_id + " did not end within 10 minutes");
}

// Waits (up to 10 s) until the host's thread count is back at `threads`, once the crawl thread has
// returned; the count it saw last.
long settle_threads(pid_t pid, long threads) {
  long now = sample(pid).threads;
  for (int i = 0; i < 100 && now > threads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = sample(pid).threads;
  }
  return now;
}

// The database file and its WAL, in MB.
double database_mb(const fs::path& root) {
  std::error_code error;
  double bytes = 0;
  for (const char* name : {"marrowfield.sqlite", "marrowfield.sqlite-wal"}) {
    const auto size = fs::file_size(root / "Data" / "Database" / name, error);
    if (!error) bytes += static_cast<double>(size);
  }
  return bytes / 1048576.0;
}

double mb(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: serve_soak_bench PATH-TO-veldcrawl [ROUNDS] [PAGES]\n");
    return 2;
  }
  const fs::path program = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::size_t pages = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 300;
  if (rounds < 1 || pages < 2 || pages > 100000) die("ROUNDS must be at least 1, PAGES 2 to 100000");

  char folder_template[] = "/tmp/veldcrawl-soak-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) die("mkdtemp");
  const fs::path folder = folder_template;
  scratch = folder;
  // The application root is the executable's folder: the host runs from a copy of its own.
  fs::create_directories(folder / "host");
  const fs::path copy = folder / "host" / "veldcrawl";
  std::error_code linked;
  fs::create_hard_link(program, copy, linked);
  if (linked) fs::copy_file(program, copy);

  veldcrawl::fixtures::SiteServer site;
  site.set_logging(false);
  site.generate("site.localhost", [pages](std::string_view target) -> std::optional<veldcrawl::fixtures::Page> {
    if (target == "/assets/site.css")
      return veldcrawl::fixtures::Page::text("body{margin:0}", "text/css");
    if (target == "/assets/app.js")
      return veldcrawl::fixtures::Page::text("1;", "application/javascript");
    const auto n = page_number(target, pages);
    if (!n) return std::nullopt;
    return veldcrawl::fixtures::Page::html(page_html(*n, pages));
  });
  if (!site.start()) die("the fixture site could not start");

  const Host host = start_host(copy, folder);
  httplib::Client client("127.0.0.1", host.port);
  client.set_read_timeout(std::chrono::minutes(5));
  client.set_keep_alive(false);

  // The interface's event stream, read (and dropped) on a thread of its own until the end.
  std::atomic<bool> streaming{true};
  std::atomic<long> event_bytes{0};
  std::thread events([&] {
    httplib::Client stream("127.0.0.1", host.port);
    stream.set_read_timeout(std::chrono::seconds(60));
    const httplib::Headers headers{{"Authorization", "Bearer " + host.token}};
    while (streaming) {
      (void)stream.Get("/events", headers, [&](const char*, std::size_t length) {
        event_bytes += static_cast<long>(length);
        return streaming.load();
      });
    }
  });

  const std::string project_id =
      ipc(client, host, "create_project", project_input(site.url("site.localhost", "/"), pages))["project"]["id"];
  const pid_t pid = measured_pid(host, copy);
  host_pid = pid;
  const long idle_threads = sample(pid).threads;
  const Sample before = sample(pid);
  std::printf("host pid %d, %zu pages a crawl, %d rounds\n", static_cast<int>(pid), pages, rounds);
  std::printf("before the first crawl: RSS %.1f MB (anon %.1f, file %.1f), %ld fds, %ld threads\n\n",
              mb(before.rss_kib), mb(before.anon_kib), mb(before.file_kib), before.fds, before.threads);
  std::printf("round  pages  crawl s  exports s  RSS MB  anon MB  file MB  fds  threads  database MB\n");

  std::vector<Sample> samples;
  for (int round = 1; round <= rounds; ++round) {
    const auto started = Clock::now();
    const json crawl = ipc(client, host, "start_crawl", {{"projectId", project_id}});
    const std::string scan_id = crawl.value("scanId", "");
    const json summary = wait_for_scan(client, host, project_id, scan_id);
    if (summary.value("status", "") != "completed") die("scan " + scan_id + " ended " + summary.dump().substr(0, 400));
    const auto crawled = Clock::now();

    ipc(client, host, "export_urls_csv", {{"projectId", project_id}});
    ipc(client, host, "create_export",
        {{"request",
          {{"projectId", project_id}, {"scanId", scan_id}, {"format", "xlsx"}, {"resources", {"urls"}}}}});
    ipc(client, host, "create_export",
        {{"request",
          {{"mode", "report"},
           {"projectId", project_id},
           {"scanId", scan_id},
           {"format", "html"},
           {"outputs", {"html", "xlsx", "csv"}},
           {"includeEvidence", true},
           {"sections", {"cover", "summary", "kpi", "priorities", "issues", "recommendations", "contact"}},
           {"resources", json::array()}}}});
    const auto exported = Clock::now();

    settle_threads(pid, idle_threads);
    const Sample s = sample(pid);
    samples.push_back(s);
    std::printf("%5d  %5lld  %7.2f  %9.2f  %6.1f  %7.1f  %7.1f  %3ld  %7ld  %11.1f\n", round,
                static_cast<long long>(summary.value("totalCrawled", 0)),
                std::chrono::duration<double>(crawled - started).count(),
                std::chrono::duration<double>(exported - crawled).count(), mb(s.rss_kib), mb(s.anon_kib),
                mb(s.file_kib), s.fds, s.threads, database_mb(copy.parent_path()));
    std::fflush(stdout);
  }

  const std::size_t from = std::min<std::size_t>(4, samples.size() - 1);
  const Sample& a = samples[from];
  const Sample& b = samples.back();
  long fd_low = a.fds, fd_high = a.fds, thread_low = a.threads, thread_high = a.threads;
  for (std::size_t i = from; i < samples.size(); ++i) {
    fd_low = std::min(fd_low, samples[i].fds);
    fd_high = std::max(fd_high, samples[i].fds);
    thread_low = std::min(thread_low, samples[i].threads);
    thread_high = std::max(thread_high, samples[i].threads);
  }
  const double growth = mb(b.rss_kib - a.rss_kib);
  std::printf("\nround %zu to round %zu: RSS %+.1f MB (anon %+.1f, file %+.1f); fds %ld..%ld; threads %ld..%ld\n",
              from + 1, samples.size(), growth, mb(b.anon_kib - a.anon_kib), mb(b.file_kib - a.file_kib), fd_low,
              fd_high, thread_low, thread_high);
  const bool met = growth <= 50.0 && fd_low == fd_high && thread_low == thread_high;
  std::printf("target (RSS within 50 MB, fds and threads flat): %s\n", met ? "met" : "not met");

  std::printf("event stream: %.1f MB read\n", mb(event_bytes / 1024));
  streaming = false;
  // Below a wrapper the program itself is told to stop; the wrapper ends after it.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(host.pid, &status, 0);
  events.join();
  site.stop();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
