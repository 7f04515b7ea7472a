/*
 * Writes ZIP archives into a seekable sink and reads them back from memory. The writer takes one
 * entry at a time: a local header with blank CRC and sizes goes out first, the bytes follow,
 * stored or deflated, and closing the entry patches the header in place. The offsets, sizes and
 * checksums gathered on the way become the central directory, which only finish writes. The reader
 * goes the other way: it finds the end record, walks the directory into a list of entries, and
 * unpacks an entry on request, checking its size and CRC-32.
 */
#include "formats/zip.hpp"

#include <zlib.h>

#include <limits>

namespace veldcrawl::formats {
namespace {

// Written low byte first, so the signatures begin with the letters PK: 0x04034B50 becomes 50 4B 03
// 04.
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kVersion = 20;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = 65535;
constexpr std::size_t kChunk = 64 * 1024;

// General purpose bit 11: the entry name is UTF-8 (APPNOTE appendix D).
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

constexpr std::uint16_t kNtfsHost = 10 << 8;

std::uint16_t name_flags(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return kUtf8NameFlag;
  }
  return 0;
}

constexpr std::string_view kTooLarge = "ZIP archive too large: sizes and offsets must stay below 4 GiB";
constexpr std::string_view kTooManyEntries = "ZIP archive too large: more than 65,535 entries";

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// There is no range check: the caller must know that both bytes exist. The casts to unsigned char
// keep a byte of 0x80 or more from spreading its sign into the high half.
std::uint16_t get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t get32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(get16(bytes, at)) |
         (static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16);
}

std::string zlib_error(const char* what, const z_stream& stream, int code) {
  std::string text = what;
  text.append(": ");
  text.append(stream.msg != nullptr ? stream.msg : zError(code));
  return text;
}

}  // namespace

// Passing the last result as crc carries the sum on, so write can sum an entry piece by piece.
// zlib takes lengths as uInt, hence the pieces of at most 1 GiB.
std::uint32_t zip_crc32(std::string_view bytes, std::uint32_t crc) {
  uLong value = crc;
  while (!bytes.empty()) {
    const auto size = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), size);
    bytes.remove_prefix(size);
  }
  return static_cast<std::uint32_t>(value);
}

struct ZipWriter::Entry {
  std::string name;
  ZipEntryOptions options;
  std::uint64_t local_offset = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
};

// A raw deflate stream (no zlib header), as ZIP stores it.
struct ZipWriter::Deflater {
  z_stream stream{};
  // True from deflateInit2 to deflateEnd, so the destructor frees the zlib state if the writer
  // goes away in the middle of an entry.
  bool active = false;
  ~Deflater() {
    if (active) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter(SeekableSink& sink) : sink_(sink), deflater_(std::make_unique<Deflater>()) {}

ZipWriter::~ZipWriter() = default;

Result<void> ZipWriter::emit(std::string_view bytes) {
  if (sink_.position() + bytes.size() > kMax32) return fail(std::string(kTooLarge));
  return sink_.write(bytes);
}

Result<void> ZipWriter::start_entry(std::string_view name, const ZipEntryOptions& options) {
  if (finished_) return fail("the ZIP archive is finished");
  if (open_) {
    auto closed = close_entry();
    if (!closed.ok()) return closed;
  }
  if (entries_.size() >= kMaxEntries) return fail(std::string(kTooManyEntries));
  if (name.size() > std::numeric_limits<std::uint16_t>::max()) return fail("ZIP entry name too long");
  Entry entry;
  entry.name = std::string(name);
  entry.options = options;
  // Read after the previous entry is closed, since closing a deflated entry still adds bytes.
  entry.local_offset = sink_.position();
  std::string header;
  header.reserve(kLocalHeaderSize + name.size());
  put32(header, kLocalSignature);
  put16(header, kVersion);
  put16(header, name_flags(name));
  put16(header, static_cast<std::uint16_t>(options.method));
  put16(header, options.dos_time);
  put16(header, options.dos_date);
  put32(header, 0);  // CRC-32 and sizes are patched in when the entry closes
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<std::uint16_t>(name.size()));
  put16(header, 0);
  header.append(name);
  auto written = emit(header);
  if (!written.ok()) return written;
  if (options.method == ZipMethod::deflated) {
    Deflater& d = *deflater_;
    d.stream = z_stream{};
    // Negative window bits ask zlib for a raw stream; the zeroed z_stream above selects its
    // default allocators.
    const int rc = deflateInit2(&d.stream, options.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return fail(zlib_error("deflate", d.stream, rc));
    d.active = true;
  }
  // Listed only once its header is out and its deflater is ready, so a failed start leaves no
  // entry in the directory.
  entries_.push_back(std::move(entry));
  open_ = true;
  return base::ok();
}

Result<void> ZipWriter::write(std::string_view bytes) {
  if (!open_) return fail(std::string(kNoFileStarted));
  Entry& entry = entries_.back();
  // 0xFFFFFFFF itself is refused too, because in a ZIP size field it stands for a Zip64 size held
  // elsewhere.
  if (entry.size + bytes.size() >= kMax32) return fail(std::string(kTooLarge));
  entry.crc = zip_crc32(bytes, entry.crc);
  entry.size += bytes.size();
  if (entry.options.method == ZipMethod::stored) {
    entry.compressed += bytes.size();
    return emit(bytes);
  }
  z_stream& stream = deflater_->stream;
  std::string out(kChunk, '\0');
  while (!bytes.empty()) {
    const auto take = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = take;
    // A full output buffer may mean more is waiting, so deflate is called again until it leaves
    // room; by then all input is taken. If the last round filled the buffer exactly, the next may
    // report Z_BUF_ERROR with nothing produced, which is no failure, so only Z_STREAM_ERROR is
    // treated as one.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&stream, Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return fail(zlib_error("deflate", stream, rc));
      const std::size_t produced = out.size() - stream.avail_out;
      entry.compressed += produced;
      auto written = emit(std::string_view(out.data(), produced));
      if (!written.ok()) return written;
    } while (stream.avail_out == 0);
    bytes.remove_prefix(take);
  }
  return base::ok();
}

Result<void> ZipWriter::close_entry() {
  Entry& entry = entries_.back();
  open_ = false;
  if (entry.options.method == ZipMethod::deflated) {
    z_stream& stream = deflater_->stream;
    std::string out(kChunk, '\0');
    int rc = Z_OK;
    // No input is left, but zlib may still hold packed bytes, so Z_FINISH is repeated until the
    // stream's end comes out. An entry that got no bytes needs this too, as even an empty deflate
    // stream has an end block.
    do {
      stream.next_in = nullptr;
      stream.avail_in = 0;
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&stream, Z_FINISH);
      if (rc == Z_STREAM_ERROR) return fail(zlib_error("deflate", stream, rc));
      const std::size_t produced = out.size() - stream.avail_out;
      entry.compressed += produced;
      auto written = emit(std::string_view(out.data(), produced));
      if (!written.ok()) return written;
    } while (rc != Z_STREAM_END);
    deflateEnd(&stream);
    deflater_->active = false;
  }
  if (entry.compressed >= kMax32 || entry.size >= kMax32) return fail(std::string(kTooLarge));
  std::string patch;
  put32(patch, entry.crc);
  put32(patch, static_cast<std::uint32_t>(entry.compressed));
  put32(patch, static_cast<std::uint32_t>(entry.size));
  // The CRC lies 14 bytes in, after the signature (4) and version, flags, method, time and date (2
  // each); the 12 patched bytes end just before the name length at 26.
  return sink_.write_at(entry.local_offset + 14, patch);
}

