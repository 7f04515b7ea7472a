// The ZIP writer and reader: exact stored headers, deflated entries read back by us and by unzip,
// the error of a write before any entry, CRC and size checks, and the 32-bit limits.
#include "formats/zip.hpp"

#include <gtest/gtest.h>

#include "formats/xlsx.hpp"
#include "formats_test_support.hpp"

namespace veldcrawl::formats {
namespace {

using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

// Reads four bytes as little-endian, starting from the highest: 50 4B 03 04 gives 0x04034B50. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the result. There
// is no bounds check, so four bytes must follow the offset.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The two-byte counterpart of u32: 14 00 gives 20.
std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

TEST(ZipCrc, MatchesTheKnownCheckValue) {
  EXPECT_EQ(zip_crc32(""), 0u);
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
  // The second argument is the CRC of the bytes before, so a checksum built in pieces equals the
  // one taken over the whole text.
  EXPECT_EQ(zip_crc32("56789", zip_crc32("1234")), 0xCBF43926u);
}

TEST(ZipStored, WritesFixedHeadersWithPatchedCrcAndSizes) {
  const std::vector<PackagePart> parts{{"a.txt", "hi"}, {"dir/empty", ""}};
  const std::string zip = write_stored_zip(parts).value();
  // Local header of a.txt.
  EXPECT_EQ(u32(zip, 0), 0x04034B50u);
  // From here the fields of the 30-byte local header follow in order: version needed, flags,
  // method, time and date. Flags of 0 mean that no data descriptor follows the data, so the CRC
  // and the sizes have to stand in this header.
  EXPECT_EQ(u16(zip, 4), 20);
  EXPECT_EQ(u16(zip, 6), 0);
  EXPECT_EQ(u16(zip, 8), 0);
  EXPECT_EQ(u16(zip, 10), 0);
  EXPECT_EQ(u16(zip, 12), 0);
  EXPECT_EQ(u32(zip, 14), zip_crc32("hi"));
  // Compressed and uncompressed size are equal because the entry is stored.
  EXPECT_EQ(u32(zip, 18), 2u);
  EXPECT_EQ(u32(zip, 22), 2u);
  EXPECT_EQ(u16(zip, 26), 5);
  EXPECT_EQ(u16(zip, 28), 0);
  // The name starts right after the 30 bytes and the data right after the name, since the extra
  // field has length 0. This entry therefore ends at 30 + 5 + 2 = 37.
  EXPECT_EQ(zip.substr(30, 7), "a.txthi");
  // Second local header at 37, empty part with CRC 0.
  EXPECT_EQ(u32(zip, 37), 0x04034B50u);
  EXPECT_EQ(u32(zip, 37 + 14), 0u);
  // The second entry has a 9-byte name and no data, which puts the central directory at 76.
  const std::size_t directory = 37 + 30 + 9;
  EXPECT_EQ(u32(zip, directory), 0x02014B50u);
  EXPECT_EQ(u16(zip, directory + 4), 20);
  // The central header points back to the local header of a.txt, at the very start.
  EXPECT_EQ(u32(zip, directory + 42), 0u);
  // The end record is 22 bytes long when it has no comment, which the check of its last field
  // confirms.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(u32(zip, end), 0x06054B50u);
  EXPECT_EQ(u16(zip, end + 8), 2);
  EXPECT_EQ(u16(zip, end + 10), 2);
  // Two central headers of 46 bytes plus their names: 106 bytes.
  EXPECT_EQ(u32(zip, end + 12), 2 * 46 + 5 + 9u);
  EXPECT_EQ(u32(zip, end + 16), directory);
  EXPECT_EQ(u16(zip, end + 20), 0);

  ScratchFolder folder;
  EXPECT_TRUE(testing::unzip_tests_ok(folder, zip));
  const ZipReader reader = ZipReader::open(zip).value();
  ASSERT_EQ(reader.entries().size(), 2u);
  EXPECT_EQ(reader.entries()[1].name, "dir/empty");
  EXPECT_EQ(reader.read(0).value(), "hi");
  EXPECT_EQ(reader.read(1).value(), "");
}

TEST(ZipDeflated, StreamsEntriesThatReadBackByteForByte) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "<row r=\"" + std::to_string(i) + "\">text</row>";
  StringSink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.start_entry("xl/worksheets/sheet1.xml").ok());
  // 7,777 does not line up with the row text, so rows are split across writes and must still join
  // seamlessly. substr shortens the last piece by itself.
  for (std::size_t at = 0; at < big.size(); at += 7777)
    ASSERT_TRUE(zip.write(std::string_view(big).substr(at, 7777)).ok());
  ASSERT_TRUE(zip.start_entry("small.xml").ok());
  ASSERT_TRUE(zip.write("<a/>").ok());
  // An entry without a write is valid, and finish closes it as an empty one.
  ASSERT_TRUE(zip.start_entry("nothing").ok());
  ASSERT_TRUE(zip.finish().ok());
  const std::string bytes = sink.take();
  EXPECT_LT(bytes.size(), big.size() / 4);

  const ZipReader reader = ZipReader::open(bytes).value();
  ASSERT_EQ(reader.entries().size(), 3u);
  for (const ZipEntryInfo& info : reader.entries()) {
    EXPECT_EQ(info.method, ZipMethod::deflated);
    // A DOS date packs the year since 1980, the month and the day: 1 << 5 | 1 = 0x21 is 1 January
    // 1980, the earliest valid date.
    EXPECT_EQ(info.dos_date, 0x0021);
    EXPECT_EQ(info.dos_time, 0);
  }
  EXPECT_EQ(reader.read(0).value(), big);
  EXPECT_EQ(reader.read(1).value(), "<a/>");
  EXPECT_EQ(reader.read(2).value(), "");
  ScratchFolder folder;
  EXPECT_TRUE(testing::unzip_tests_ok(folder, bytes));
}

