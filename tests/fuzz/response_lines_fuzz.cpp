// Fuzz target for the reading of a transfer's response header lines (platform/
// response_header_reader), fed as libcurl's header callback is fed: one whole line at a time with
// its line break, with the status code and the redirect count libcurl knows at that line.
//
// The input's first byte picks the byte bound (its high bit: the client's own, else 16 to 1032
// bytes); the rest is what the server sends, cut into lines after each LF. A line that is the one
// byte 0x01 is no line: there, after a final response's block, libcurl follows a redirect, and
// the next line is the next response's status line. The first line of each response must be a
// status line by RFC 9112 section 4 ("HTTP/" digit "." digit, a space, three digits, then a space
// or the line's end), or libcurl ends the transfer and so does the feeding. Against a direct
// reading of RFC 9112 section 5, block by block:
// - a line whose first byte is CR or LF ends the block; one that starts with a space or a tab is
//   folded into the line before it, and the lines of one field are its first line and its folds;
// - a field is its first line's name before the first colon and the rest of its text, the line
//   breaks, CR and NUL aside as spaces, with each run of white space around folds one space
//   (the obs-fold replaced) and then trimmed; a first line without a colon is no field, nor are
//   its folds, nor a fold with no line before it;
// - an interim (1xx) block keeps nothing, the final block's fields are the reader's at its end,
//   and the lines after it, until a redirect is followed, are trailers that change nothing;
// - once the bytes of the lines fed pass the bound, the line that passes it ends the transfer.
// Each line's reading is checked, the fields at each block's end and at the end of the input, and
// the final fields written back as field lines read back as themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_reference.hpp"
#include "platform/response_header_reader.hpp"

namespace platform = veldcrawl::platform;
using fuzz_reference::check;
using Line = platform::ResponseHeaderReader::Line;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The status code of a status line (RFC 9112 section 4), or -1 when the line is not one.
int status_code(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 12 || !line.starts_with("HTTP/") || !is_digit(line[5]) || line[6] != '.' ||
      !is_digit(line[7]) || line[8] != ' ' || !is_digit(line[9]) || !is_digit(line[10]) ||
      !is_digit(line[11]))
    return -1;
  if (line.size() > 12 && line[12] != ' ') return -1;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

// The text of a line: without its LF and a CR before that, bare CRs and NULs read as spaces
// (RFC 9112 section 2.2, RFC 9110 section 5.5).
std::string text_of(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string text;
  for (const char c : line) text.push_back(c == '\r' || c == '\0' ? ' ' : c);
  return text;
}

// `value` with every obs-fold (OWS CR LF RWS, several in a row taken as one) one space, then
// trimmed of spaces and tabs.
std::string unfolded(std::string_view value) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t end = at;
    bool folded = false;
    while (true) {
      std::size_t next = end;
      while (next < value.size() && is_blank(value[next])) ++next;
      if (next + 2 < value.size() && value[next] == '\r' && value[next + 1] == '\n' &&
          is_blank(value[next + 2])) {
        next += 2;
        while (next < value.size() && is_blank(value[next])) ++next;
        end = next;
        folded = true;
      } else {
        break;
      }
    }
    if (folded) {
      out += ' ';
      at = end;
    } else {
      out += value[at++];
    }
  }
  std::string_view trimmed(out);
  while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

// One block's lines after its status line, read whole: the fields and how each line was read.
struct Block {
  Fields fields;
  std::vector<Line> reads;
};

