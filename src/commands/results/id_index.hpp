// Row ids to small numbers, for the passes that meet a scan's page ids again in its issue rows
// (hundreds of thousands of lookups per call). The program's ids are UUID texts: those are kept
// as their 128 bits in one open-addressed table, one memory access per lookup; any other text
// goes to an ordinary map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veldcrawl::commands::results {

class IdIndex {
 public:
  // Room for about `expected` ids without growing.
  explicit IdIndex(std::size_t expected = 0);

  // Adds `id` with `number`; an id added before keeps its first number.
  void add(std::string_view id, std::uint32_t number);
  [[nodiscard]] std::optional<std::uint32_t> find(std::string_view id) const;
  [[nodiscard]] std::size_t size() const { return size_ + others_.size(); }

 private:
  struct Slot {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t number = 0;
    bool used = false;
  };
  void grow();
  [[nodiscard]] std::size_t slot_of(std::uint64_t high, std::uint64_t low) const;

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::unordered_map<std::string, std::uint32_t> others_;
};

}  // namespace veldcrawl::commands::results
