// Host parsing for URLs: domains (with IDNA through ICU's UTS #46 only when a name needs it),
// IPv4 addresses in every number form, IPv6 addresses, and the opaque hosts of non-special schemes.
#include "base/url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstddef>
#include <optional>

#include "base/ascii.hpp"
#include "base/url.hpp"

namespace veldcrawl::base::url_detail {
namespace {

// Turns the host text of a URL into its serialized form and percent-encodes text by a byte table
// built at compile time. append_parsed_host chooses the route: bracketed text goes through
// parse_ipv6 and append_ipv6, an opaque host is checked and escaped, and any other text is
// percent-decoded, lower-cased or mapped by ICU, and checked for forbidden bytes. A domain whose
// last label is a number is then replaced by a dotted IPv4 address. The append functions write at
// the end of the caller's string and keep what stands before it. The one thing created at run time
// and kept between calls is the ICU instance.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    const auto in = [c](std::string_view chars) {
      return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (c < 0x20 || c > 0x7E) bits = 0xFF;  // the C0 control set is inside every other set
    if (in(" \"<>`")) bits |= kFragmentSet;
    if (in(" \"#<>"))
      bits |= kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet | kFormSet;
    if (c == '\'') bits |= kSpecialQuerySet;
    if (in("?`{}")) bits |= kPathSet | kUserinfoSet | kComponentSet | kFormSet;
    if (in("/:;=@[\\]^|")) bits |= kUserinfoSet | kComponentSet | kFormSet;
    // '%' is in these two sets but not in the path, query, fragment or userinfo sets, so existing
    // escapes survive there: "%41" stays "%41" under kPathSet but becomes "%2541" under kFormSet.
    if (in("$%&+,")) bits |= kComponentSet | kFormSet;
    if (in("!'()~")) bits |= kFormSet;
    table[c] = bits;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a byte that is_ascii_hex accepts. Or-ing 0x20 folds upper case to lower, so 'B' (0x42)
// becomes 'b' and gives 11.
unsigned hex_value(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// U+0000, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The forbidden host code points plus C0 controls, '%' and DEL.
bool is_forbidden_domain_byte(unsigned char c) {
  // The domain has been percent-decoded by the time it is tested, so a '%' still in it is a
  // literal one and cannot begin an escape.
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ----- IPv4 ---------------------------------------------------------------------------------------

constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;  // anything above 2^32 fails anyway

// The IPv4 number parser: decimal, "0"-prefixed octal or "0x"-prefixed hex; "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is no number, which is what makes parse_ipv4 refuse "1..2".
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The size test leaves a lone "0" to the decimal case; "010" is octal and gives 8.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping instead of failing keeps an overlong number a valid number, so its host is still
    // judged as IPv4 and then refused by the range checks. The cap times 16 plus 15 fits easily in
    // 64 bits, so the next step cannot overflow.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// True when the last label (ignoring one trailing dot) is all digits or a valid IPv4 number.
bool ends_in_a_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
  // All-digit labels count even when they are no valid number: "08" fails as octal, yet a host
  // ending in it must go to parse_ipv4 and be refused there, not pass as a domain.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts. Every part but the last is one byte from the left, and the last fills
// all the remaining bytes: "127.1" gives 127 << 24 plus 1, which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  if (!host.empty() && host.back() == '.' && host.size() > 1) host.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = host.find('.', begin);
    const std::string_view part =
        host.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    // Tested before the store, so a fifth part never writes past the array.
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  for (std::size_t k = 0; k + 1 < count; ++k) {
    if (numbers[k] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // With count parts the last one has 5 - count bytes to fill: below 256 for four parts, below
  // 2^24 for two, below 2^32 for one.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t k = 0; k + 1 < count; ++k) address += numbers[k] << (8 * (3 - k));
  return static_cast<std::uint32_t>(address);
}

// Digits come out lowest first and are written back in reverse. The do-while makes 0 yield "0",
// and ten places hold any 32-bit value.
void append_decimal(std::string& out, unsigned value) {
  char digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, (address >> shift) & 0xFFu);
    if (shift != 0) out.push_back('.');
  }
}

// ----- IPv6 ---------------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Pieces start at zero, so the gap that "::" leaves needs no filling later.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the first piece after "::", or null while none has been seen. The "::" itself takes
  // up one piece index.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  const auto at = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(input[k]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Eight pieces are already filled and input remains, so storing another would run past the
    // array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps undecided.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < n && is_ascii_hex(input[p])) {
      value = value * 16 + hex_value(input[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a decimal IPv4 tail, so step back and read them
      // again.
      p -= length;
      // The tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= n || !is_ascii_digit(input[p])) return std::nullopt;
        while (p < n && is_ascii_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by something, so "1:" fails, while "1::" goes on to the
      // compression branch.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end, last one first. For "1::2" the 2 sits at index 2
  // with compress 2 and piece 3, so one swap with index 7 gives 1:0:0:0:0:0:0:2. Without "::" all
  // eight pieces must have been given.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8;
  // Starting at 1 leaves a lone zero piece written as "0"; a best_start of 8 matches no index when
  // there is no longer run.
  std::size_t best_length = 1;
  for (std::size_t k = 0; k < 8;) {
    if (address[k] != 0) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < 8 && address[end] == 0) ++end;
    // The strict comparison keeps the earlier of two equally long runs: 1:0:0:2:3:0:0:4 is written
    // as 1::2:3:0:0:4.
    if (end - k > best_length) {
      best_start = k;
      best_length = end - k;
    }
    k = end;
  }
  out.push_back('[');
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == best_start) {
      // Past the first position, the piece before has already written one ':', so one more
      // completes the "::".
      out.append(k == 0 ? "::" : ":");
      k += best_length - 1;
      continue;
    }
    const unsigned piece = address[k];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xFu;
      // Drops leading zeros, but the last digit is always written so that a zero piece gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexLower[digit]);
        started = true;
      }
    }
    if (k != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ----- domains ------------------------------------------------------------------------------------

bool has_punycode_label(std::string_view domain) {
  std::size_t begin = 0;
  while (begin <= domain.size()) {
    // The prefix is matched in either case because the domain has not been lower-cased yet. begin
    // never exceeds the size, so the subtraction cannot wrap, even after a trailing dot.
    if (domain.size() - begin >= 4 && ascii_lower(domain[begin]) == 'x' &&
        ascii_lower(domain[begin + 1]) == 'n' && domain[begin + 2] == '-' && domain[begin + 3] == '-') {
      return true;
    }
    const std::size_t dot = domain.find('.', begin);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return false;
}

// Opened once, on first use, and kept for the life of the process. If opening fails the null is
// kept too, and every name that needs IDNA is then refused.
const UIDNA* uts46() {
  // An opened UTS #46 instance is immutable and safe to share between threads.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps characters such as the sharp s distinct instead of mapping
    // them to "ss": "faß.de" becomes "xn--fa-hia.de".
    const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that UTS #46 raises only for CheckHyphens or VerifyDnsLength, both off for URLs.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII of `domain`, appended to `out`; false on failure.
bool append_idna_to_ascii(std::string& out, std::string_view domain) {
  const UIDNA* idna = uts46();
  // The size limit keeps the doubled capacity below within 32 bits.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return false;
  const std::size_t start = out.size();
  std::int32_t capacity = static_cast<std::int32_t>(domain.size()) * 2 + 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + static_cast<std::size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data() + start, capacity, &info, &status);
    // On overflow ICU reports the length it needs, so the second attempt is made with a buffer of
    // that size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = length + 1;
      continue;
    }
    // Problems with the name itself are reported in info.errors while status still says success,
    // so both have to be tested.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
      out.resize(start);
      return false;
    }
    out.resize(start + static_cast<std::size_t>(length));
    return true;
  }
  out.resize(start);
  return false;
}

}  // namespace

