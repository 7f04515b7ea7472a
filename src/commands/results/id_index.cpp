#include "commands/results/id_index.hpp"

#include <bit>

namespace veldcrawl::commands::results {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is another text, so it is no canonical id
}

// The 128 bits of a canonical lower-case UUID text (8-4-4-4-12 hexadecimal digits).
std::optional<std::pair<std::uint64_t, std::uint64_t>> uuid_bits(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::uint64_t parts[2] = {0, 0};
  int digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    std::uint64_t& part = parts[digits / 16];
    part = (part << 4) | static_cast<std::uint64_t>(value);
    ++digits;
  }
  return std::pair{parts[0], parts[1]};
}

}  // namespace

IdIndex::IdIndex(std::size_t expected) : slots_(std::bit_ceil(expected * 2 + 16)) {}

std::size_t IdIndex::slot_of(std::uint64_t high, std::uint64_t low) const {
  // Random ids mix well already; the multiply spreads ids that are not random.
  const std::uint64_t mixed = (high ^ (low * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
  return static_cast<std::size_t>(mixed >> 20) & (slots_.size() - 1);
}

void IdIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  size_ = 0;
  for (const Slot& slot : old) {
    if (!slot.used) continue;
    std::size_t at = slot_of(slot.high, slot.low);
    while (slots_[at].used) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
    ++size_;
  }
}

void IdIndex::add(std::string_view id, std::uint32_t number) {
  const auto bits = uuid_bits(id);
  if (!bits) {
    others_.try_emplace(std::string(id), number);
    return;
  }
  if ((size_ + 1) * 2 > slots_.size()) grow();
  std::size_t at = slot_of(bits->first, bits->second);
  while (slots_[at].used) {
    if (slots_[at].high == bits->first && slots_[at].low == bits->second) return;
    at = (at + 1) & (slots_.size() - 1);
  }
  slots_[at] = Slot{bits->first, bits->second, number, true};
  ++size_;
}

std::optional<std::uint32_t> IdIndex::find(std::string_view id) const {
  const auto bits = uuid_bits(id);
  if (!bits) {
    const auto found = others_.find(std::string(id));
    if (found == others_.end()) return std::nullopt;
    return found->second;
  }
  std::size_t at = slot_of(bits->first, bits->second);
  while (slots_[at].used) {
    if (slots_[at].high == bits->first && slots_[at].low == bits->second) return slots_[at].number;
    at = (at + 1) & (slots_.size() - 1);
  }
  return std::nullopt;
}

}  // namespace veldcrawl::commands::results
