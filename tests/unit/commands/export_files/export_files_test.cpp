// Export files: names and folders, publishing that never replaces a file and leaves nothing after
// a failure, the ExportResult with its file URL, and the resolver that confines paths.
#include "commands/export_files/export_files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/app_root.hpp"
#include "base/url.hpp"
#include "../../formats/formats_test_support.hpp"

namespace veldcrawl::commands::export_files {
namespace {

namespace fs = std::filesystem;

using formats::testing::ScratchFolder;

// Points the application root at a scratch folder for one test.
class RootOverride {
 public:
  // The override lasts as long as this object, so it must outlive the calls that look up the root.
  explicit RootOverride(const fs::path& root) { base::set_app_root_override(root); }
  // Runs also when a failed ASSERT leaves the test early. It clears the override and does not
  // bring back an earlier one, so two of these must not be nested.
  ~RootOverride() { base::set_app_root_override(std::nullopt); }
};

using formats::testing::read_file;

// An output stream does not create folders, so the missing parents are made first. The stream is a
// temporary that closes at the end of its statement, so the bytes can be read once this returns.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `text` against a pattern where "#" stands for one digit and every other character for itself.
bool matches_digits(std::string_view text, std::string_view pattern) {
  // Equal lengths let the loop use one index for both views, and keep a longer text from matching
  // by its beginning.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The condition picks the test for this position: under "#" a character outside '0' to '9'
    // fails, elsewhere a character that differs from the pattern does. "T12" matches "T##"; "T1x"
    // does not.
    if (pattern[i] == '#' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) return false;
  }
  return true;
}

// The iterator also lists names that begin with a dot, so a leftover hidden temporary file shows
// up in the tests that expect an exact set. It does not go down into subfolders.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ExportFileNames, SlugsAndFolders) {
  // Letters are lowered, and a character other than an ASCII letter, digit or underscore becomes
  // one hyphen, with runs kept; then hyphens at the ends go. "Ünïcode 2024!" turns into
  // "-n-code-2024-" and then "n-code-2024": the two bytes of "ï" give one hyphen, not two. A text
  // with nothing left takes the fixed fallback name.
  const std::pair<std::string_view, std::string_view> slugs[] = {
      {"My Site.com", "my-site-com"},
      {"__Shop__", "__shop__"},
      {"-Shop-", "shop"},
      {"a  b", "a--b"},
      {"Пример", "marrowfield"},
      {"", "marrowfield"},
      {"Ünïcode 2024!", "n-code-2024"},
      {"!!!", "marrowfield"},
  };
  for (const auto& [text, slug] : slugs) EXPECT_EQ(slugify_file_stem(text), slug) << text;

  const fs::path root = "/app";
  // The extension is compared with its case: "pdf" goes to Reports, while "PDF" falls through to
  // Reports/Exports like the data formats.
  const std::pair<std::string_view, fs::path> folders[] = {
      {"pdf", root / "Reports"},          {"html", root / "Reports"},
      {"zip", root / "Reports"},          {"PDF", root / "Reports/Exports"},
      {"csv", root / "Reports/Exports"},  {"xlsx", root / "Reports/Exports"},
      {"json", root / "Reports/Exports"},
  };
  for (const auto& [extension, folder] : folders)
    EXPECT_EQ(export_dir_for_format(root, extension), folder) << extension;
  EXPECT_EQ(export_url_error(), "Failed to create export URL");
}

TEST(ExportFileUrl, EncodesEachComponentAndParsesBackAsItself) {
  ScratchFolder scratch;
  // The name holds the characters that would change the meaning of a URL if left bare: "%" starts
  // an escape, "#" a fragment and "?" a query. The space and the two-byte "ü" need escapes too,
  // the latter one for each byte.
  const fs::path folder = scratch.path() / "Root 100%#\xC3\xBC?";
  fs::create_directories(folder);
  const fs::path file = create_unique_export_file(folder, "report {1}", "csv", "x").value();
  const std::string url = export_file_url(fs::canonical(file)).value();
  EXPECT_TRUE(url.starts_with("file:///"));
  EXPECT_TRUE(url.ends_with("/Root%20100%25%23%C3%BC%3F/report%20%7B1%7D.csv")) << url;
  auto parsed = base::Url::parse(url);
  ASSERT_TRUE(parsed.ok());
  // Parsing must leave the text unchanged; a difference would mean that the parser encodes a
  // character that export_file_url left bare, or the other way round.
  EXPECT_EQ(parsed->href(), url);
  EXPECT_EQ(parsed->scheme(), "file");

  // The byte 0xFF never occurs in UTF-8, so this path cannot be written as a URL and the call
  // fails instead of altering the name.
  auto invalid = export_file_url("/tmp/bad\xFFname/x.csv");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "failed to build export file URL");
  EXPECT_EQ(export_file_url("/").value(), "file:///");
}

