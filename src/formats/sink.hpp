// Where the file formats write their bytes: a plain sink, and a seekable one for the ZIP writer,
// which patches each local header once its entry is closed. StringSink keeps the bytes in memory;
// the export files offer the same interface over an unnamed file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace veldcrawl::formats {

// Takes bytes in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends `bytes`; the first failure is the writer's to pass on.
  virtual Result<void> write(std::string_view bytes) = 0;
};

// A sink that also knows its length and can overwrite bytes it already holds.
class SeekableSink : public ByteSink {
 public:
  // The number of bytes written so far.
  [[nodiscard]] virtual std::uint64_t position() const = 0;
  // Overwrites bytes at `offset`; the range must lie inside what was written.
  virtual Result<void> write_at(std::uint64_t offset, std::string_view bytes) = 0;
};

// The bytes in memory.
class StringSink final : public SeekableSink {
 public:
  Result<void> write(std::string_view bytes) override {
    bytes_.append(bytes);
    return base::ok();
  }
  [[nodiscard]] std::uint64_t position() const override { return bytes_.size(); }
  Result<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset)
      return fail("write outside the written bytes");
    bytes_.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
    return base::ok();
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  [[nodiscard]] std::string take() { return std::exchange(bytes_, std::string()); }

 private:
  std::string bytes_;
};

}  // namespace veldcrawl::formats