Result<void> ZipWriter::finish() {
  if (finished_) return fail("the ZIP archive is finished");
  if (open_) {
    auto closed = close_entry();
    if (!closed.ok()) return closed;
  }
  // Set before the directory is written, so a finish that failed there cannot be tried again.
  finished_ = true;
  const std::uint64_t directory_offset = sink_.position();
  std::string directory;
  for (const Entry& entry : entries_) {
    put32(directory, kCentralSignature);
    // unzip rewrites the names of entries made on MS-DOS (host 0) from its code page even when
    // they are flagged UTF-8, so a flagged entry names the NTFS host (10); its attributes stay 0.
    const std::uint16_t flags = name_flags(entry.name);
    // With the flag set this is 0x0A14: host 10 in the high byte and version 20 in the low one.
    put16(directory, flags != 0 ? static_cast<std::uint16_t>(kNtfsHost | kVersion) : kVersion);
    put16(directory, kVersion);
    put16(directory, flags);
    put16(directory, static_cast<std::uint16_t>(entry.options.method));
    put16(directory, entry.options.dos_time);
    put16(directory, entry.options.dos_date);
    put32(directory, entry.crc);
    put32(directory, static_cast<std::uint32_t>(entry.compressed));
    put32(directory, static_cast<std::uint32_t>(entry.size));
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk number
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, static_cast<std::uint32_t>(entry.local_offset));
    directory.append(entry.name);
  }
  if (directory_offset + directory.size() + kEndRecordSize > kMax32) return fail(std::string(kTooLarge));
  // Taken before the end record joins the same string, as the record must give the directory's
  // length alone.
  const auto central_size = static_cast<std::uint32_t>(directory.size());
  put32(directory, kEndSignature);
  put16(directory, 0);
  put16(directory, 0);
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  put32(directory, central_size);
  put32(directory, static_cast<std::uint32_t>(directory_offset));
  put16(directory, 0);
  return sink_.write(directory);
}