TEST(ZipNames, ANonAsciiNameCarriesTheUtf8FlagAndExtractsUnderItsName) {
  const std::string name = "Приложение 1 — Отсутствует title.xlsx";
  StringSink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.start_entry("plain.txt").ok());
  ASSERT_TRUE(zip.write("a").ok());
  ASSERT_TRUE(zip.start_entry(name).ok());
  ASSERT_TRUE(zip.write("b").ok());
  ASSERT_TRUE(zip.finish().ok());
  const std::string bytes = sink.take();
  const ZipReader reader = ZipReader::open(bytes).value();
  ASSERT_EQ(reader.entries().size(), 2u);
  EXPECT_EQ(reader.entries()[1].name, name);
  // Local header flags, then each central header's flags.
  EXPECT_EQ(u16(bytes, 6), 0);
  // Bit 11 of the flags declares the name as UTF-8. It is set per entry, so plain.txt before it
  // stays at 0.
  EXPECT_EQ(u16(bytes, reader.entries()[1].local_header_offset + 6), 0x0800);
  // Searching for the signature is enough here, because the contents are just "a" and "b" and
  // cannot contain it.
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  EXPECT_EQ(u16(bytes, central + 8), 0);
  // Starts past the first signature, or the same header would be found again.
  const std::size_t second = bytes.find("PK\x01\x02", central + 4);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(u16(bytes, second + 8), 0x0800);
  EXPECT_EQ(u16(bytes, central + 4), 20);
  // The low byte is still 20, the format version. The high byte names the host system and is set
  // for the non-ASCII name, while the ASCII entry leaves it 0.
  EXPECT_EQ(u16(bytes, second + 4), 0x0A14);

  ScratchFolder folder;
  write_file(folder.path() / "a.zip", bytes);
  // Changes into the folder first, since unzip extracts into the current directory.
  ASSERT_EQ(testing::run("cd '" + folder.path().string() + "' && unzip -q a.zip > /dev/null 2>&1"), 0);
  EXPECT_EQ(read_file(folder.path() / name), "b");
}

TEST(ZipWriterErrors, AWriteBeforeAnyEntryFails) {
  StringSink sink;
  ZipWriter zip(sink);
  auto written = zip.write("x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No file has been started");
}

TEST(ZipReaderChecks, AFlippedByteFailsTheCrcCheck) {
  const std::vector<PackagePart> parts{{"a.txt", "hello world"}};
  std::string zip = write_stored_zip(parts).value();
  // Skips the header and the 5-byte name and turns the fourth data byte, an l, into an m. The
  // directory is untouched, so opening still works and the damage shows when the entry is read.
  zip[30 + 5 + 3] ^= 0x01;
  const ZipReader reader = ZipReader::open(zip).value();
  auto read = reader.read(0);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "ZIP entry CRC-32 does not match: a.txt");

  StringSink sink;
  ZipWriter deflating(sink);
  ASSERT_TRUE(deflating.start_entry("d.txt").ok());
  ASSERT_TRUE(deflating.write(std::string(5000, 'z') + "tail").ok());
  ASSERT_TRUE(deflating.finish().ok());
  std::string deflated = sink.take();
  // Flips a bit inside the deflate stream. Whether inflating, the size or the CRC notices it first
  // depends on the stream, so just the failure is checked and not its text.
  deflated[30 + 5 + 2] ^= 0x40;
  EXPECT_FALSE(ZipReader::open(deflated).value().read(0).ok());

  EXPECT_FALSE(ZipReader::open("not a zip at all, just some text").ok());
  std::string truncated = write_stored_zip(parts).value();
  // One missing byte leaves the end record incomplete, and the archive cannot be opened.
  EXPECT_FALSE(ZipReader::open(truncated.substr(0, truncated.size() - 1)).ok());
}

// A sink that keeps no bytes and starts far into the file, to reach the 4 GiB limit cheaply.
class FarSink final : public SeekableSink {
 public:
  explicit FarSink(std::uint64_t start) : position_(start) {}
  // Advances the position without storing anything, so the writer sees a file of any size at no
  // cost.
  Result<void> write(std::string_view bytes) override {
    position_ += bytes.size();
    return base::ok();
  }
  std::uint64_t position() const override { return position_; }
  // Accepts patches of earlier bytes and drops them; the position must not move, as a patch adds
  // nothing to the file.
  Result<void> write_at(std::uint64_t, std::string_view) override { return base::ok(); }

 private:
  std::uint64_t position_;
};

TEST(ZipLimits, FourGibibytesAndMoreThan65535EntriesFail) {
  // The local header with its one-letter name takes 31 of the 40 bytes left, so starting the entry
  // succeeds and the 64 bytes of data then pass the limit.
  FarSink far(0xFFFFFFFFull - 40);
  ZipWriter zip(far);
  ASSERT_TRUE(zip.start_entry("a", kStoredZeroDate).ok());
  auto written = zip.write(std::string(64, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("4 GiB"), std::string::npos);

  FarSink near(0);
  ZipWriter many(near);
  // 65,535 is the most a 16-bit entry count can hold. The repeated name is accepted, and the
  // refusal comes from the next start_entry, not from finish.
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(many.start_entry("e", kStoredZeroDate).ok());
  auto one_more = many.start_entry("e", kStoredZeroDate);
  ASSERT_FALSE(one_more.ok());
  EXPECT_NE(one_more.error().find("65,535"), std::string::npos);

  std::vector<PackagePart> parts(65536, PackagePart{"p", ""});
  EXPECT_FALSE(write_stored_zip(parts).ok());
}

}  // namespace
}  // namespace veldcrawl::formats
