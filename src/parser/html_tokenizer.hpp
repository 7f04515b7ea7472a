// The HTML tokenizer of the WHATWG HTML standard (13.2.5), over the bytes of a UTF-8 page: the one
// reader of markup in front of the HTML5 parser. It yields the tokens the parser's own tokenizer
// yields at the same offsets (start and end tags with their attributes, comments, DOCTYPEs,
// CDATA sections and the character runs between them) and switches its content state (RCDATA,
// RAWTEXT, script data, PLAINTEXT) only where its caller, which follows the tree builder, tells it
// to, as the parser's tree builder tells the parser's tokenizer. Character references are not
// decoded and no node is built; a run of characters is one token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::parser {

enum class HtmlTokenKind : std::uint8_t { start_tag, end_tag, comment, doctype, characters, cdata, end_of_file };

// The content states the tree builder may switch the tokenizer to after a start tag.
enum class HtmlContentState : std::uint8_t { data, rcdata, rawtext, script_data, plaintext };

// Where one attribute of a tag lies in the text.
struct HtmlAttributeSpan {
  std::uint32_t name_start = 0;
  std::uint32_t name_end = 0;
  // The value without its quotes; empty at name_end when the attribute has none.
  std::uint32_t value_start = 0;
  std::uint32_t value_end = 0;
  // One past the attribute's last byte (its closing quote included).
  std::uint32_t end = 0;
};

struct HtmlToken {
  HtmlTokenKind kind = HtmlTokenKind::end_of_file;
  // The token's bytes: from "<" to one past ">" for markup (to the text's end when the text ends
  // inside a comment, a DOCTYPE or a CDATA section), the run itself for characters.
  std::size_t start = 0;
  std::size_t end = 0;
  // Where the parser places the token (the offset its nodes record): `start`, unless markup that
  // yields no token ("</>", or a tag the text ends in) comes right before it, which the parser's
  // tokenizer counts as the token's start.
  std::size_t position = 0;
  // Tags: the name as the tokenizer builds it (ASCII upper case lowered, NUL as U+FFFD).
  std::string_view name{};
  bool self_closing = false;
  // Characters: read in RCDATA, RAWTEXT, script data or PLAINTEXT, where NUL is U+FFFD and (but
  // in RCDATA) no character reference is decoded.
  bool raw_text = false;
  // Tags: every attribute the tokenizer read, a repeated name included.
  std::uint32_t attribute_count = 0;
  // Tags: the spans of the first attributes, at most the tokenizer's attribute limit of them.
  const std::vector<HtmlAttributeSpan>* attributes = nullptr;
  // DOCTYPE: force-quirks, and the name and identifiers as ranges of the text (lowered and
  // NUL-replaced by the reader that needs them; the DOCTYPE tokens of real pages are short).
  bool force_quirks = false;
  bool has_public_identifier = false;
  bool has_system_identifier = false;
  std::string doctype_name{};
  std::string public_identifier{};
  std::string system_identifier{};
  // The token's own text when the reader adds it to the page (an end tag that is not in the
  // text); empty for the tokenizer's tokens, whose text is the range [start, end) of the page.
  std::string_view text{};
};

class HtmlTokenizer {
 public:
  // `max_attribute_spans`: how many attribute spans of a tag are kept (all are counted).
  explicit HtmlTokenizer(std::string_view text, std::size_t max_attribute_spans);

  // The next token; end_of_file once the text is read (and at every call after).
  const HtmlToken& next();

  // Set by the caller before the next token: the content state that follows the start tag just
  // read, and whether the adjusted current node is outside the HTML namespace (where
  // "<![CDATA[" opens a CDATA section).
  void set_content_state(HtmlContentState state) { content_ = state; }
  void set_foreign(bool foreign) { foreign_ = foreign; }
  [[nodiscard]] HtmlContentState content_state() const { return content_; }

  // The tag the text ends in, which yields no token: where its "<" is, whether it is an end tag,
  // and its name as far as it was read.
  struct UnclosedTag {
    std::size_t start = 0;
    bool end_tag = false;
    std::string name;
  };
  [[nodiscard]] const std::optional<UnclosedTag>& unclosed_tag() const { return unclosed_tag_; }

  // The offset the next token starts at.
  [[nodiscard]] std::size_t position() const { return at_; }
  [[nodiscard]] std::string_view text() const { return text_; }

  // A copy of the tokenizer to go back to, its current token included.
  struct Snapshot;
  [[nodiscard]] Snapshot save() const;
  void restore(const Snapshot& snapshot);

 private:
  bool read_markup(std::size_t lt);
  bool read_tag(std::size_t lt, bool end_tag);
  void read_comment(std::size_t lt, std::size_t body);
  void read_bogus_comment(std::size_t lt, std::size_t body);
  void read_doctype(std::size_t lt, std::size_t after_keyword);
  void read_cdata(std::size_t lt);
  // In RCDATA, RAWTEXT and script data: the offset of the "<" of the end tag that closes the
  // element whose start tag was read last, or the text's end.
  [[nodiscard]] std::size_t raw_text_end(std::size_t from) const;
  [[nodiscard]] std::size_t script_data_end(std::size_t from) const;
  // At `lt` (a "<" followed by "/"): true when an appropriate end tag name follows and ends at a
  // character that lets the tokenizer read it as a tag.
  [[nodiscard]] bool appropriate_end_tag_at(std::size_t lt) const;
  void characters(std::size_t start, std::size_t end);
  const HtmlToken& finish();

  std::string_view text_;
  std::size_t at_ = 0;
  // Where markup that yields no token ("</>", a tag the text ends in) began, when no token has
  // been read since: the parser places the next token there.
  std::optional<std::size_t> dropped_;
  std::size_t max_spans_;
  HtmlContentState content_ = HtmlContentState::data;
  bool foreign_ = false;
  HtmlToken token_{};
  std::string name_buffer_;
  std::string last_start_tag_;
  std::vector<HtmlAttributeSpan> spans_;
  std::optional<UnclosedTag> unclosed_tag_;
};

struct HtmlTokenizer::Snapshot {
  HtmlTokenizer tokenizer;
  // The current token's name is the tokenizer's name buffer.
  bool name_in_buffer = false;
};

// True for the white space of the tokenizer: TAB, LF, FF, CR (read as LF) and SPACE.
[[nodiscard]] constexpr bool is_html_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A numeric character reference whose number is past what the parser sums its digits in (a C
// int): the sum wraps to any code point ("<" and NUL among them) or to the parser's own "no
// character", which loses the text after the reference, where the HTML standard reads U+FFFD for
// any number past U+10FFFF (13.2.5.80, the numeric character reference end state). The parser is
// given the same number of digits naming 0x110000 (leading zeros first), which it reads as U+FFFD
// at the same offsets.
struct HtmlWrappingReference {
  // The digits, after "&#" or "&#x".
  std::size_t digits_begin = 0;
  std::size_t digits_end = 0;
  bool hex = false;
};

// The first such reference that begins at or after `from`.
[[nodiscard]] std::optional<HtmlWrappingReference> find_wrapping_reference(std::string_view text, std::size_t from);
// The digits the parser is given in place of the reference's.
[[nodiscard]] std::string wrapping_reference_stand_in(const HtmlWrappingReference& reference);
// Every such reference of `text` given its stand-in.
void replace_wrapping_references(std::string& text);

}  // namespace veldcrawl::parser