TEST(ExportFilePublishing, TakenNamesGetCountersAndNothingIsReplaced) {
  ScratchFolder scratch;
  const fs::path first = create_unique_export_file(scratch.path(), "site-urls", "csv", "one").value();
  const fs::path second = create_unique_export_file(scratch.path(), "site-urls", "csv", "two").value();
  const fs::path third = create_unique_export_file(scratch.path(), "site-urls", "csv", "three").value();
  EXPECT_EQ(first.filename(), "site-urls.csv");
  EXPECT_EQ(second.filename(), "site-urls-1.csv");
  EXPECT_EQ(third.filename(), "site-urls-2.csv");
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(read_file(second), "two");
  EXPECT_EQ(read_file(third), "three");
  // Exactly three names also means that publishing left no temporary file beside them.
  EXPECT_EQ(names_in(scratch.path()).size(), 3u);
}

TEST(ExportFilePublishing, EightThreadsPublishingOneStemEachGetTheirOwnName) {
  ScratchFolder scratch;
  std::vector<std::thread> threads;
  // The slots start as failures, so one that was never filled would be reported by the ok() check
  // below. Each thread writes its own slot alone, and the slots are read after the joins.
  std::vector<Result<fs::path>> results(8, fail("not run"));
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Length and letter both depend on the thread: number 3 writes 100003 times 'd'. A file that
      // was cut short, mixed or swapped with another thread's cannot compare equal.
      const std::string contents(100000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
      results[static_cast<std::size_t>(i)] =
          create_unique_export_file(scratch.path(), "same", "csv", contents);
    });
  }
  for (auto& thread : threads) thread.join();
  // Which thread gets which name depends on timing, so the names are compared as a set and the
  // contents through the path each call returned.
  std::set<std::string> expected{"same.csv"};
  for (int i = 1; i < 8; ++i) expected.insert("same-" + std::to_string(i) + ".csv");
  EXPECT_EQ(names_in(scratch.path()), expected);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(results[static_cast<std::size_t>(i)].ok()) << results[static_cast<std::size_t>(i)].error();
    EXPECT_EQ(read_file(*results[static_cast<std::size_t>(i)]),
              std::string(100000 + static_cast<std::size_t>(i), static_cast<char>('a' + i)));
  }
}

TEST(ExportFilePublishing, AWriterThatStopsHalfwayLeavesNothing) {
  // Both kinds of temporary file must behave alike: one without a name in the folder, and one with
  // a hidden name that has to be removed when the file is dropped.
  for (const TempName temp : {TempName::unnamed_if_possible, TempName::hidden}) {
    ScratchFolder scratch;
    {
      auto file = PendingExportFile::create(scratch.path(), temp);
      ASSERT_TRUE(file.ok()) << file.error();
      // The first kind must report that it is not hidden, so this test needs a scratch folder
      // whose file system offers files without a name.
      EXPECT_EQ(file->hidden(), temp == TempName::hidden);
      ASSERT_TRUE(file->write(std::string(600000, 'x')).ok());
      // The builder fails here and drops the file.
    }
    EXPECT_TRUE(names_in(scratch.path()).empty());

    auto file = PendingExportFile::create(scratch.path(), temp);
    ASSERT_TRUE(file->write("head").ok());
    // Overwrites two bytes from offset 1 and leaves the rest: "head" becomes "hEAd".
    ASSERT_TRUE(file->write_at(1, "EA").ok());
    const fs::path published = file->publish("done", "csv").value();
    EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"done.csv"});
    EXPECT_EQ(read_file(published), "hEAd");
    // A pending file can be published once; a second call must fail and not give the same contents
    // another name.
    EXPECT_FALSE(file->publish("again", "csv").ok());
  }
}

