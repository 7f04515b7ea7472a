/*
 * Checks how sitemap documents become lists of addresses. read_sitemap_document works on XML text
 * and read_sitemap_body on a body that may be gzip; both return the entries found so far together
 * with what cut the reading short or broke it. Further tests cover the filter for sitemap
 * addresses, the bounds of a walk over several documents, and the log lines for cut or unreadable
 * ones. The log tests share a fixture that points the app root at a temporary directory, which
 * must happen before the code under test logs anything.
 */
#include "crawler/sitemap.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/app_root.hpp"
#include "crawler/robots.hpp"

namespace veldcrawl::crawler {
namespace {

using Entries = std::vector<std::string>;

// Keeps only the entries, read under the default limits. Tests that care about the cut, the fault
// or the kind of root call read_sitemap_document themselves.
Entries read(std::string_view text) { return read_sitemap_document(text).entries; }

// One row: a document and the entries expected from it, in document order and with duplicates
// kept.
struct SitemapCase {
  const char* name;
  std::string document;
  Entries expected;
};

class SitemapDocumentTest : public ::testing::TestWithParam<SitemapCase> {};

TEST_P(SitemapDocumentTest, GivesTheLocTexts) {
  EXPECT_EQ(read(GetParam().document), GetParam().expected);
}

// Three locs, the first and last of them equal, so a reader that dropped duplicates would give two
// entries. The log tests rely on the count of three as well.
const char* const kUrlset =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
    "  <url><loc>https://example.com/a</loc><lastmod>2024-01-01</lastmod></url>\n"
    "  <url><loc>https://example.com/b</loc><priority>0.5</priority></url>\n"
    "  <url><loc>https://example.com/a</loc></url>\n"
    "</urlset>\n";

INSTANTIATE_TEST_SUITE_P(
    Documents, SitemapDocumentTest,
    ::testing::Values(
        SitemapCase{"urlset_in_order_with_duplicates",
                    kUrlset,
                    {"https://example.com/a", "https://example.com/b", "https://example.com/a"}},
        SitemapCase{"sitemapindex",
                    "<sitemapindex><sitemap><loc>https://e.com/s1.xml</loc></sitemap>"
                    "<sitemap><loc>https://e.com/s2.xml</loc><lastmod>x</lastmod></sitemap></sitemapindex>",
                    {"https://e.com/s1.xml", "https://e.com/s2.xml"}},
        SitemapCase{"trimmed", "<urlset><url><loc>\n      https://e.com/a\n    </loc></url></urlset>", {"https://e.com/a"}},
        SitemapCase{"inner_white_space_collapsed",
                    "<urlset><loc> a \t\n b\xC2\xA0\xC2\xA0"
                    "c </loc></urlset>",
                    {"a b c"}},
        SitemapCase{"amp_decoded", "<urlset><loc>https://e.com/p?a=1&amp;b=2</loc></urlset>", {"https://e.com/p?a=1&b=2"}},
        SitemapCase{"references_do_not_split_the_run",
                    "<urlset><loc>https://e.com/&lt;x&gt;&quot;&apos;&#65;&#x42;</loc></urlset>",
                    {"https://e.com/<x>\"'AB"}},
        SitemapCase{"prefixed_and_upper_case",
                    "<s:urlset xmlns:s=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><s:url><s:loc>https://e.com/1</s:loc>"
                    "</s:url><url><LOC>https://e.com/2</LOC></url></s:urlset>",
                    {"https://e.com/1", "https://e.com/2"}},
        SitemapCase{"image_loc_read",
                    "<urlset xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\"><url>"
                    "<loc>https://e.com/p</loc><image:image><image:loc>https://e.com/i.jpg</image:loc></image:image>"
                    "</url></urlset>",
                    {"https://e.com/p", "https://e.com/i.jpg"}},
        SitemapCase{"blank_and_self_closing_locs_give_nothing",
                    "<urlset><url><loc>  \n </loc></url><url><loc/></url><url><loc />https://e.com/x</url></urlset>",
                    {}},
        SitemapCase{"cdata_never_an_entry",
                    "<urlset><url><loc><![CDATA[https://e.com/cdata]]></loc></url><url><loc>https://e.com/ok</loc></url>"
                    "</urlset>",
                    {"https://e.com/ok"}},
        SitemapCase{"cdata_splits_the_run",
                    "<urlset><loc>https://e.com/a<![CDATA[ignored]]>https://e.com/b</loc></urlset>",
                    {"https://e.com/a", "https://e.com/b"}},
        SitemapCase{"comment_splits_the_run",
                    "<urlset><loc>https://e.com/a<!-- note -->https://e.com/b</loc></urlset>",
                    {"https://e.com/a", "https://e.com/b"}},
        SitemapCase{"child_element_turns_the_flag_off",
                    "<urlset><loc>https://e.com/before<b>inside</b>after</loc></urlset>",
                    {"https://e.com/before"}},
        SitemapCase{"empty_child_changes_nothing",
                    "<urlset><loc>https://e.com/a<br/>https://e.com/b</loc></urlset>",
                    {"https://e.com/a", "https://e.com/b"}},
        SitemapCase{"text_outside_loc_ignored", "<urlset>https://e.com/no<url>x</url></urlset>", {}},
        SitemapCase{"truncated_keeps_entries_before_the_break",
                    "<urlset><url><loc>https://e.com/1</loc></url><url><loc>https://e.com/2</loc></url><url><loc>https://e.c",
                    {"https://e.com/1", "https://e.com/2"}},
        SitemapCase{"truncated_right_after_text",
                    "<urlset><loc>https://e.com/1</loc><loc>https://e.com/2<",
                    {"https://e.com/1"}},
        SitemapCase{"broken_token_after_text",
                    "<urlset><loc>https://e.com/1</loc><loc>https://e.com/2<![C@AT></loc></urlset>",
                    {"https://e.com/1"}},
        SitemapCase{"truncated_inside_a_tag",
                    "<urlset><url><loc>https://e.com/1</loc></url><url><lo",
                    {"https://e.com/1"}},
        SitemapCase{"mismatched_end_tag_stops",
                    "<urlset><url><loc>https://e.com/1</loc></url><url><loc>https://e.com/2</lox></url>"
                    "<url><loc>https://e.com/3</loc></url></urlset>",
                    {"https://e.com/1", "https://e.com/2"}},
        SitemapCase{"undeclared_entity_stops",
                    "<urlset><loc>https://e.com/1</loc><loc>https://e.com/&nbsp;</loc><loc>https://e.com/3</loc></urlset>",
                    {"https://e.com/1"}},
        SitemapCase{"external_entity_not_loaded",
                    "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                    "<urlset><loc>https://e.com/1</loc><loc>&x;</loc><loc>https://e.com/3</loc></urlset>",
                    {"https://e.com/1"}},
        SitemapCase{"declaration_doctype_and_instructions_skipped",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE urlset><?pi data?><urlset>"
                    "<loc>https://e.com/caf\xC3\xA9</loc></urlset>",
                    {"https://e.com/caf\xC3\xA9"}},
        SitemapCase{"html_page", "<!DOCTYPE html><html><head><title>x</title></head><body><p>hi</body></html>", {}},
        SitemapCase{"empty_text", "", {}},
        SitemapCase{"not_xml", "https://e.com/plain-text-sitemap\n", {}}),
    [](const ::testing::TestParamInfo<SitemapCase>& param) { return std::string(param.param.name); });

// Numbers the addresses from 0, so a test can tell from entry i alone whether order and
// completeness held: many_locs(3) gives /0, /1 and /2.
std::string many_locs(std::size_t count) {
  std::string doc = "<urlset>";
  for (std::size_t i = 0; i < count; ++i) doc += "<url><loc>https://e.com/" + std::to_string(i) + "</loc></url>";
  return doc + "</urlset>";
}

// The root decides alone, compared without its namespace prefix and without regard to case. A
// sitemapindex element further down in a urlset does not count, nor does an address that merely
// looks like a sitemap.
TEST(SitemapRoot, OnlyASitemapindexRootNamesSitemaps) {
  struct Case {
    const char* text;
    bool index;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><sitemapindex><sitemap><loc>https://a.test/s.xml</loc></sitemap></sitemapindex>", true},
      {"<sm:SitemapIndex xmlns:sm=\"x\"><sm:sitemap><sm:loc>https://a.test/s</sm:loc></sm:sitemap></sm:SitemapIndex>",
       true},
      // A urlset whose addresses look like sitemaps is still a list of pages.
      {"<urlset><url><loc>https://a.test/sitemap-guide.xml</loc></url></urlset>", false},
      {"<urlset><sitemapindex/></urlset>", false},
      {"<html><body>not a sitemap</body></html>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_sitemap_document(c.text).is_index, c.index) << c.text;
}

TEST(SitemapBounds, LocationLimitCutsTheDocument) {
  // The limits are the number of locations, then the number of bytes. Ten locs under a limit of
  // three keep the first three, and the cut is reported so the caller knows that entries are
  // missing.
  const SitemapDocument cut = read_sitemap_document(many_locs(10), SitemapLimits{3, kMaxSitemapBytes});
  EXPECT_EQ(cut.entries, (Entries{"https://e.com/0", "https://e.com/1", "https://e.com/2"}));
  EXPECT_EQ(cut.cut, SitemapCut::location_limit);

  // Exactly at the limit nothing is lost, so nothing is cut.
  const SitemapDocument full = read_sitemap_document(many_locs(3), SitemapLimits{3, kMaxSitemapBytes});
  EXPECT_EQ(full.entries.size(), 3u);
  EXPECT_EQ(full.cut, SitemapCut::none);
}

// The document has 3807 bytes, so the limit is 1903. The root tag and the first fifty entries take
// 8 + 10 * 37 + 40 * 38 = 1898 bytes, and the five left over hold just the <url> tag of the next
// entry.
TEST(SitemapBounds, SizeLimitReadsOnlyThePrefix) {
  const std::string doc = many_locs(100);
  const std::size_t limit = doc.size() / 2;
  const SitemapDocument cut = read_sitemap_document(doc, SitemapLimits{kMaxSitemapLocations, limit});
  EXPECT_EQ(cut.cut, SitemapCut::size_limit);
  // Without this check an empty list would pass the loop below without comparing anything.
  ASSERT_FALSE(cut.entries.empty());
  EXPECT_LT(cut.entries.size(), 100u);
  // Compares whole addresses, so an entry shortened by the cut would show up as well as one out of
  // order.
  for (std::size_t i = 0; i < cut.entries.size(); ++i) EXPECT_EQ(cut.entries[i], "https://e.com/" + std::to_string(i));

  // The byte limit is inclusive: a document of exactly that size is read to its end and not marked
  // as cut.
  const SitemapDocument whole = read_sitemap_document(doc, SitemapLimits{kMaxSitemapLocations, doc.size()});
  EXPECT_EQ(whole.cut, SitemapCut::none);
  EXPECT_EQ(whole.entries.size(), 100u);
}

TEST(SitemapBounds, LargeDocumentsAreReadAcrossFeedChunks) {
  // One loc whose text crosses many 64 KiB feed boundaries still gives one entry.
  const std::string long_path(300 * 1024, 'a');
  // many_locs(2) brings its own urlset, nested in the outer one, and supplies entries 0 and 1; the
  // long address is therefore entry 2.
  const std::string doc = "<urlset>" + many_locs(2) + "<loc>https://e.com/" + long_path + "</loc></urlset>";
  const Entries entries = read(doc);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2], "https://e.com/" + long_path);
  // Far more entries than one chunk holds, under the default bounds.
  EXPECT_EQ(read(many_locs(20'000)).size(), 20'000u);
}

// Each entity repeats the one before it ten times. a0 has 10 characters, a1 has 100, and a11 would
// have 10 to the power of 12, far more than memory holds. Reading must stop at that reference and
// still return the entry before it.
TEST(SitemapBounds, EntityExpansionBombStopsWithoutBlowingUp) {
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY a0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 12; ++i) {
    doc += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&a" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]><urlset><loc>https://e.com/1</loc><loc>&a11;</loc></urlset>";
  const Entries entries = read(doc);
  // front() on an empty vector is undefined, so the test has to end here if nothing was read.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "https://e.com/1");
  EXPECT_EQ(entries.size(), 1u);
}

// A target needs an http or https scheme and a host. Anything else gives an empty result, which
// the checks read as false. The scheme and host come out in lower case.
TEST(SitemapTarget, OnlyAbsoluteWebAddresses) {
  EXPECT_TRUE(parse_sitemap_target("https://e.com/s.xml"));
  EXPECT_TRUE(parse_sitemap_target("http://e.com/s.xml"));
  EXPECT_EQ(parse_sitemap_target("HTTPS://E.com/s.xml")->href(), "https://e.com/s.xml");
  EXPECT_FALSE(parse_sitemap_target("/s.xml"));
  EXPECT_FALSE(parse_sitemap_target("file:///etc/passwd"));
  EXPECT_FALSE(parse_sitemap_target("ftp://e.com/s.xml"));
  EXPECT_FALSE(parse_sitemap_target("gopher://e.com/"));
  EXPECT_FALSE(parse_sitemap_target(""));
}

// The user name, password and fragment are removed from the target. Only an @ before the host
// marks user information: the one in /@s.xml belongs to the path and stays.
TEST(SitemapTarget, FetchedAndKeptWithoutUserInformation) {
  const auto target = parse_sitemap_target("http://user:pw@e.com/s.xml#part");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->href(), "http://e.com/s.xml");
  EXPECT_EQ(parse_sitemap_target("https://:pw@e.com/@s.xml")->href(), "https://e.com/@s.xml");
  // The Sitemap line of a robots.txt is read the same way.
  const auto robots = parse_robots_txt("Sitemap: https://ann@e.com/map.xml\n");
  ASSERT_EQ(robots.sitemaps.size(), 1u);
  EXPECT_EQ(robots.sitemaps.front().href(), "https://e.com/map.xml");
}

// Gives each test its own app root, so a log starts out empty and holds only what that test
// caused. The test name in the directory path keeps the tests apart.
class SitemapLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("veldcrawl-sitemap-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left behind; old log lines would upset the
    // checks for an empty or missing text.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    base::set_app_root_override(root_);
  }
  void TearDown() override {
    // The override is lifted before the directory goes, so that the app root does not point at a
    // deleted path.
    base::set_app_root_override(std::nullopt);
    std::filesystem::remove_all(root_);
  }
  // Opens the file anew on each call and so sees the lines written since the last one. If no log
  // exists yet the stream yields nothing and the result is an empty string, which
  // OnlyCutDocumentsAreLogged relies on.
  std::string log_text() const {
    std::ifstream in(root_ / "Logs" / "crawl.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path root_;
};

TEST_F(SitemapLogTest, CutDocumentIsLogged) {
  // The 1000 spaces push the loc beyond the limit of 500 bytes, so the cut comes before any entry
  // and the log must say entries=0.
  const std::string doc = "<urlset>" + std::string(1000, ' ') + "<loc>https://e.com/1</loc></urlset>";
  EXPECT_TRUE(parse_sitemap_xml(doc, "https://e.com/big.xml", SitemapLimits{10, 500}).empty());
  EXPECT_NE(log_text().find("sitemap document cut reason=size_limit entries=0 url=https://e.com/big.xml"),
            std::string::npos)
      << log_text();
}

TEST_F(SitemapLogTest, OnlyCutDocumentsAreLogged) {
  EXPECT_EQ(parse_sitemap_xml(kUrlset, "https://e.com/s.xml").size(), 3u);
  // Checked between the two calls, since the second one does write a line.
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(parse_sitemap_xml(kUrlset, "https://e.com/s.xml", SitemapLimits{2, kMaxSitemapBytes}).size(), 2u);
  EXPECT_NE(log_text().find("sitemap document cut reason=location_limit entries=2 url=https://e.com/s.xml"),
            std::string::npos);
}

// Depth may reach 1 and three documents may be read. The index and s1 make two; both requests at
// depth 2 are refused and do not use up the count, so s2 is still admitted as the third. After
// that s3 and s4 are refused whatever their depth.
TEST_F(SitemapLogTest, WalkBoundsDepthAndCount) {
  SitemapWalk walk(1, 3);
  EXPECT_TRUE(walk.admit(0, "https://e.com/index.xml"));
  EXPECT_TRUE(walk.admit(1, "https://e.com/s1.xml"));
  EXPECT_FALSE(walk.admit(2, "https://e.com/deep.xml"));
  EXPECT_FALSE(walk.admit(2, "https://e.com/deeper.xml"));
  EXPECT_TRUE(walk.admit(1, "https://e.com/s2.xml"));
  EXPECT_FALSE(walk.admit(1, "https://e.com/s3.xml"));
  EXPECT_FALSE(walk.admit(0, "https://e.com/s4.xml"));
  EXPECT_EQ(walk.documents_read(), 3u);
  const std::string log = log_text();
  EXPECT_NE(log.find("sitemap walk cut reason=depth_limit depth=2 max_depth=1 url=https://e.com/deep.xml"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("sitemap walk cut reason=document_limit documents=3 url=https://e.com/s3.xml"), std::string::npos);
  EXPECT_EQ(log.find("deeper.xml"), std::string::npos);  // each bound is logged once
  EXPECT_EQ(log.find("s4.xml"), std::string::npos);
}

// --- gzip bodies ----------------------------------------------------------------------------------

// One gzip member of `head`, `filler` spaces and `tail`; the spaces are deflated a piece at a time,
// so a bomb of any size is made without holding it.
std::string gzip_of(std::string_view head, std::size_t filler = 0, std::string_view tail = {}) {
  // The empty braces zero the structure. zlib reads its allocator fields during initialisation,
  // and null there selects the default allocator.
  z_stream stream{};
  // 15 is the largest window, and adding 16 asks for a gzip header and trailer in place of the
  // zlib ones.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  const std::string spaces(64 * 1024, ' ');
  // Feeds one piece and appends all the output it yields. The body runs at least once, so an empty
  // tail with Z_FINISH still gets written out. A completely filled buffer means that more output
  // may be waiting, hence another round; otherwise the loop ends once the input is used up.
  const auto put = [&](std::string_view piece, int flush) {
    // next_in is not const in zlib's default interface, although deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    do {
      char buffer[16384];
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      // avail_out is the room still free, so the difference is the number of bytes written in this
      // round.
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || stream.avail_in > 0);
  };
  put(head, Z_NO_FLUSH);
  // A filler of 1,000,000 goes in as fifteen full blocks of 65,536 spaces and a last one of
  // 16,960. All of them reuse the same 64 KiB buffer.
  for (std::size_t left = filler; left > 0;) {
    const std::size_t piece = std::min(left, spaces.size());
    put(std::string_view(spaces).substr(0, piece), Z_NO_FLUSH);
    left -= piece;
  }
  // Needed even without a tail: Z_FINISH writes out what deflate still holds, then the trailer
  // with checksum and length.
  put(tail, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A std::string rather than a literal, so that rows can put other bytes in front of it with a plus
// sign.
const std::string kTwoLocs =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><urlset><url><loc>https://e.com/1</loc></url>"
    "<url><loc>https://e.com/2</loc></url></urlset>";

// One body with everything its reading should report. Entries and fault are separate because a
// broken body may still have given some entries.
struct BodyCase {
  const char* name;
  std::string body;
  Entries entries;
  SitemapFault fault;
  // True as soon as the body was taken for gzip, even if nothing could be inflated from it.
  bool gzipped;
};

class SitemapBodyTest : public ::testing::TestWithParam<BodyCase> {};

// No content type is passed, so gzip has to be recognised from the bytes. Faults are compared by
// their text, which makes a failure readable. A broken body is not a cut one, so cut stays none in
// every row.
TEST_P(SitemapBodyTest, ReadsPlainAndGzipBodiesAndNamesTheirFaults) {
  const BodyCase& c = GetParam();
  const SitemapDocument document = read_sitemap_body(c.body, std::nullopt);
  EXPECT_EQ(document.entries, c.entries);
  EXPECT_EQ(sitemap_fault_text(document.fault), sitemap_fault_text(c.fault));
  EXPECT_EQ(document.gzipped, c.gzipped);
  EXPECT_EQ(document.cut, SitemapCut::none);
}

// The first deflate block made one of the reserved type: nothing inflates.
std::string corrupted(std::string data) {
  // The gzip header written by gzip_of is ten bytes long, so index 10 is the first deflate byte.
  // The low three bits of 0xff mark a last block of type 3, which the format reserves.
  data[10] = static_cast<char>(0xff);
  return data;
}

// The CRC-32 of the trailer changed: everything inflates, and the check then fails.
std::string bad_check(std::string data) {
  // The trailer is eight bytes, four of CRC-32 and then four of length, so this is the first
  // checksum byte. Flipping one bit is certain to change it.
  data[data.size() - 8] = static_cast<char>(data[data.size() - 8] ^ 0x01);
  return data;
}

std::string utf16le(std::string_view ascii) {
  // Starts with the little-endian byte-order mark. Each character then becomes its own byte
  // followed by a zero, which is right for ASCII only.
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// In the truncated row the million spaces make the compressed data long enough that byte 300 falls
// inside the filler, after the first entry and before the second. A failed check keeps both
// entries but still counts as corrupt. In the two-member row neither half is well-formed alone, so
// the members must be joined before parsing. The UTF-16 row keeps its UTF-8 declaration, and the
// byte-order mark has to prevail over it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SitemapBodyTest,
    ::testing::Values(
        BodyCase{"plain", kTwoLocs, {"https://e.com/1", "https://e.com/2"}, SitemapFault::none, false},
        BodyCase{"gzip", gzip_of(kTwoLocs), {"https://e.com/1", "https://e.com/2"}, SitemapFault::none, true},
        // Members written one after the other are one file.
        BodyCase{"two gzip members",
                 gzip_of("<urlset><loc>https://e.com/1</loc>") + gzip_of("<loc>https://e.com/2</loc></urlset>"),
                 {"https://e.com/1", "https://e.com/2"}, SitemapFault::none, true},
        BodyCase{"corrupt gzip", corrupted(gzip_of(kTwoLocs)), {}, SitemapFault::corrupt_gzip, true},
        BodyCase{"gzip failing its check", bad_check(gzip_of(kTwoLocs)), {"https://e.com/1", "https://e.com/2"},
                 SitemapFault::corrupt_gzip, true},
        // Cut off after its first entry: what inflated before the break is read.
        BodyCase{"truncated gzip",
                 gzip_of("<urlset><loc>https://e.com/1</loc>", 1'000'000, "<loc>https://e.com/2</loc></urlset>")
                     .substr(0, 300),
                 {"https://e.com/1"}, SitemapFault::corrupt_gzip, true},
        BodyCase{"gzip header only", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10), {},
                 SitemapFault::corrupt_gzip, true},
        BodyCase{"gzip of malformed XML", gzip_of("<urlset><loc>https://e.com/1</loc></url>"), {"https://e.com/1"},
                 SitemapFault::malformed_xml, true},
        BodyCase{"malformed XML", "<urlset><loc>https://e.com/1</loc><loc>https://e.c", {"https://e.com/1"},
                 SitemapFault::malformed_xml, false},
        BodyCase{"empty body", "", {}, SitemapFault::malformed_xml, false},
        // Plain documents that merely start oddly are read as XML, never as gzip.
        BodyCase{"byte-order mark", "\xef\xbb\xbf" + kTwoLocs, {"https://e.com/1", "https://e.com/2"},
                 SitemapFault::none, false},
        BodyCase{"UTF-16 with its mark", utf16le(kTwoLocs), {"https://e.com/1", "https://e.com/2"},
                 SitemapFault::none, false},
        BodyCase{"leading blank lines", "\n\n  \t<urlset><loc>https://e.com/1</loc></urlset>", {"https://e.com/1"},
                 SitemapFault::none, false},
        BodyCase{"first byte of the gzip magic alone", "\x1f<urlset><loc>https://e.com/1</loc></urlset>", {},
                 SitemapFault::malformed_xml, false}),
    [](const ::testing::TestParamInfo<BodyCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "UTF-16 with its mark"
      // becomes UTF_16_with_its_mark. The cast is needed because isalnum is undefined for negative
      // char values.
      for (const char c : std::string(info.param.name)) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return name;
    });

TEST(SitemapGzip, InflationStopsAtTheBoundOfAPlainDocument) {
  // 256 MiB of spaces between two entries, in a few hundred KB of gzip data.
  const std::string bomb =
      gzip_of("<urlset><loc>https://e.com/1</loc>", 256u * 1024u * 1024u, "<loc>https://e.com/2</loc></urlset>");
  // Makes sure the body itself is small, so that the cut below comes from the inflated size and
  // not from the size of the input.
  ASSERT_LT(bomb.size(), 2u * 1024u * 1024u);

  const InflatedGzip inflated = inflate_gzip(bomb, kMaxSitemapBytes);
  // Reaching the bound is a cut, not corruption: exactly the permitted number of bytes is
  // returned.
  EXPECT_TRUE(inflated.cut);
  EXPECT_FALSE(inflated.corrupt);
  EXPECT_EQ(inflated.bytes.size(), kMaxSitemapBytes);

  const SitemapDocument document = read_sitemap_body(bomb, "application/x-gzip");
  EXPECT_EQ(document.entries, Entries{"https://e.com/1"});
  EXPECT_EQ(document.cut, SitemapCut::size_limit);
  // The inflated text ends in the middle of the document, yet no malformed XML is reported,
  // because the missing end is the work of the limit.
  EXPECT_EQ(document.fault, SitemapFault::none);

  // The same data under a bound they fit in are read whole.
  const std::string small = gzip_of("<urlset><loc>https://e.com/1</loc>", 4096, "<loc>https://e.com/2</loc></urlset>");
  const SitemapDocument whole = read_sitemap_body(small, std::nullopt, SitemapLimits{kMaxSitemapLocations, 8192});
  EXPECT_EQ(whole.entries, (Entries{"https://e.com/1", "https://e.com/2"}));
  EXPECT_EQ(whole.cut, SitemapCut::none);
  // One byte under what they inflate to is a cut.
  const std::size_t size = inflate_gzip(small, kMaxSitemapBytes).bytes.size();
  const InflatedGzip tight = inflate_gzip(small, size - 1);
  EXPECT_TRUE(tight.cut);
  EXPECT_EQ(tight.bytes.size(), size - 1);
  // The bound is inclusive, as for plain documents: 4165 bytes fit under a limit of 4165, while
  // 4164 gives a cut.
  EXPECT_FALSE(inflate_gzip(small, size).cut);
}

// One failure comes from inflating and one from the XML, so the reasons in the log must differ.
// The second body lacks its closing urlset tag, but the entry read before that is still returned
// and counted in the log line.
TEST_F(SitemapLogTest, UnreadableDocumentsAreLoggedWithTheirFault) {
  const SitemapDocument broken =
      read_logged_sitemap_body(corrupted(gzip_of(kTwoLocs)), std::nullopt, "https://e.com/posts.xml.gz");
  EXPECT_EQ(broken.fault, SitemapFault::corrupt_gzip);
  const SitemapDocument malformed =
      read_logged_sitemap_body("<urlset><loc>https://e.com/1</loc>", "text/xml", "https://e.com/pages.xml");
  EXPECT_EQ(malformed.entries, Entries{"https://e.com/1"});
  const std::string log = log_text();
  EXPECT_NE(log.find("sitemap unreadable reason=corrupt_gzip entries=0 url=https://e.com/posts.xml.gz"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("sitemap unreadable reason=malformed_xml entries=1 url=https://e.com/pages.xml"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace veldcrawl::crawler
