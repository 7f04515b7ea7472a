// ZIP archives (APPNOTE 6.3) without ZIP64: a writer that streams each entry, stored or deflated
// through zlib, into a seekable sink and patches the entry's local header (CRC-32 and sizes) when
// the entry closes, so no data descriptor is needed; and a reader over bytes in memory that checks
// each entry's CRC-32 and sizes. Sizes and offsets of 4 GiB or more, and more than 65,535 entries,
// fail instead of wrapping the 32- and 16-bit fields. Non-ASCII entry names are flagged as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/sink.hpp"

namespace veldcrawl::formats {

enum class ZipMethod : std::uint16_t { stored = 0, deflated = 8 };

// MS-DOS date 1980-01-01 (time 0 is 00:00:00).
inline constexpr std::uint16_t kDosDate1980 = 0x0021;

struct ZipEntryOptions {
  ZipMethod method = ZipMethod::deflated;
  int level = 6;  // deflate level, zlib's default
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = kDosDate1980;
};

// The options of the stored package parts of a workbook: every date and time field 0.
inline constexpr ZipEntryOptions kStoredZeroDate{ZipMethod::stored, 0, 0, 0};

inline constexpr std::string_view kNoFileStarted = "No file has been started";

// Writes one archive into `sink`, which must be empty and outlive the writer. At most one entry
// is open; starting the next one or finishing closes it. After a failure the archive is unusable.
class ZipWriter {
 public:
  explicit ZipWriter(SeekableSink& sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Closes the open entry and starts `name` (UTF-8, "/" separating folders); a name with a
  // non-ASCII byte carries the UTF-8 flag (general purpose bit 11).
  Result<void> start_entry(std::string_view name, const ZipEntryOptions& options = {});
  // Appends to the open entry; "No file has been started" when none is open.
  Result<void> write(std::string_view bytes);
  // Closes the open entry (if any) and writes the central directory and its end record.
  Result<void> finish();

 private:
  struct Entry;
  struct Deflater;
  Result<void> close_entry();
  Result<void> emit(std::string_view bytes);

  SeekableSink& sink_;
  std::vector<Entry> entries_;
  std::unique_ptr<Deflater> deflater_;
  bool open_ = false;
  bool finished_ = false;
};

// One entry as the central directory describes it.
struct ZipEntryInfo {
  std::string name;
  ZipMethod method = ZipMethod::stored;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_header_offset = 0;
};

// Reads an archive held in memory; the bytes must outlive the reader.
class ZipReader {
 public:
  static Result<ZipReader> open(std::string_view archive);

  [[nodiscard]] const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  // The entry's bytes, inflated when deflated, with the CRC-32 and both sizes checked.
  Result<std::string> read(std::size_t index) const;

 private:
  ZipReader() = default;
  std::string_view archive_;
  std::vector<ZipEntryInfo> entries_;
};

// The CRC-32 of ZIP (ISO 3309), continued from `crc` (0 to start).
[[nodiscard]] std::uint32_t zip_crc32(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace veldcrawl::formats