TEST(ExportFilePublishing, RefusesNamesThatAreNotOnePlainComponent) {
  ScratchFolder scratch;
  // The length 3 is given by hand because a view made from the bare literal would end at the null
  // byte and hold just "a", a valid stem.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"a/b", "csv"}, {"", "csv"}, {".", "csv"}, {"..", "csv"}, {std::string_view("a\0b", 3), "csv"},
      {"ok", "c/v"},  {"ok", ""},  {"ok", ".."},
  };
  for (const auto& [stem, extension] : bad) {
    auto made = create_unique_export_file(scratch.path(), stem, extension, "x");
    ASSERT_FALSE(made.ok()) << stem << "." << extension;
    EXPECT_EQ(made.error(), "invalid export file name");
  }
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

TEST(ExportFileResult, DescribesTheWrittenFile) {
  ScratchFolder scratch;
  const fs::path file = create_unique_export_file(scratch.path(), "site-urls", "csv", "12345").value();
  // The "." in the path must not reach the result, whose path and URL are those of the canonical
  // file. The 7 is the caller's row count, passed through and not counted from the contents.
  const codecs::ExportResult result = build_export_result(scratch.path() / "." / "site-urls.csv", 7).value();
  EXPECT_EQ(result.file_name, "site-urls.csv");
  EXPECT_EQ(result.file_path, fs::canonical(file).string());
  EXPECT_EQ(result.file_url, export_file_url(fs::canonical(file)).value());
  EXPECT_EQ(result.row_count, 7);
  EXPECT_EQ(result.file_size, 5);
  EXPECT_EQ(result.format, std::optional<std::string>("csv"));
  EXPECT_FALSE(result.history_id.has_value());
  EXPECT_TRUE(result.resources.empty());
  // The first 19 characters are the date and time down to the second. Whatever stands between them
  // and the offset is left open; the next check wants the offset of UTC.
  EXPECT_TRUE(matches_digits(result.created_at.substr(0, 19), "####-##-##T##:##:##")) << result.created_at;
  EXPECT_TRUE(result.created_at.ends_with("+00:00")) << result.created_at;

  write_file(scratch.path() / ".hidden", "x");
  // A leading dot begins the name and not an extension, so ".hidden" has no format, just like
  // "plain" below.
  EXPECT_FALSE(build_export_result(scratch.path() / ".hidden", 0)->format.has_value());
  write_file(scratch.path() / "plain", "x");
  EXPECT_FALSE(build_export_result(scratch.path() / "plain", 0)->format.has_value());
  EXPECT_FALSE(build_export_result(scratch.path() / "missing.csv", 0).ok());
}

TEST(ExportFileWriters, NameByProjectKindAndStampInTheFolderOfTheExtension) {
  ScratchFolder scratch;
  // Declared after the scratch folder and so destroyed before it: the override is gone by the time
  // the folder is.
  RootOverride root(scratch.path());
  const auto csv = write_export_file("My Site.com", "urls", "csv", "a,b\n", 1).value();
  EXPECT_TRUE(matches_digits(csv.file_name, "my-site-com-urls-########-######.csv")) << csv.file_name;
  EXPECT_EQ(fs::path(csv.file_path).parent_path(), fs::canonical(scratch.path() / "Reports" / "Exports"));
  const auto pdf = write_export_file("Пример", "report", "pdf", "%PDF", 0).value();
  EXPECT_TRUE(pdf.file_name.starts_with("marrowfield-report-")) << pdf.file_name;
  EXPECT_EQ(fs::path(pdf.file_path).parent_path(), fs::canonical(scratch.path() / "Reports"));
  const auto upper = write_export_file("x", "report", "PDF", "%PDF", 0).value();
  EXPECT_EQ(fs::path(upper.file_path).parent_path(), fs::canonical(scratch.path() / "Reports" / "Exports"));

  // A name given by the user replaces project, kind and time stamp. It goes through the slug rules
  // whole, so its own ".pdf" turns into "-pdf" and the real extension is added after it.
  EXPECT_EQ(write_report_output_file("p", "report", "pdf", "  Q3 report.pdf  ", "x", 0)->file_name,
            "q3-report-pdf.pdf");
  // "!!!" is not blank, so it counts as a given name and ends up as the fallback slug. The blank
  // name in the next check goes back to the name made of project and kind.
  EXPECT_EQ(write_report_output_file("p", "report", "pdf", "!!!", "x", 0)->file_name, "marrowfield.pdf");
  EXPECT_TRUE(write_report_output_file("My p", "report bundle", "zip", " \t ", "x", 0)
                  ->file_name.starts_with("my-p-report-bundle-"));

  // The file is opened before its name is known: the extension is enough to begin, contents are
  // streamed in, and the name is made when write_export_file takes the file over.
  auto pending = begin_export_file("xlsx");
  ASSERT_TRUE(pending.ok());
  ASSERT_TRUE(pending->write("streamed").ok());
  const auto streamed = write_export_file(std::move(pending).value(), "Site", "urls", "xlsx", 3).value();
  EXPECT_EQ(read_file(streamed.file_path), "streamed");
  EXPECT_EQ(streamed.row_count, 3);
}

