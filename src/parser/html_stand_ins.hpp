// The characters the HTML standard reads as themselves and the HTML5 parser does not: the controls
// but NUL and ASCII white space (U+0001 to U+0008, U+000B, U+000E to U+001F, U+007F to U+009F) and
// the noncharacters (U+FDD0 to U+FDEF, and the last two code points of every plane, U+FFFE and
// U+FFFF to U+10FFFE and U+10FFFF). Preprocessing the input stream makes each a parse error and
// nothing more (HTML 13.2.3.5), as a numeric character reference to one keeps it (13.2.5.80), and
// browsers read them so; the parser's decoder replaces each one it meets in its input by U+FFFD,
// in text, attribute values and names alike.
//
// So the parser is given each such character as a stand-in: a private-use character of planes 15
// and 16 (`HtmlStandIns`), taken from a block of them that the text does not hold, one for each of
// the 126 characters. The tokenizer and the tree builder read a stand-in in every state as the
// standard reads the character it stands for (neither is ASCII, white space or NUL: "anything
// else"), and whoever reads the parser's tree writes the characters back (`give_back`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::parser {

// One character of a text that the parser would replace by U+FFFD.
struct HtmlReplacedCharacter {
  // Its offset and the length of its UTF-8 form in the text.
  std::size_t at = 0;
  std::size_t length = 0;
  char32_t code_point = 0;
};

// Whether the HTML5 parser's decoder replaces the scalar value `code_point` by U+FFFD.
[[nodiscard]] bool replaced_by_parser(char32_t code_point);

// The characters of `text` that the parser would replace, in text order (an ill-formed byte
// sequence is none of them).
[[nodiscard]] std::vector<HtmlReplacedCharacter> find_replaced_by_parser(std::string_view text);

// The length of `text` once the characters the parser replaces are given as stand-ins (4 bytes each).
[[nodiscard]] std::size_t length_with_stand_ins(std::string_view text);

class HtmlStandIns {
 public:
  // How many characters have a stand-in.
  static constexpr std::size_t kCount = 126;

  // The stand-ins of a text: nullopt when it holds none of the characters, or when every block of
  // stand-ins is taken by characters of the text itself (the parser then reads them as U+FFFD).
  [[nodiscard]] static std::optional<HtmlStandIns> for_text(std::string_view text);

  // The stand-in of a character that the parser replaces.
  [[nodiscard]] char32_t stand_in(char32_t code_point) const;
  // Appends `text`, each character that the parser replaces given as its stand-in.
  void give(std::string_view text, std::string& out) const;
  // Whether `text` holds a stand-in.
  [[nodiscard]] bool holds_stand_in(std::string_view text) const;
  // Appends `text`, each stand-in written back as the character it stands for.
  void give_back(std::string_view text, std::string& out) const;

  friend bool operator==(const HtmlStandIns&, const HtmlStandIns&) = default;

 private:
  explicit HtmlStandIns(char32_t first) : first_(first) {}
  // The stand-in of the first character (U+0001); the others follow it in the order above.
  char32_t first_;
};

}  // namespace veldcrawl::parser