Block read_block(const std::vector<std::string>& lines) {
  Block block;
  // The lines of each field (or of what is no field), each a first line and its folds.
  std::vector<std::vector<std::string>> groups;
  std::vector<bool> orphan;
  for (const std::string& line : lines) {
    const std::string text = text_of(line);
    if (!text.empty() && is_blank(text.front()) && !groups.empty()) {
      groups.back().push_back(text);
      block.reads.push_back(groups.back().front().find(':') != std::string::npos && !orphan.back()
                                ? Line::continued
                                : Line::dropped);
      continue;
    }
    groups.push_back({text});
    orphan.push_back(!text.empty() && is_blank(text.front()));
    block.reads.push_back(!orphan.back() && text.find(':') != std::string::npos ? Line::field
                                                                                : Line::dropped);
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string& first = groups[i].front();
    const std::size_t colon = first.find(':');
    if (orphan[i] || colon == std::string::npos) continue;
    std::string value = first.substr(colon + 1);
    for (std::size_t k = 1; k < groups[i].size(); ++k) value += "\r\n" + groups[i][k];
    block.fields.emplace_back(first.substr(0, colon), unfolded(value));
  }
  return block;
}

Fields fields_of(const platform::ResponseHeaderReader& reader) {
  Fields fields;
  for (const platform::HttpHeader& header : reader.fields()) fields.emplace_back(header.name, header.value);
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t bound =
      (data[0] & 0x80) != 0 ? platform::kMaxResponseHeaderBytes : 16 + (data[0] & 0x7F) * 8u;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t end = input.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? input.size() : end + 1;
    lines.push_back(input.substr(at, stop - at));
    at = stop;
  }

  platform::ResponseHeaderReader reader(bound);
  enum class Where { status_line, block, after_final } where = Where::status_line;
  std::int64_t status = 0;
  std::int64_t redirects = 0;
  std::size_t fed = 0;
  std::vector<std::string> block;
  std::vector<Line> block_reads;
  Fields final_fields;
  bool ended = false;
  for (const std::string_view line : lines) {
    if (line == "\x01\n" || line == "\x01") {
      if (where == Where::after_final) {
        ++redirects;
        where = Where::status_line;
      }
      continue;
    }
    if (where == Where::status_line) {
      status = status_code(line);
      if (status < 0) break;
    }
    const Line read = reader.read(line, platform::HeaderLineContext{status, redirects});
    fed += line.size();
    if (fed > bound) {
      check(read == Line::too_large && reader.too_large());
      check(reader.read(line, platform::HeaderLineContext{status, redirects}) == Line::too_large);
      return 0;
    }
    check(read != Line::too_large && !reader.too_large());
    switch (where) {
      case Where::status_line:
        check(read == Line::status && reader.fields().empty() && !reader.final_headers());
        where = Where::block;
        block.clear();
        block_reads.clear();
        break;
      case Where::block:
        if (line.front() == '\r' || line.front() == '\n') {
          const Block whole = read_block(block);
          check(block_reads == whole.reads);
          if (status >= 100 && status <= 199) {
            check(read == Line::interim_end && reader.fields().empty() && !reader.final_headers());
            where = Where::status_line;
          } else {
            check(read == Line::final_end && reader.final_headers());
            check(fields_of(reader) == whole.fields);
            final_fields = whole.fields;
            ended = true;
            where = Where::after_final;
          }
          break;
        }
        block.emplace_back(line);
        block_reads.push_back(read);
        break;
      case Where::after_final:
        check(read == Line::trailer && reader.final_headers() && fields_of(reader) == final_fields);
        break;
    }
  }
  if (where == Where::block) {
    const Block whole = read_block(block);
    check(!reader.final_headers() && block_reads == whole.reads && fields_of(reader) == whole.fields);
    ended = false;
  }
  if (!ended) return 0;

  // The final fields, written as a server writes field lines, read back as themselves.
  platform::ResponseHeaderReader again;
  check(again.read("HTTP/1.1 200 OK\r\n", {200, 0}) == Line::status);
  for (const auto& [name, value] : final_fields) {
    check(again.read(name + ": " + value + "\r\n", {200, 0}) == Line::field);
  }
  check(again.read("\r\n", {200, 0}) == Line::final_end);
  check(fields_of(again) == final_fields);
  return 0;
}