// Builds a Reports tree with files that may be exported, and around and inside it what must be
// refused: neighbours, links, a pipe and folders. The tests ask for paths in it through resolve(),
// which passes the tree's root as the base.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(reports() / "Exports" / "Copies" / "copy.csv", "c");
    write_file(reports() / "report.pdf", "p");
    write_file(reports() / "notes.txt", "t");
    write_file(reports() / "noextension", "n");
    write_file(reports() / "Exports" / "bundle.tar.gz", "g");
    write_file(scratch_.path() / "Data" / "db.csv", "d");
    // "Reports2" begins with the text "Reports", so a check that compares path strings by prefix,
    // without regard to components, would let this file through.
    write_file(scratch_.path() / "Reports2" / "x.csv", "s");
    write_file(scratch_.path() / "outside.csv", "o");
    fs::create_symlink(scratch_.path() / "outside.csv", reports() / "link.csv");
    fs::create_symlink(reports() / "report.pdf", reports() / "Exports" / "inner-link.pdf");
    // A folder of the tree that is a link to a folder outside it.
    write_file(scratch_.path() / "Elsewhere" / "stolen.csv", "secret");
    fs::create_directory_symlink(scratch_.path() / "Elsewhere", reports() / "Exports" / "Linked");
    // The pipe has an accepted extension, so the name alone cannot rule it out. A plain blocking
    // open for reading would wait for a writer and hang the test.
    ASSERT_EQ(::mkfifo((reports() / "pipe.csv").c_str(), 0600), 0);
    // Folders whose names are those of exports, or of none.
    fs::create_directories(reports() / "Exports" / "sub.csv");
    fs::create_directories(reports() / "Exports" / "Old reports");
  }
  fs::path reports() const { return scratch_.path() / "Reports"; }
  Result<fs::path> resolve(const fs::path& path) {
    return resolve_export_file_in_exports_dir(path, reports());
  }

  ScratchFolder scratch_;
};

TEST_F(ResolverTest, AcceptsRegularExportFilesInsideTheReportsTree) {
  EXPECT_EQ(resolve(reports() / "Exports" / "Copies" / "copy.csv").value(),
            fs::canonical(reports() / "Exports/Copies/copy.csv"));
  EXPECT_EQ(resolve(reports() / "report.pdf").value(), fs::canonical(reports() / "report.pdf"));
  EXPECT_EQ(resolve(reports() / "Exports" / ".." / "report.pdf").value(),
            fs::canonical(reports() / "report.pdf"));
  // A ".." is taken by the text: through a folder that is a link it does not climb the link's
  // target, and it never touches the link.
  EXPECT_EQ(resolve(reports() / "Exports" / "Linked" / ".." / ".." / "report.pdf").value(),
            fs::canonical(reports() / "report.pdf"));
}