Result<ZipReader> ZipReader::open(std::string_view archive) {
  if (archive.size() < kEndRecordSize) return fail("not a ZIP archive: no end of central directory record");
  // The end record is the last 22 bytes plus a comment of at most 65,535 bytes.
  std::size_t end = std::string_view::npos;
  const std::size_t lowest =
      archive.size() > kEndRecordSize + 65535 ? archive.size() - kEndRecordSize - 65535 : 0;
  // The test looks at the value before the decrement, so the search runs from the last place the
  // record fits down to lowest itself; a 22-byte archive is tried once, at 0.
  for (std::size_t at = archive.size() - kEndRecordSize + 1; at-- > lowest;) {
    // A signature alone is not enough: the comment length must also reach exactly to the end, so a
    // chance match inside the comment is passed over unless its length fits too.
    if (get32(archive, at) == kEndSignature &&
        at + kEndRecordSize + get16(archive, at + 20) == archive.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return fail("not a ZIP archive: no end of central directory record");
  const std::uint16_t count = get16(archive, end + 10);
  const std::uint32_t directory_size = get32(archive, end + 12);
  const std::uint32_t directory_offset = get32(archive, end + 16);
  // An archive split over several disks is refused, and the directory must end at or before the
  // end record; the sum is made in 64 bits so that two large fields cannot wrap round.
  if (get16(archive, end + 4) != 0 || get16(archive, end + 6) != 0 || get16(archive, end + 8) != count ||
      static_cast<std::uint64_t>(directory_offset) + directory_size > end) {
    return fail("ZIP central directory is damaged");
  }
  ZipReader reader;
  reader.archive_ = archive;
  std::size_t at = directory_offset;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > end || get32(archive, at) != kCentralSignature) {
      return fail("ZIP central directory is damaged");
    }
    ZipEntryInfo info;
    const std::uint16_t method = get16(archive, at + 10);
    if (method != 0 && method != 8) return fail("ZIP entry uses an unsupported compression method");
    if ((get16(archive, at + 8) & 0x0001) != 0) return fail("ZIP entry is encrypted");
    info.method = static_cast<ZipMethod>(method);
    info.dos_time = get16(archive, at + 12);
    info.dos_date = get16(archive, at + 14);
    info.crc32 = get32(archive, at + 16);
    info.compressed_size = get32(archive, at + 20);
    info.size = get32(archive, at + 24);
    const std::size_t name_length = get16(archive, at + 28);
    const std::size_t extra_length = get16(archive, at + 30);
    const std::size_t comment_length = get16(archive, at + 32);
    info.local_header_offset = get32(archive, at + 42);
    // The three lengths give the start of the next header. It is tested before the name is copied,
    // so name, extra field and comment all lie before the end record.
    const std::size_t next = at + kCentralHeaderSize + name_length + extra_length + comment_length;
    if (next > end) return fail("ZIP central directory is damaged");
    info.name = std::string(archive.substr(at + kCentralHeaderSize, name_length));
    reader.entries_.push_back(std::move(info));
    at = next;
  }
  return reader;
}

Result<std::string> ZipReader::read(std::size_t index) const {
  if (index >= entries_.size()) return fail("no such ZIP entry");
  const ZipEntryInfo& info = entries_[index];
  const std::size_t at = info.local_header_offset;
  if (at + kLocalHeaderSize > archive_.size() || get32(archive_, at) != kLocalSignature) {
    return fail("ZIP local header is damaged: " + info.name);
  }
  // The local header has its own name and extra lengths, which may differ from the directory's, so
  // the start of the data is worked out from these. With a 5-byte name and no extra field it lies
  // 35 bytes past the header's start.
  const std::size_t data =
      at + kLocalHeaderSize + get16(archive_, at + 26) + static_cast<std::size_t>(get16(archive_, at + 28));
  if (data > archive_.size() || info.compressed_size > archive_.size() - data) {
    return fail("ZIP entry runs past the end of the archive: " + info.name);
  }
  const std::string_view packed = archive_.substr(data, info.compressed_size);
  std::string bytes;
  if (info.method == ZipMethod::stored) {
    bytes = std::string(packed);
  } else {
    z_stream stream{};
    int rc = inflateInit2(&stream, -MAX_WBITS);
    if (rc != Z_OK) return fail(zlib_error("inflate", stream, rc));
    // The output gets exactly the size the directory states, so one inflate call is enough, and a
    // stream that holds more stops for want of room and is refused below.
    bytes.resize(info.size);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(bytes.data());
    stream.avail_out = static_cast<uInt>(bytes.size());
    rc = inflate(&stream, Z_FINISH);
    const std::size_t produced = bytes.size() - stream.avail_out;
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    // Made before inflateEnd, while the stream's own text is at hand. Z_BUF_ERROR, from a stream
    // cut short or too long for the buffer, is left to the size message below.
    std::string message =
        rc == Z_STREAM_END || rc == Z_BUF_ERROR ? std::string() : zlib_error("inflate", stream, rc);
    inflateEnd(&stream);
    if (!message.empty()) return fail(message + ": " + info.name);
    if (!whole || produced != info.size) return fail("ZIP entry size does not match: " + info.name);
  }
  // A stored entry meets its first size check here.
  if (bytes.size() != info.size) return fail("ZIP entry size does not match: " + info.name);
  if (zip_crc32(bytes) != info.crc32) return fail("ZIP entry CRC-32 does not match: " + info.name);
  return bytes;
}

}  // namespace veldcrawl::formats