// Copies each stretch of unescaped bytes in one append and breaks it only at a byte to escape: "a
// b" under kPathSet is written as "a", "%20", "b".
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  std::size_t run = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if ((kEncodeTable[c] & set) == 0) continue;
    out.append(text.data() + run, k - run);
    const char escaped[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 0xF]};
    out.append(escaped, 3);
    run = k + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

const char* append_parsed_host(std::string& out, std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return "invalid IPv6 address";
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return "invalid IPv6 address";
    append_ipv6(out, *address);
    return nullptr;
  }

  // An opaque host may be empty and is neither decoded nor lower-cased. '%' is not forbidden here
  // and not in the C0 control set, so its escapes stay as written.
  if (not_special) {
    for (const char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return "invalid domain character";
    }
    append_percent_encoded(out, input, kC0ControlSet);
    return nullptr;
  }

  if (input.empty()) return "empty host";

  // Domain: percent-decode, then "domain to ASCII". Plain ASCII names without "xn--" labels only
  // need lower-casing, which is what UTS #46 would do to them.
  std::string decoded;
  // Views either the input or decoded, which is declared outside the block so that it outlives the
  // view.
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // Tested after decoding, so a name written as "%C3%9F" also takes the IDNA route.
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  const std::size_t start = out.size();
  if (ascii && !has_punycode_label(domain)) {
    for (const char c : domain) out.push_back(ascii_lower(c));
  } else if (!append_idna_to_ascii(out, domain)) {
    return "invalid international domain name";
  }
  // Taken only after the appending is done, since growing out could move its buffer. The view must
  // not be used once out is resized below.
  const std::string_view result = std::string_view(out).substr(start);
  // Mapping can remove every character, as for a name made only of a soft hyphen.
  if (result.empty()) return "invalid international domain name";
  // Checks the decoded and mapped text, so "a%2Fb" is refused for the '/' that its escape stood
  // for.
  for (const char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return "invalid domain character";
  }

  if (ends_in_a_number(result)) {
    const auto address = parse_ipv4(result);
    if (!address) return "invalid IPv4 address";
    out.resize(start);
    append_ipv4(out, *address);
  }
  return nullptr;
}

}  // namespace veldcrawl::base::url_detail