TEST_F(ResolverTest, RefusesEverythingElseWithThePartsTexts) {
  const std::string outside = "export file must be inside the application exports directory";
  const std::string no_export =
      "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)";
  const std::string folder = "export file must be a file, not a folder";
  // The expected text also fixes which check speaks first: a link is refused as outside even when
  // its target is a valid export, and "sub.csv" as a folder although its extension is accepted.
  const std::pair<fs::path, std::string> refused[] = {
      {scratch_.path() / "Data" / "db.csv", outside},
      {reports() / ".." / "outside.csv", outside},
      {scratch_.path() / "Reports2" / "x.csv", outside},
      {reports() / "link.csv", outside},
      // No link is followed, not even one that stays inside the tree.
      {reports() / "Exports" / "inner-link.pdf", outside},
      {reports() / "Exports" / "Linked" / "stolen.csv", outside},
      {reports() / "report.pdf" / "x.csv", outside},
      {reports(), outside},
      {"/dev/null", outside},
      // Inside the tree, but nothing the program writes there: what is refused says so. A folder
      // says it is one, whatever its name.
      {reports() / "Exports", folder},
      {reports() / "Exports" / "sub.csv", folder},
      {reports() / "Exports" / "Old reports", folder},
      {reports() / "Exports" / "Copies" / "..", folder},
      {reports() / "pipe.csv", no_export},
      {reports() / "notes.txt", no_export},
      {reports() / "noextension", no_export},
      {reports() / "Exports" / "bundle.tar.gz", no_export},
  };
  for (const auto& [path, text] : refused) {
    auto resolved = resolve(path);
    ASSERT_FALSE(resolved.ok()) << path;
    EXPECT_EQ(resolved.error(), text) << path;
  }
  auto missing = resolve(reports() / "missing.csv");
  ASSERT_FALSE(missing.ok());
  // Only the beginning is compared, since the rest is the reason for this path.
  EXPECT_TRUE(missing.error().starts_with("failed to resolve export file path: ")) << missing.error();
  auto no_base = resolve_export_file_in_exports_dir(reports() / "report.pdf", scratch_.path() / "Nope");
  ASSERT_FALSE(no_base.ok());
  EXPECT_TRUE(no_base.error().starts_with("failed to resolve exports dir: ")) << no_base.error();
}

TEST_F(ResolverTest, TheCheckedFileIsHeldOpenOnWhatWasChecked) {
  auto file = open_export_file_in_exports_dir(reports() / "report.pdf", reports());
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->path(), fs::canonical(reports() / "report.pdf"));
  // The descriptor reads the checked file even after its name now holds another.
  fs::remove(reports() / "report.pdf");
  write_file(reports() / "report.pdf", "replaced");
  char buffer[16] = {};
  // One byte is the length of the original "p"; the replacement would give eight. Removing a name
  // does not end the file while a descriptor holds it open.
  EXPECT_EQ(::read(file->fd(), buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'p');
  const std::string no_export =
      "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)";
  // The elements of the braced list must have one type, hence the std::string around the literals:
  // bare ones would make pairs of another type. The texts are those that resolve() gives for the
  // same paths.
  for (const auto& [refused, text] :
       {std::pair{reports() / "pipe.csv", no_export},
        std::pair{reports() / "link.csv", std::string("export file must be inside the application exports directory")},
        std::pair{reports() / "notes.txt", no_export},
        std::pair{reports() / "Exports" / "sub.csv",
                  std::string("export file must be a file, not a folder")}}) {
    auto open = open_export_file_in_exports_dir(refused, reports());
    ASSERT_FALSE(open.ok()) << refused;
    EXPECT_EQ(open.error(), text) << refused;
  }
}

// A hard link is a second name of the same file: one inside the tree can name a file whose other
// name is anywhere on the same file system, so any file with more than one name is refused, and
// the count is read on the descriptor that the caller then reads.
TEST_F(ResolverTest, RefusesAFileWithAnotherHardLink) {
  const std::string other_links = "export file must not have another hard link";
  fs::create_hard_link(scratch_.path() / "outside.csv", reports() / "Exports" / "outside-link.csv");
  // Here both names lie inside the tree, and both are refused, the original report.pdf too: the
  // link count belongs to the file, not to the name it was reached by.
  fs::create_hard_link(reports() / "report.pdf", reports() / "Exports" / "second-name.pdf");
  for (const fs::path& path : {reports() / "Exports" / "outside-link.csv",
                               reports() / "Exports" / "second-name.pdf", reports() / "report.pdf"}) {
    auto resolved = resolve(path);
    ASSERT_FALSE(resolved.ok()) << path;
    EXPECT_EQ(resolved.error(), other_links) << path;
    auto opened = open_export_file_in_exports_dir(path, reports());
    ASSERT_FALSE(opened.ok()) << path;
    EXPECT_EQ(opened.error(), other_links) << path;
  }
  // With its other name gone the file has one name again and is served.
  fs::remove(reports() / "Exports" / "second-name.pdf");
  EXPECT_EQ(resolve(reports() / "report.pdf").value(), fs::canonical(reports() / "report.pdf"));
}

