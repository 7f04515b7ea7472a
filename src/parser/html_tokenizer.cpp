/*
 * Splits HTML text into tokens that hold offsets into the text, following the tokenizer states of
 * the HTML standard. next() chooses by content_: in data it takes the characters up to the next
 * markup and leaves the markup to read_markup and its readers, and in the raw states it looks for
 * the end tag that closes the element. Each reader fills token_ and moves at_ past what it read,
 * and finish() adds the position. token_, name_buffer_ and spans_ are used again for later tokens,
 * so a token and its views hold only until the following call. The free functions at the end
 * rewrite oversized numeric character references without changing the length of the text.
 */
#include "parser/html_tokenizer.hpp"

#include <algorithm>
#include <cstring>

namespace veldcrawl::parser {
namespace {

// U+FFFD in UTF-8. One NUL byte in a name or DOCTYPE identifier becomes these three bytes, so such
// a string can be longer than its source.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text side is lowered, so `word` must be lower case already. `at` may equal the size of
// the text but not pass it, or the unsigned subtraction would wrap and the loop would read out of
// bounds.
bool ascii_iequals_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Appends a character of a tag or DOCTYPE name as the tokenizer builds the name.
void append_name_char(std::string& name, char c) {
  if (c == '\0') {
    name.append(kReplacement);
  } else {
    name.push_back(lower(c));
  }
}

}  // namespace

HtmlTokenizer::HtmlTokenizer(std::string_view text, std::size_t max_attribute_spans)
    : text_(text), max_spans_(max_attribute_spans) {}

// Makes a character token of [start, end) and moves on to `end`. raw_text is taken from content_
// as it stands, so this has to run before content_ goes back to data.
void HtmlTokenizer::characters(std::size_t start, std::size_t end) {
  token_ = HtmlToken{};
  token_.kind = HtmlTokenKind::characters;
  token_.start = start;
  token_.end = end;
  token_.raw_text = content_ != HtmlContentState::data;
  at_ = end;
}

// Returns the one token_ of this object. A turn of the loop that yields no token has still moved
// at_ forward, so the loop ends; once at_ reaches the end, each further call gives end_of_file
// again.
const HtmlToken& HtmlTokenizer::next() {
  const std::size_t n = text_.size();
  while (at_ < n) {
    const std::size_t from = at_;
    switch (content_) {
      // Nothing closes plaintext, so the rest of the text is a single token.
      case HtmlContentState::plaintext:
        characters(from, n);
        return finish();
      case HtmlContentState::rcdata:
      case HtmlContentState::rawtext:
      case HtmlContentState::script_data: {
        // from < n here, so a result equal to `from` can only mean that the closing end tag stands
        // at `from`. With "x</title>" in a title, the first call returns "x" and the second finds
        // the tag at once.
        const std::size_t end = content_ == HtmlContentState::script_data ? script_data_end(from) : raw_text_end(from);
        if (end > from) {
          characters(from, end);
          return finish();
        }
        // At the closing end tag: it is read as any end tag, and the data state follows it.
        content_ = HtmlContentState::data;
        if (read_tag(from, true)) return finish();
        continue;
      }
      case HtmlContentState::data:
        break;
    }
    // Data: the run of characters up to the next "<" that opens markup.
    std::size_t lt = from;
    for (;;) {
      const void* found = std::memchr(text_.data() + lt, '<', n - lt);
      if (!found) {
        lt = n;
        break;
      }
      lt = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      if (lt + 1 >= n) {
        // "<" at the end of the text is a character.
        lt = n;
        break;
      }
      const char c = text_[lt + 1];
      // Only a letter, "!", "?" or "/" after "<" opens markup. In "1 <2 <b>" the "<" at 2 stays a
      // character and the search goes on to the one at 5, so the run is "1 <2 ".
      if (is_ascii_alpha(c) || c == '!' || c == '?') break;
      // read_markup reads the byte after "</" with no check of its own, so this test for the end
      // of the text must come first.
      if (c == '/') {
        // "</" at the end of the text is two characters.
        if (lt + 2 >= n) {
          lt = n;
          break;
        }
        break;
      }
      ++lt;
    }
    // Characters before the markup go out first. The following call starts at the "<" itself,
    // finds an empty run and reads the markup.
    if (lt > from) {
      characters(from, lt);
      return finish();
    }
    if (read_markup(lt)) return finish();
  }
  token_ = HtmlToken{};
  token_.kind = HtmlTokenKind::end_of_file;
  token_.start = token_.end = n;
  return finish();
}

// Gives the token its position: the start of the first markup dropped since the last token, or
// else its own start. In "</>a" the character token starts at 3 but has position 0. The mark is
// cleared here so that it counts for one token only.
const HtmlToken& HtmlTokenizer::finish() {
  token_.position = dropped_ ? *dropped_ : token_.start;
  dropped_.reset();
  return token_;
}

// Reads the markup at `lt` and returns whether token_ is ready. It returns false for "</>" and for
// a tag that the text cuts short, and at_ has moved in both cases. The caller must have checked
// that a byte follows "<", and another one "</".
bool HtmlTokenizer::read_markup(std::size_t lt) {
  const std::size_t n = text_.size();
  const char c = text_[lt + 1];
  if (is_ascii_alpha(c)) return read_tag(lt, false);
  if (c == '?') {
    read_bogus_comment(lt, lt + 1);
    return true;
  }
  if (c == '/') {
    const char d = text_[lt + 2];
    if (is_ascii_alpha(d)) return read_tag(lt, true);
    if (d == '>') {
      // "</>" is dropped.
      at_ = lt + 3;
      // Only the first drop is kept, so that in "</></>a" the position of "a" is 0 and not 3.
      if (!dropped_) dropped_ = lt;
      return false;
    }
    read_bogus_comment(lt, lt + 2);
    return true;
  }
  // "<!": a comment, a DOCTYPE, a CDATA section in foreign content, or a bogus comment.
  if (n - lt >= 4 && text_[lt + 2] == '-' && text_[lt + 3] == '-') {
    read_comment(lt, lt + 4);
    return true;
  }
  // lt + 2 is at most n here, as the word compare requires. The keyword matches in either case,
  // and 9 is the length of "<!doctype".
  if (ascii_iequals_at(text_, lt + 2, "doctype")) {
    read_doctype(lt, lt + 9);
    return true;
  }
  // Unlike DOCTYPE, "[CDATA[" must match in exact case. compare() cuts its range at the end of the
  // text, so a shorter tail is merely unequal. Outside foreign content the section is read as a
  // bogus comment and ends at the first ">".
  if (foreign_ && text_.compare(lt + 2, 7, "[CDATA[") == 0) {
    read_cdata(lt);
    return true;
  }
  read_bogus_comment(lt, lt + 2);
  return true;
}

// Reads a tag whose name starts with a letter, which the callers have checked. In "<a b=1 c>" the
// span of b has name 3 to 4, value 5 to 6 and end 6; c has name 7 to 8 and an empty value at 8;
// the token ends at 9 with a count of 2. A tag without its ">" yields no token.
bool HtmlTokenizer::read_tag(std::size_t lt, bool end_tag) {
  const std::size_t n = text_.size();
  std::size_t i = lt + (end_tag ? 2 : 1);
  name_buffer_.clear();
  spans_.clear();
  token_ = HtmlToken{};
  token_.kind = end_tag ? HtmlTokenKind::end_tag : HtmlTokenKind::start_tag;
  token_.start = lt;
  // A state that leaves `i` alone has its character read again in the next state; the others step
  // past it.
  enum class State { name, before_attribute, attribute_name, after_attribute_name, before_value, double_quoted,
                     single_quoted, unquoted, after_quoted, self_closing };
  State state = State::name;
  std::uint32_t count = 0;
  HtmlAttributeSpan span;
  const auto begin_attribute = [&](std::size_t at) {
    span = HtmlAttributeSpan{};
    span.name_start = static_cast<std::uint32_t>(at);
    ++count;
  };
  // Closes the attribute being read at `at` (one past its last byte).
  const auto end_attribute = [&](std::size_t at) {
    span.end = static_cast<std::uint32_t>(at);
    // Both offsets are still 0 only when no value was opened, since "<" comes before any attribute
    // and a real value cannot start at 0. The empty value is then placed at the end of the name,
    // for "b" as for "b=>".
    if (span.value_start == 0 && span.value_end == 0) span.value_start = span.value_end = span.name_end;
    // Spans past the limit are left out but still counted, so attribute_count can be larger than
    // the number of spans. Repeated names are neither merged nor removed here.
    if (spans_.size() < max_spans_) spans_.push_back(span);
  };
  const auto emit = [&](std::size_t gt) {
    token_.end = gt + 1;
    token_.attribute_count = count;
    token_.attributes = &spans_;
    token_.name = name_buffer_;
    at_ = gt + 1;
    // Only a start tag sets the name that appropriate_end_tag_at compares with, so an end tag in
    // between does not change which one closes raw text.
    if (!end_tag) last_start_tag_ = name_buffer_;
    return true;
  };
  while (i < n) {
    const char c = text_[i];
    switch (state) {
      case State::name:
        if (is_html_space(c)) {
          state = State::before_attribute;
        } else if (c == '/') {
          state = State::self_closing;
        } else if (c == '>') {
          return emit(i);
        } else {
          append_name_char(name_buffer_, c);
        }
        ++i;
        break;
      case State::before_attribute:
        if (is_html_space(c)) {
          ++i;
        } else if (c == '/') {
          state = State::self_closing;
          ++i;
        } else if (c == '>') {
          return emit(i);
        } else {
          // Any other character starts a name, even "=": in "<a =b>" the attribute is named "=b",
          // because "=" ends a name only from its second character on.
          begin_attribute(i);
          state = State::attribute_name;
          ++i;
        }
        break;
      case State::attribute_name:
        if (is_html_space(c)) {
          span.name_end = static_cast<std::uint32_t>(i);
          state = State::after_attribute_name;
        } else if (c == '/') {
          span.name_end = static_cast<std::uint32_t>(i);
          end_attribute(i);
          state = State::self_closing;
        } else if (c == '=') {
          span.name_end = static_cast<std::uint32_t>(i);
          state = State::before_value;
        } else if (c == '>') {
          span.name_end = static_cast<std::uint32_t>(i);
          end_attribute(i);
          return emit(i);
        }
        ++i;
        break;
      case State::after_attribute_name:
        if (is_html_space(c)) {
          ++i;
        } else if (c == '/') {
          // The attribute ends with its name and not here, which keeps the white space after the
          // name out of its span.
          end_attribute(span.name_end);
          state = State::self_closing;
          ++i;
        } else if (c == '=') {
          state = State::before_value;
          ++i;
        } else if (c == '>') {
          end_attribute(span.name_end);
          return emit(i);
        } else {
          end_attribute(span.name_end);
          begin_attribute(i);
          state = State::attribute_name;
          ++i;
        }
        break;
      case State::before_value:
        if (is_html_space(c)) {
          ++i;
        } else if (c == '"' || c == '\'') {
          state = c == '"' ? State::double_quoted : State::single_quoted;
          span.value_start = static_cast<std::uint32_t>(i + 1);
          ++i;
        } else if (c == '>') {
          // A missing value: the attribute's value is empty.
          end_attribute(i);
          return emit(i);
        } else {
          span.value_start = static_cast<std::uint32_t>(i);
          state = State::unquoted;
          ++i;
        }
        break;
      case State::double_quoted:
      case State::single_quoted: {
        const char quote = state == State::double_quoted ? '"' : '\'';
        // Jumps straight to the matching quote, so a ">" or the other quote inside the value does
        // not end it. Without a closing quote the rest of the text belongs to the value, and the
        // whole tag is dropped.
        const void* found = std::memchr(text_.data() + i, quote, n - i);
        if (!found) {
          i = n;
          break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
        span.value_end = static_cast<std::uint32_t>(i);
        // The span's end takes in the closing quote, while value_end stops before it.
        end_attribute(i + 1);
        state = State::after_quoted;
        ++i;
        break;
      }
      // A "/" is part of an unquoted value: "<a href=x/>" has the value "x/" and is not
      // self-closing.
      case State::unquoted:
        if (is_html_space(c)) {
          span.value_end = static_cast<std::uint32_t>(i);
          end_attribute(i);
          state = State::before_attribute;
        } else if (c == '>') {
          span.value_end = static_cast<std::uint32_t>(i);
          end_attribute(i);
          return emit(i);
        }
        ++i;
        break;
      case State::after_quoted:
        if (is_html_space(c)) {
          state = State::before_attribute;
          ++i;
        } else if (c == '/') {
          state = State::self_closing;
          ++i;
        } else if (c == '>') {
          return emit(i);
        } else {
          // A parse error; the character starts the next attribute.
          state = State::before_attribute;
        }
        break;
      case State::self_closing:
        if (c == '>') {
          // Set only for "/" directly before ">", and on end tags too.
          token_.self_closing = true;
          return emit(i);
        }
        // A parse error; read again before an attribute name.
        state = State::before_attribute;
        break;
    }
  }
  // The text ends inside the tag: the tokenizer drops it.
  at_ = n;
  if (!dropped_) dropped_ = lt;
  // Keeps where the cut tag starts, its kind and the name as far as it was read. at_ is now at the
  // end, so next() goes on to end_of_file, whose position is this tag's start.
  unclosed_tag_ = UnclosedTag{lt, end_tag, name_buffer_};
  return false;
}

// Finds the end of a comment whose text starts at `body`. `continue` reads the same character
// again in the new state, while `break` steps past it. "<!-->" and "<!--->" are whole comments,
// and one that is never closed runs to the end of the text.
void HtmlTokenizer::read_comment(std::size_t lt, std::size_t body) {
  const std::size_t n = text_.size();
  token_ = HtmlToken{};
  token_.kind = HtmlTokenKind::comment;
  token_.start = lt;
  enum class State { start, start_dash, comment, end_dash, end, end_bang };
  State state = State::start;
  std::size_t i = body;
  while (i < n) {
    const char c = text_[i];
    switch (state) {
      case State::start:
        if (c == '-') {
          state = State::start_dash;
        } else if (c == '>') {
          token_.end = at_ = i + 1;
          return;
        } else {
          state = State::comment;
          continue;
        }
        break;
      case State::start_dash:
        if (c == '-') {
          state = State::end;
        } else if (c == '>') {
          token_.end = at_ = i + 1;
          return;
        } else {
          state = State::comment;
          continue;
        }
        break;
      case State::comment: {
        const void* found = std::memchr(text_.data() + i, '-', n - i);
        if (!found) {
          i = n;
          continue;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
        state = State::end_dash;
        break;
      }
      case State::end_dash:
        if (c == '-') {
          state = State::end;
        } else {
          state = State::comment;
          continue;
        }
        break;
      // Two dashes have been read. Further dashes stay in this state, so "--->" closes the comment
      // as "-->" does.
      case State::end:
        if (c == '>') {
          token_.end = at_ = i + 1;
          return;
        }
        if (c == '!') {
          state = State::end_bang;
        } else if (c != '-') {
          state = State::comment;
          continue;
        }
        break;
      // "--!>" closes a comment too. After "--!" a dash counts as the first of a new pair, so
      // "--!-->" also closes it.
      case State::end_bang:
        if (c == '-') {
          state = State::end_dash;
        } else if (c == '>') {
          token_.end = at_ = i + 1;
          return;
        } else {
          state = State::comment;
          continue;
        }
        break;
    }
    ++i;
  }
  token_.end = at_ = n;
}

void HtmlTokenizer::read_bogus_comment(std::size_t lt, std::size_t body) {
  token_ = HtmlToken{};
  token_.kind = HtmlTokenKind::comment;
  token_.start = lt;
  // The search starts at the body itself, so "<!>" is a complete token of three bytes.
  const std::size_t gt = text_.find('>', body);
  token_.end = at_ = gt == std::string_view::npos ? text_.size() : gt + 1;
}

void HtmlTokenizer::read_cdata(std::size_t lt) {
  token_ = HtmlToken{};
  token_.kind = HtmlTokenKind::cdata;
  token_.start = lt;
  // "<![CDATA[" is 9 bytes long, and the search for the close starts after it. A ">" alone does
  // not end the section.
  const std::size_t close = text_.find("]]>", lt + 9);
  token_.end = at_ = close == std::string_view::npos ? text_.size() : close + 3;
}

// Reads the name and the two identifiers of a DOCTYPE into token_ as strings of its own, not as
// offsets. Each has_ flag is set at the opening quote, which tells an empty identifier from a
// missing one.
void HtmlTokenizer::read_doctype(std::size_t lt, std::size_t after_keyword) {
  const std::size_t n = text_.size();
  token_ = HtmlToken{};
  token_.kind = HtmlTokenKind::doctype;
  token_.start = lt;
  enum class State { doctype, before_name, name, after_name, after_public_keyword, before_public, public_double,
                     public_single, after_public, between, after_system_keyword, before_system, system_double,
                     system_single, after_system, bogus };
  State state = State::doctype;
  std::size_t i = after_keyword;
  // Only sets the quirks flag and never clears it, so a flag set earlier lasts through `done(...,
  // false)` in the bogus state.
  const auto done = [&](std::size_t end, bool quirks) {
    if (quirks) token_.force_quirks = true;
    token_.end = at_ = end;
  };
  while (i < n) {
    const char c = text_[i];
    switch (state) {
      case State::doctype:
        // Anything but white space is read again before the name.
        state = State::before_name;
        if (!is_html_space(c)) continue;
        break;
      case State::before_name:
        if (c == '>') return done(i + 1, true);
        if (!is_html_space(c)) {
          append_name_char(token_.doctype_name, c);
          state = State::name;
        }
        break;
      case State::name:
        if (is_html_space(c)) {
          state = State::after_name;
        } else if (c == '>') {
          return done(i + 1, false);
        } else {
          append_name_char(token_.doctype_name, c);
        }
        break;
      case State::after_name:
        if (c == '>') return done(i + 1, false);
        if (is_html_space(c)) break;
        // The keyword is skipped whole, and `continue` then reads the character after it in the
        // new state. Any other word makes the DOCTYPE bogus and forces quirks.
        if (ascii_iequals_at(text_, i, "public")) {
          state = State::after_public_keyword;
          i += 6;
          continue;
        }
        if (ascii_iequals_at(text_, i, "system")) {
          state = State::after_system_keyword;
          i += 6;
          continue;
        }
        token_.force_quirks = true;
        state = State::bogus;
        break;
      case State::after_public_keyword:
      case State::before_public:
        if (is_html_space(c)) {
          state = State::before_public;
        } else if (c == '"' || c == '\'') {
          token_.has_public_identifier = true;
          state = c == '"' ? State::public_double : State::public_single;
        } else if (c == '>') {
          return done(i + 1, true);
        } else {
          token_.force_quirks = true;
          state = State::bogus;
        }
        break;
      case State::public_double:
      case State::public_single:
        if (c == (state == State::public_double ? '"' : '\'')) {
          state = State::after_public;
        } else if (c == '>') {
          // A ">" ends the DOCTYPE even inside a quoted identifier, unlike in an attribute value.
          // What was read of the identifier is kept, and quirks is forced.
          return done(i + 1, true);
        } else {
          token_.public_identifier.append(c == '\0' ? kReplacement : std::string_view(&c, 1));
        }
        break;
      case State::after_public:
      case State::between:
        if (is_html_space(c)) {
          state = State::between;
        } else if (c == '>') {
          return done(i + 1, false);
        } else if (c == '"' || c == '\'') {
          token_.has_system_identifier = true;
          state = c == '"' ? State::system_double : State::system_single;
        } else {
          token_.force_quirks = true;
          state = State::bogus;
        }
        break;
      case State::after_system_keyword:
      case State::before_system:
        if (is_html_space(c)) {
          state = State::before_system;
        } else if (c == '"' || c == '\'') {
          token_.has_system_identifier = true;
          state = c == '"' ? State::system_double : State::system_single;
        } else if (c == '>') {
          return done(i + 1, true);
        } else {
          token_.force_quirks = true;
          state = State::bogus;
        }
        break;
      case State::system_double:
      case State::system_single:
        if (c == (state == State::system_double ? '"' : '\'')) {
          state = State::after_system;
        } else if (c == '>') {
          return done(i + 1, true);
        } else {
          token_.system_identifier.append(c == '\0' ? kReplacement : std::string_view(&c, 1));
        }
        break;
      case State::after_system:
        if (c == '>') return done(i + 1, false);
        // Stray characters after the system identifier make the DOCTYPE bogus without forcing
        // quirks, unlike those in the earlier states.
        if (!is_html_space(c)) state = State::bogus;
        break;
      case State::bogus:
        if (c == '>') return done(i + 1, false);
        break;
    }
    ++i;
  }
  // The text ends inside the DOCTYPE; a bogus DOCTYPE keeps its quirks flag as it is.
  done(n, state != State::bogus);
}

// Whether the "</" at `lt` starts the end tag of the last start tag read. The name must be
// followed by white space, "/" or ">", so after <title> neither "</titles>" nor a "</title" that
// ends the text will do. last_start_tag_ is already lower case, as the compare needs.
bool HtmlTokenizer::appropriate_end_tag_at(std::size_t lt) const {
  const std::size_t n = text_.size();
  const std::size_t name = lt + 2;
  if (last_start_tag_.empty() || n - name <= last_start_tag_.size()) return false;
  if (!ascii_iequals_at(text_, name, last_start_tag_)) return false;
  const char after = text_[name + last_start_tag_.size()];
  return is_html_space(after) || after == '/' || after == '>';
}

// The offset of the closing end tag at or after `from`, or the end of the text. Any other "<" is
// plain text here.
std::size_t HtmlTokenizer::raw_text_end(std::size_t from) const {
  const std::size_t n = text_.size();
  std::size_t i = from;
  for (;;) {
    const void* found = std::memchr(text_.data() + i, '<', n - i);
    if (!found) return n;
    i = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
    if (i + 1 < n && text_[i + 1] == '/' && appropriate_end_tag_at(i)) return i;
    ++i;
  }
}

// Like raw_text_end, but a "<script" inside "<!--" hides the next "</script>". For
// "<!--<script></script>--></script>" the result is 24: the end tag at 12 only leaves the
// double-escaped state, "-->" goes back to data, and the one at 24 closes the element.
std::size_t HtmlTokenizer::script_data_end(std::size_t from) const {
  const std::size_t n = text_.size();
  enum class State { data, less_than, escape_start, escape_start_dash, escaped, escaped_dash, escaped_dash_dash,
                     escaped_less_than, double_escape_start, double_escaped, double_escaped_dash,
                     double_escaped_dash_dash, double_escaped_less_than, double_escape_end };
  State state = State::data;
  // The letters read after "<" or "</" in the escaped states, compared with "script".
  char buffer[7];
  std::size_t buffered = 0;
  const auto buffer_is_script = [&] { return buffered == 6 && std::memcmp(buffer, "script", 6) == 0; };
  const auto buffer_letter = [&](char c) {
    // The buffer has room for one letter more than "script" and the count stops at 8. A longer
    // word such as "scripts" therefore never counts as 6 letters and never writes past the buffer.
    if (buffered < sizeof buffer) buffer[buffered] = lower(c);
    if (buffered <= sizeof buffer) ++buffered;
  };
  std::size_t i = from;
  while (i < n) {
    const char c = text_[i];
    switch (state) {
      case State::data: {
        const void* found = std::memchr(text_.data() + i, '<', n - i);
        if (!found) return n;
        i = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) + 1;
        state = State::less_than;
        continue;
      }
      case State::less_than:
        if (c == '/') {
          if (appropriate_end_tag_at(i - 1)) return i - 1;
          state = State::data;
        } else if (c == '!') {
          state = State::escape_start;
        } else {
          // The character is read again as data, so in "<</script>" the second "<" is still found.
          state = State::data;
          continue;
        }
        break;
      case State::escape_start:
        if (c != '-') {
          state = State::data;
          continue;
        }
        state = State::escape_start_dash;
        break;
      case State::escape_start_dash:
        if (c != '-') {
          state = State::data;
          continue;
        }
        // The dashes of "<!--" count as a closing pair as well, so "<!-->" returns to data at
        // once.
        state = State::escaped_dash_dash;
        break;
      case State::escaped:
        if (c == '-') {
          state = State::escaped_dash;
        } else if (c == '<') {
          state = State::escaped_less_than;
        }
        break;
      case State::escaped_dash:
        state = c == '-' ? State::escaped_dash_dash : c == '<' ? State::escaped_less_than : State::escaped;
        break;
      case State::escaped_dash_dash:
        if (c == '<') {
          state = State::escaped_less_than;
        } else if (c == '>') {
          state = State::data;
        } else if (c != '-') {
          state = State::escaped;
        }
        break;
      case State::escaped_less_than:
        if (c == '/') {
          // In the escaped state the end tag still closes the script; only the double-escaped
          // states ignore it.
          if (appropriate_end_tag_at(i - 1)) return i - 1;
          state = State::escaped;
        } else if (is_ascii_alpha(c)) {
          buffered = 0;
          state = State::double_escape_start;
          // Reads the letter again so that it is the first one to reach the buffer.
          continue;
        } else {
          state = State::escaped;
          continue;
        }
        break;
      case State::double_escape_start:
        if (is_html_space(c) || c == '/' || c == '>') {
          state = buffer_is_script() ? State::double_escaped : State::escaped;
        } else if (is_ascii_alpha(c)) {
          buffer_letter(c);
        } else {
          state = State::escaped;
          continue;
        }
        break;
      case State::double_escaped:
        if (c == '-') {
          state = State::double_escaped_dash;
        } else if (c == '<') {
          state = State::double_escaped_less_than;
        }
        break;
      case State::double_escaped_dash:
        state = c == '-'   ? State::double_escaped_dash_dash
                : c == '<' ? State::double_escaped_less_than
                           : State::double_escaped;
        break;
      case State::double_escaped_dash_dash:
        if (c == '<') {
          state = State::double_escaped_less_than;
        } else if (c == '>') {
          state = State::data;
        } else if (c != '-') {
          state = State::double_escaped;
        }
        break;
      case State::double_escaped_less_than:
        if (c == '/') {
          buffered = 0;
          state = State::double_escape_end;
        } else {
          state = State::double_escaped;
          continue;
        }
        break;
      case State::double_escape_end:
        if (is_html_space(c) || c == '/' || c == '>') {
          state = buffer_is_script() ? State::escaped : State::double_escaped;
        } else if (is_ascii_alpha(c)) {
          buffer_letter(c);
        } else {
          state = State::double_escaped;
          continue;
        }
        break;
    }
    ++i;
  }
  return n;
}

// The copy's name still points into this tokenizer's buffer, and a later tag may change that
// buffer. So whether the name is a view of it is settled here, while the two addresses can still
// be compared.
HtmlTokenizer::Snapshot HtmlTokenizer::save() const {
  return Snapshot{*this, !token_.name.empty() && token_.name.data() == name_buffer_.data()};
}

void HtmlTokenizer::restore(const Snapshot& snapshot) {
  *this = snapshot.tokenizer;
  // The token's views of the copy's buffers are views of this tokenizer's again.
  if (token_.attributes) token_.attributes = &spans_;
  // name_buffer_ was copied along with the token, so it holds the same name as when the snapshot
  // was taken.
  if (snapshot.name_in_buffer) token_.name = name_buffer_;
}

// Finds the first numeric character reference at or after `from` whose number is over 0x7FFFFFFF:
// "&#2147483648" is one and "&#2147483647" is not. Leading zeros do not matter, and no semicolon
// is needed.
std::optional<HtmlWrappingReference> find_wrapping_reference(std::string_view text, std::size_t from) {
  const auto is_digit = [](char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  constexpr std::uint64_t kLargestSum = 0x7FFFFFFF;
  for (std::size_t at = text.find("&#", from); at != std::string_view::npos; at = text.find("&#", at + 1)) {
    HtmlWrappingReference reference;
    std::size_t i = at + 2;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
      reference.hex = true;
      ++i;
    }
    reference.digits_begin = i;
    std::uint64_t sum = 0;
    for (; i < text.size() && is_digit(text[i], reference.hex); ++i) {
      const char c = text[i];
      const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      // The sum stops at one past the limit and stays there, so no number of digits can overflow
      // the 64 bits.
      sum = std::min(sum * (reference.hex ? 16u : 10u) + digit, kLargestSum + 1);
    }
    reference.digits_end = i;
    if (sum > kLargestSum) return reference;
  }
  return std::nullopt;
}

std::string wrapping_reference_stand_in(const HtmlWrappingReference& reference) {
  // A number past the largest sum has more digits than these.
  const std::string_view digits = reference.hex ? "110000" : "1114112";
  // Zeros in front keep the length the same: "2147483648" becomes "0001114112", and hex "80000000"
  // becomes "00110000". Both mean 0x110000, the first number past the last code point, so the
  // reference stays out of range. The subtraction cannot wrap, as such a number has at least 8 hex
  // or 10 decimal digits.
  std::string out(reference.digits_end - reference.digits_begin - digits.size(), '0');
  out.append(digits);
  return out;
}

// Each replacement is as long as the digits it replaces, so digits_end still holds for the next
// search and the offsets of the rest of the text do not move.
void replace_wrapping_references(std::string& text) {
  for (std::optional<HtmlWrappingReference> r = find_wrapping_reference(text, 0); r;
       r = find_wrapping_reference(text, r->digits_end)) {
    text.replace(r->digits_begin, r->digits_end - r->digits_begin, wrapping_reference_stand_in(*r));
  }
}

}  // namespace veldcrawl::parser
