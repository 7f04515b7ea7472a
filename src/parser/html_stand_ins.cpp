#include "parser/html_stand_ins.hpp"

#include <array>
#include <bitset>
#include <cstring>

#include "base/utf8.hpp"

namespace veldcrawl::parser {
namespace {

// The stand-ins are taken from the private-use planes 15 and 16 in blocks of 128 (of which the
// first kCount are used): 1024 blocks, each of 4-byte UTF-8 characters that share their first two
// bytes and all but the last bit of the third.
constexpr char32_t kFirstPrivate = 0xF0000;
constexpr std::size_t kBlock = 128;
constexpr std::size_t kBlocks = 0x20000 / kBlock;

// The position of a character the parser replaces in the order of HtmlStandIns, or -1.
int index_of(char32_t c) {
  if (c >= 0x01 && c <= 0x08) return static_cast<int>(c - 0x01);
  if (c == 0x0B) return 8;
  if (c >= 0x0E && c <= 0x1F) return static_cast<int>(9 + (c - 0x0E));
  if (c >= 0x7F && c <= 0x9F) return static_cast<int>(27 + (c - 0x7F));
  if (c >= 0xFDD0 && c <= 0xFDEF) return static_cast<int>(60 + (c - 0xFDD0));
  if ((c & 0xFFFE) == 0xFFFE && c <= 0x10FFFF) return static_cast<int>(92 + 2 * (c >> 16) + (c & 1));
  return -1;
}

char32_t character_at(std::size_t index) {
  if (index < 8) return static_cast<char32_t>(0x01 + index);
  if (index == 8) return 0x0B;
  if (index < 27) return static_cast<char32_t>(0x0E + (index - 9));
  if (index < 60) return static_cast<char32_t>(0x7F + (index - 27));
  if (index < 92) return static_cast<char32_t>(0xFDD0 + (index - 60));
  const std::size_t plane = (index - 92) / 2;
  return static_cast<char32_t>((plane << 16) | 0xFFFE | ((index - 92) & 1));
}

// Which bytes may begin such a character or a stand-in: the controls (but TAB, LF, FF and CR) and
// DEL; C2 (U+0080 to U+009F); EF (U+FDD0 to U+FDEF, U+FFFE, U+FFFF); F0 to F4 (the last two of
// the other planes, and the private-use planes). No other lead byte, and no continuation byte,
// does: a text is classified byte by byte.
enum class ByteClass : std::uint8_t { plain, control, lead };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (int b = 0x01; b < 0x20; ++b) {
    if (b != '\t' && b != '\n' && b != '\f' && b != '\r') classes[b] = ByteClass::control;
  }
  classes[0x7F] = ByteClass::control;
  classes[0xC2] = ByteClass::lead;
  classes[0xEF] = ByteClass::lead;
  for (int b = 0xF0; b <= 0xF4; ++b) classes[b] = ByteClass::lead;
  return classes;
}();

// Calls `each(at, step)` for every character of `text` that begins with a byte of class lead, and
// `control(at)` for every control byte.
template <typename Lead, typename Control>
void scan(std::string_view text, Lead&& each, Control&& control) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const ByteClass c = kByteClasses[bytes[pos]];
    if (c == ByteClass::plain) {
      ++pos;
    } else if (c == ByteClass::control) {
      control(pos);
      ++pos;
    } else {
      const base::Utf8Step step = base::utf8_decode_at(text, pos);
      if (step.valid) each(pos, step);
      pos += step.length;
    }
  }
}

}  // namespace

bool replaced_by_parser(char32_t code_point) {
  return index_of(code_point) >= 0;
}

std::vector<HtmlReplacedCharacter> find_replaced_by_parser(std::string_view text) {
  std::vector<HtmlReplacedCharacter> out;
  scan(
      text,
      [&](std::size_t at, const base::Utf8Step& step) {
        if (replaced_by_parser(step.code_point)) out.push_back({at, step.length, step.code_point});
      },
      [&](std::size_t at) {
        out.push_back({at, 1, static_cast<unsigned char>(text[at])});
      });
  return out;
}

std::size_t length_with_stand_ins(std::string_view text) {
  std::size_t length = text.size();
  for (const HtmlReplacedCharacter& c : find_replaced_by_parser(text)) length += 4 - c.length;
  return length;
}

std::optional<HtmlStandIns> HtmlStandIns::for_text(std::string_view text) {
  bool replaced = false;
  std::bitset<kBlocks> taken;
  scan(
      text,
      [&](std::size_t, const base::Utf8Step& step) {
        const char32_t c = step.code_point;
        if (c >= kFirstPrivate) {
          // A character of the text that is a stand-in of a block takes that block.
          if ((c - kFirstPrivate) % kBlock < kCount) taken.set((c - kFirstPrivate) / kBlock);
          if (replaced_by_parser(c)) replaced = true;
        } else if (replaced_by_parser(c)) {
          replaced = true;
        }
      },
      [&](std::size_t) { replaced = true; });
  if (!replaced || taken.all()) return std::nullopt;
  std::size_t block = 0;
  while (taken.test(block)) ++block;
  return HtmlStandIns(static_cast<char32_t>(kFirstPrivate + block * kBlock));
}

char32_t HtmlStandIns::stand_in(char32_t code_point) const {
  const int index = index_of(code_point);
  return index < 0 ? code_point : first_ + static_cast<char32_t>(index);
}

void HtmlStandIns::give(std::string_view text, std::string& out) const {
  std::size_t copied = 0;
  for (const HtmlReplacedCharacter& c : find_replaced_by_parser(text)) {
    out.append(text.substr(copied, c.at - copied));
    base::utf8_append(out, stand_in(c.code_point));
    copied = c.at + c.length;
  }
  out.append(text.substr(copied));
}

namespace {

// The first three bytes of the UTF-8 form of a stand-in of the block that begins at `first` (the
// third with its last bit clear: the block's two halves differ there).
std::array<char, 3> block_prefix(char32_t first) {
  std::string bytes;
  base::utf8_append(bytes, first);
  return {bytes[0], bytes[1], static_cast<char>(bytes[2] & ~1)};
}

}  // namespace

bool HtmlStandIns::holds_stand_in(std::string_view text) const {
  const std::array<char, 3> prefix = block_prefix(first_);
  for (std::size_t at = text.find(prefix[0]); at != std::string_view::npos;
       at = text.find(prefix[0], at + 1)) {
    if (at + 4 <= text.size() && text[at + 1] == prefix[1] && (text[at + 2] & ~1) == prefix[2]) {
      const base::Utf8Step step = base::utf8_decode_at(text, at);
      if (step.valid && step.code_point >= first_ && step.code_point < first_ + kCount) return true;
    }
  }
  return false;
}

void HtmlStandIns::give_back(std::string_view text, std::string& out) const {
  const std::array<char, 3> prefix = block_prefix(first_);
  std::size_t copied = 0;
  for (std::size_t at = text.find(prefix[0]); at != std::string_view::npos;
       at = text.find(prefix[0], at + 1)) {
    if (at + 4 > text.size() || text[at + 1] != prefix[1] || (text[at + 2] & ~1) != prefix[2]) continue;
    const base::Utf8Step step = base::utf8_decode_at(text, at);
    if (!step.valid || step.code_point < first_ || step.code_point >= first_ + kCount) continue;
    out.append(text.substr(copied, at - copied));
    base::utf8_append(out, character_at(step.code_point - first_));
    copied = at + step.length;
    at = copied - 1;
  }
  out.append(text.substr(copied));
}

}  // namespace veldcrawl::parser