// The opener itself, by openat2 and by the walk for kernels without it: the names are opened below
// the folder's descriptor, so a folder swapped for a link between any check and the open cannot
// lead outside; a link met anywhere on the way refuses the open.
TEST_F(ResolverTest, TheOpenerFollowsNoLinkOnTheWayAndTakesNoClimb) {
  const std::string outside = "export file must be inside the application exports directory";
  // Names are looked up from this descriptor and not from a path, so the test keeps it open across
  // both rounds.
  const int folder = ::open(reports().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct Case {
    std::vector<std::string> names;
    // One character means the contents to be read, a longer text the error to be returned; the
    // loop below tells them apart by the length.
    std::string contents_or_error;
  };
  // A name must be a single plain component: "..", an empty name and "Exports/Copies" with its
  // slash are refused, although the last would lead to a real file. A list with no names is
  // refused too. A missing file is told apart from these by the system's own text.
  const Case cases[] = {
      {{"Exports", "Copies", "copy.csv"}, "c"},
      {{"report.pdf"}, "p"},
      {{"Exports", "Linked", "stolen.csv"}, outside},
      {{"link.csv"}, outside},
      {{"Exports", "inner-link.pdf"}, outside},
      {{"Exports", "..", "report.pdf"}, outside},
      {{"..", "outside.csv"}, outside},
      {{"Exports/Copies", "copy.csv"}, outside},
      {{"", "report.pdf"}, outside},
      {{"report.pdf", "x.csv"}, outside},
      {{}, outside},
      {{"Exports", "missing.csv"}, "failed to resolve export file path: No such file or directory"},
  };
  // The same cases run through both ways of opening, which must agree down to the error text, so
  // that a caller cannot tell which one the kernel led to.
  for (const BeneathWalk walk : {BeneathWalk::kernel_or_walk, BeneathWalk::walk}) {
    for (const Case& c : cases) {
      std::string where = "[" + std::to_string(static_cast<int>(walk)) + "]";
      for (const auto& name : c.names) where += "/" + name;
      auto fd = open_beneath(folder, c.names, walk);
      if (c.contents_or_error.size() == 1) {
        ASSERT_TRUE(fd.ok()) << where << ": " << fd.error();
        // Filled with zeros, so that after a read of one byte the buffer is a terminated string
        // and can be compared as one.
        char buffer[8] = {};
        EXPECT_EQ(::read(*fd, buffer, sizeof buffer), 1) << where;
        EXPECT_EQ(std::string(buffer), c.contents_or_error) << where;
        ::close(*fd);
      } else {
        ASSERT_FALSE(fd.ok()) << where;
        EXPECT_EQ(fd.error(), c.contents_or_error) << where;
      }
    }
  }
  ::close(folder);
}

TEST(ExportFilePublishing, ACopyFromADescriptorIsWholeOrNothing) {
  ScratchFolder scratch;
  // Larger than one read: every chunk arrives, in order.
  std::string bytes;
  // Counting numbers make the text differ from place to place, so a lost, repeated or swapped
  // chunk cannot go unnoticed. The loop ends at the first length of at least 3 * 1048576 + 7
  // bytes, so the size is not tied to a round chunk.
  for (std::size_t i = 0; bytes.size() < (3u << 20) + 7; ++i) bytes += std::to_string(i) + ",";
  write_file(scratch.path() / "source.csv", bytes);
  const fs::path folder = scratch.path() / "Copies";
  fs::create_directories(folder);
  const int fd = ::open((scratch.path() / "source.csv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // This overload takes a descriptor in place of the contents. The descriptor stays the caller's,
  // who closes it after the copy.
  auto copied = create_unique_export_file(folder, "source", "csv", fd);
  ::close(fd);
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(copied->filename(), "source.csv");
  EXPECT_EQ(read_file(*copied), bytes);

  // A source that cannot be read (a folder) fails with the system's text and names nothing.
  const int folder_fd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Opening a folder for reading works; it is the read during the copy that fails, after the copy
  // has been asked for.
  ASSERT_GE(folder_fd, 0);
  auto failed = create_unique_export_file(folder, "source", "csv", folder_fd);
  ::close(folder_fd);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Is a directory");
  // The earlier copy is still the only name: the failed one left neither a "source-1.csv" nor a
  // temporary file.
  EXPECT_EQ(names_in(folder), std::set<std::string>{"source.csv"});
  // The stem would climb out of the folder, so the name rules apply to this overload as well.
  auto bad_name = create_unique_export_file(folder, "../up", "csv", 0);
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error(), "invalid export file name");
}

}  // namespace
}  // namespace veldcrawl::commands::export_files
