// The basic URL parser: one pass over the input that writes the serialization directly and notes
// where each component starts, so that no component is built twice.
#include "base/url.hpp"

#include <array>
#include <cstddef>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/url_host.hpp"

namespace veldcrawl::base {

using url_detail::append_parsed_host;
using url_detail::append_percent_encoded;
using url_detail::EncodeSet;

namespace {

// The values index kDefaultPorts, so the enumerators and that table must change together. kOther
// is 0 and marks a scheme as not special; write_scheme treats the other kinds, kFile included, as
// special.
enum SchemeKind : std::uint8_t { kOther = 0, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Same value as Url::kNone: no port.
constexpr std::uint32_t kNoPort = 0xFFFFFFFFu;
// Parsed ports stop at 65535, so a kNoPort entry equals none of them: an unlisted scheme keeps
// whatever port it was given, even 80.
constexpr std::array<std::uint32_t, 7> kDefaultPorts = {kNoPort, 80, 443, 80, 443, 21, kNoPort};

// Compares exact bytes, so the scheme must already be lower-case; run() lowers it before
// write_scheme() passes it here.
std::uint8_t scheme_kind_of(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? kWs : kOther;
    case 3:
      if (scheme == "wss") return kWss;
      if (scheme == "ftp") return kFtp;
      return kOther;
    case 4:
      if (scheme == "http") return kHttp;
      if (scheme == "file") return kFile;
      return kOther;
    case 5:
      return scheme == "https" ? kHttps : kOther;
    default:
      return kOther;
  }
}

// Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z'. The neighbours stay out: '@' becomes 0x60, just
// below 'a', and '[' becomes '{', just above 'z'. Bytes from 0x80 up fail whether char is signed
// or not.
bool is_ascii_alpha(char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
// Gives 0 to 15, or -1 for a character that is no hex digit; callers test for the negative value
// before they combine two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `a` is folded, so `lower` must be given in lower case: "%2E" matches "%2e", but a capital
// in `lower` would never match.
bool iequals_ascii(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (ascii_lower(a[k]) != lower[k]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || iequals_ascii(s, "%2e");
}
// The length picks the possible spellings: 2 for "..", 4 for one escaped dot, 6 for two. Other
// lengths are settled without comparing text.
bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.");
    case 6:
      return iequals_ascii(s, "%2e%2e");
    default:
      return false;
  }
}

// Two code points: an ASCII letter, then ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
  // The '|' form is accepted on input only; parse_path() writes ':' in its place.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// After the two characters the text must end or a separator must follow: "C:", "C|/x" and "C:?q"
// match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// `text` without ASCII tabs and newlines; `storage` holds the copy when one is needed.
std::string_view without_tabs_and_newlines(std::string_view text, std::string& storage) {
  std::size_t k = 0;
  while (k < text.size() && !is_tab_or_newline(text[k])) ++k;
  // The usual case costs no copy. The result then views `text`, otherwise `storage`, so both must
  // outlive it.
  if (k == text.size()) return text;
  storage.reserve(text.size());
  storage.assign(text.data(), k);
  for (; k < text.size(); ++k) {
    if (!is_tab_or_newline(text[k])) storage.push_back(text[k]);
  }
  return storage;
}

// Reported both by the estimate before parsing and by the exact size check once the serialization
// is finished.
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

}  // namespace

// Runs the parser's state machine over one cleaned-up input, writing into `url`.
class UrlParser {
 public:
  // out_ is bound to url.href_, so what is appended lands directly in the result, and out_.size()
  // is at any moment the offset of the next component.
  UrlParser(std::string_view input, const Url* base, Url& url)
      : in_(input), base_(base), url_(url), out_(url.href_) {}

  // Returns nullptr on success or a static message on failure. After a failure `url` is half
  // written and must be dropped, as Url::parse does.
  const char* run();

 private:
  // run() reads an explicit scheme before the state loop; kNoScheme is where the loop starts when
  // there was none. Each successful path ends in kDone, which makes the final corrections.
  enum class State {
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
    kFile,
    kFileSlash,
    kFileHost,
    kDone,
  };

  // The byte at `k`, or -1 past the end.
  [[nodiscard]] int at(std::size_t k) const {
    // The cast keeps bytes from 0x80 up positive, so that 0xFF cannot be mistaken for the -1 that
    // marks the end.
    return k < in_.size() ? static_cast<unsigned char>(in_[k]) : -1;
  }
  // Depends on special_, so write_scheme() must have run before the answer means anything.
  [[nodiscard]] bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  [[nodiscard]] bool base_is_file() const { return base_ != nullptr && base_->scheme_kind_ == kFile; }

  // Must be the first write to out_. scheme_end_ is the offset of the ':', 5 for "https", which is
  // why other methods add 3 to it to get past "://".
  void write_scheme(std::string_view lower_scheme) {
    out_.append(lower_scheme);
    url_.scheme_end_ = static_cast<std::uint32_t>(out_.size());
    out_.push_back(':');
    url_.scheme_kind_ = scheme_kind_of(lower_scheme);
    special_ = url_.scheme_kind_ != kOther;
  }

  // Call it after the authority is complete and before any byte of the path, because it takes the
  // current length as the start of the path.
  void start_path() { url_.path_begin_ = static_cast<std::uint32_t>(out_.size()); }

  // The authority of the base URL: "//" userinfo host port, when the base has a host.
  void copy_base_authority() {
    if (base_->has_host_) {
      const std::uint32_t from = base_->scheme_end_ + 1;
      // Moves the base's offsets to their place in out_. The callers have already written the same
      // scheme as the base's, so this comes out as 0.
      const std::uint32_t shift = static_cast<std::uint32_t>(out_.size()) - from;
      out_.append(base_->href_, from, base_->path_begin_ - from);
      url_.has_host_ = true;
      url_.username_end_ = base_->username_end_ + shift;
      url_.host_begin_ = base_->host_begin_ + shift;
      url_.host_end_ = base_->host_end_ + shift;
      url_.port_ = base_->port_;
    } else {
      // Without a host the offsets all collapse onto the start of the path. Nothing between the
      // base's scheme and path is copied; kDone decides afresh whether the new path needs the "/."
      // guard.
      url_.host_begin_ = url_.host_end_ = url_.username_end_ = static_cast<std::uint32_t>(out_.size());
    }
    start_path();
  }

  void copy_base_path() { out_.append(base_->pathname()); }

  void copy_base_query() {
    // The copy begins at the '?' itself, since query_begin_ points there, and the text goes in
    // unchanged because it was encoded when the base was parsed.
    if (base_->query_begin_ == Url::kNone) return;
    url_.query_begin_ = static_cast<std::uint32_t>(out_.size());
    out_.append(base_->href_, base_->query_begin_, base_->query_end() - base_->query_begin_);
  }

  // "//" host for a file URL (no userinfo, no port).
  void write_file_host(std::string_view serialized_host) {
    out_.append("//");
    url_.has_host_ = true;
    url_.username_end_ = url_.host_begin_ = static_cast<std::uint32_t>(out_.size());
    out_.append(serialized_host);
    url_.host_end_ = static_cast<std::uint32_t>(out_.size());
    start_path();
  }

  [[nodiscard]] bool path_is_empty() const { return out_.size() == url_.path_begin_; }

  // Removes the last path segment, except a file URL's lone normalized drive letter ("/C:").
  void shorten_path() {
    const std::string_view path = std::string_view(out_).substr(url_.path_begin_);
    if (url_.scheme_kind_ == kFile && path.size() == 3 && is_ascii_alpha(path[1]) && path[2] == ':') return;
    // The segment goes together with its '/': "/a/b" becomes "/a", and "/a" becomes empty. An
    // already empty path has no slash and stays empty, so surplus ".." segments are harmless.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) out_.resize(url_.path_begin_ + slash);
  }

  // Expects i_ just past the "//". On success it leaves i_ on the character that ended the
  // authority, or at the end of input, with the path start already noted.
  const char* parse_authority();
  // Expects i_ past the slash that opens the path, since it writes that slash itself. It leaves i_
  // after the '?' or '#' that belongs to the state it returns.
  State parse_path();

  std::string_view in_;
  // The next unread byte. It may stand one past the end once the last component is read, which
  // at() tolerates but substr() would not.
  std::size_t i_ = 0;
  // Null when there is no base; the copy_base methods dereference it without a test, so only
  // states that have established a base may call them.
  const Url* base_;
  Url& url_;
  std::string& out_;
  bool special_ = false;
};

// Splits off userinfo first, then host, then port. "user:p@w@host:8080/x" gives the userinfo
// "user:p@w", the host "host" and the port 8080, and stops at "/x".
const char* UrlParser::parse_authority() {
  // The authority runs to the first '/', '?', '#' (or '\' in special URLs); its last '@' ends the
  // userinfo. Earlier '@'s belong to the userinfo and are percent-encoded there.
  std::size_t end = i_;
  while (end < in_.size()) {
    const char c = in_[end];
    if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
    ++end;
  }
  std::string_view userinfo;
  bool has_userinfo = false;
  const std::size_t at_sign = in_.substr(i_, end - i_).rfind('@');
  if (at_sign != std::string_view::npos) {
    // An '@' with nothing behind it fails for every scheme, although a non-special URL may
    // otherwise have an empty host.
    if (i_ + at_sign + 1 == end) return "empty host";
    userinfo = in_.substr(i_, at_sign);
    has_userinfo = true;
    i_ += at_sign + 1;
  }

  // Host up to a ':' outside brackets, then the port.
  std::size_t host_end = i_;
  // Keeps the colons of an IPv6 address out of the port search: in "[::1]:80" only the colon after
  // ']' ends the host.
  bool inside_brackets = false;
  while (host_end < end) {
    const char c = in_[host_end];
    if (c == ':' && !inside_brackets) break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    ++host_end;
  }
  const std::string_view host_text = in_.substr(i_, host_end - i_);
  const bool has_port_text = host_end < end;
  if (host_text.empty() && (has_port_text || special_)) return "empty host";

  out_.append("//");
  url_.has_host_ = true;
  if (has_userinfo) {
    // The first ':' divides name and password, so "a:b:c" is the name "a" with the password "b:c".
    // With no colon, substr(0, npos) takes the whole text as the name.
    const std::size_t colon = userinfo.find(':');
    const std::string_view username = userinfo.substr(0, colon);
    const std::string_view password =
        colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
    append_percent_encoded(out_, username, url_detail::kUserinfoSet);
    url_.username_end_ = static_cast<std::uint32_t>(out_.size());
    // Empty parts leave no punctuation behind: "user:@host" is written as "user@host", and "@host"
    // as "host". In the latter case username_end_ equals host_begin_, the sign that there is no
    // userinfo.
    if (!password.empty()) {
      out_.push_back(':');
      append_percent_encoded(out_, password, url_detail::kUserinfoSet);
    }
    if (!username.empty() || !password.empty()) out_.push_back('@');
  } else {
    url_.username_end_ = static_cast<std::uint32_t>(out_.size());
  }
  url_.host_begin_ = static_cast<std::uint32_t>(out_.size());
  if (const char* error = append_parsed_host(out_, host_text, !special_)) return error;
  url_.host_end_ = static_cast<std::uint32_t>(out_.size());

  std::uint32_t port = Url::kNone;
  if (has_port_text) {
    std::uint32_t value = 0;
    bool any = false;
    for (std::size_t k = host_end + 1; k < end; ++k) {
      if (!is_ascii_digit(in_[k])) return "invalid port number";
      value = value * 10 + static_cast<std::uint32_t>(in_[k] - '0');
      // Checked after each digit, so the value never gets near overflow however many digits
      // follow. Leading zeros are harmless: "00080" is 80.
      if (value > 65535) return "invalid port number";
      any = true;
    }
    if (any && value != kDefaultPorts[url_.scheme_kind_]) port = value;
  }

  // Nothing else is ever written between host_end_ and path_begin_ when there is a host;
  // set_port() relies on that to find the text it replaces.
  if (port != Url::kNone) {
    out_.push_back(':');
    out_.append(std::to_string(port));
    url_.port_ = port;
  }
  start_path();
  i_ = end;
  return nullptr;
}

// Builds the path in place, so dot segments act on what is already written: "a/./b/../c" grows as
// "/a", "/a/b", back to "/a", then "/a/c".
UrlParser::State UrlParser::parse_path() {
  // One segment per round: the text up to the next separator, percent-encoded with the path set.
  while (true) {
    std::size_t j = i_;
    while (j < in_.size()) {
      const char c = in_[j];
      if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
      ++j;
    }
    const std::string_view segment = in_.substr(i_, j - i_);
    const int c = at(j);
    const bool slash = is_slash(c);
    if (is_double_dot_segment(segment)) {
      shorten_path();
      // A dot segment at the end still names a directory, so "a/b/.." gives "/a/" and not "/a".
      // When a slash follows, the next round writes it.
      if (!slash) out_.push_back('/');
    } else if (is_single_dot_segment(segment)) {
      if (!slash) out_.push_back('/');
    } else {
      const bool first = path_is_empty();
      out_.push_back('/');
      // Only the first segment of a file path can be a drive letter; "C|" and "C:" are both
      // written as "/C:", the form that shorten_path() protects.
      if (url_.scheme_kind_ == kFile && first && is_windows_drive_letter(segment)) {
        out_.push_back(segment[0]);
        out_.push_back(':');
      } else {
        append_percent_encoded(out_, segment, url_detail::kPathSet);
      }
    }
    if (c == -1) return State::kDone;
    i_ = j + 1;
    if (slash) continue;
    return c == '?' ? State::kQuery : State::kFragment;
  }
}

const char* UrlParser::run() {
  // Only a guess to save reallocations; percent-encoding may still make the string grow past it.
  out_.reserve(in_.size() + (base_ != nullptr ? base_->href_.size() : 0) + 8);
  State state = State::kNoScheme;

  // Scheme: an ASCII letter, then letters, digits, '+', '-', '.', then ':'.
  if (!in_.empty() && is_ascii_alpha(in_[0])) {
    std::size_t j = 1;
    while (j < in_.size() && (is_ascii_alpha(in_[j]) || is_ascii_digit(in_[j]) || in_[j] == '+' ||
                              in_[j] == '-' || in_[j] == '.')) {
      ++j;
    }
    // Without the ':' nothing has been consumed, so text such as "page.html" is read again from
    // its start as a relative reference.
    if (j < in_.size() && in_[j] == ':') {
      char small[16];
      // Declared out here because `scheme` may view it and is still compared with the base's
      // scheme further down.
      std::string large;
      std::string_view scheme;
      if (j <= sizeof small) {
        for (std::size_t k = 0; k < j; ++k) small[k] = ascii_lower(in_[k]);
        scheme = std::string_view(small, j);
      } else {
        large.resize(j);
        for (std::size_t k = 0; k < j; ++k) large[k] = ascii_lower(in_[k]);
        scheme = large;
      }
      write_scheme(scheme);
      i_ = j + 1;
      // Must come before the tests of special_, which is true for file URLs too and would send
      // them to the states for web authorities.
      if (url_.scheme_kind_ == kFile) {
        state = State::kFile;
      } else if (special_ && base_ != nullptr && base_->scheme() == scheme) {
        state = State::kSpecialRelativeOrAuthority;
      } else if (special_) {
        state = State::kSpecialAuthoritySlashes;
      } else if (at(i_) == '/') {
        // Takes the first slash only; kPathOrAuthority looks for the second, which decides between
        // a path and a host.
        ++i_;
        state = State::kPathOrAuthority;
      } else {
        state = State::kOpaquePath;
      }
    }
  }

  while (true) {
    switch (state) {
      case State::kNoScheme: {
        const int c = at(i_);
        if (base_ == nullptr) return "relative URL without a base";
        if (base_->opaque_path_) {
          // An opaque path has no segments to resolve against, so only a fragment can be added:
          // "#f" on "mailto:x" gives "mailto:x#f". Empty input is refused as well.
          if (c != '#') return "relative URL with a cannot-be-a-base base";
          write_scheme(base_->scheme());
          url_.host_begin_ = url_.host_end_ = url_.username_end_ = static_cast<std::uint32_t>(out_.size());
          start_path();
          copy_base_path();
          url_.opaque_path_ = true;
          // Comes after the path and before the fragment, the order in which the offsets must lie
          // in href_.
          copy_base_query();
          ++i_;
          state = State::kFragment;
        } else if (base_->scheme_kind_ != kFile) {
          write_scheme(base_->scheme());
          state = State::kRelative;
        } else {
          state = State::kFile;  // which writes the scheme
        }
        break;
      }

      case State::kSpecialRelativeOrAuthority:
        if (at(i_) == '/' && at(i_ + 1) == '/') {
          i_ += 2;
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else {
          state = State::kRelative;
        }
        break;

      case State::kPathOrAuthority:
        if (at(i_) == '/') {
          ++i_;
          state = State::kAuthority;
        } else {
          // A path without a host, as in "web+demo:/x". The slash is already consumed and
          // parse_path() writes it again.
          url_.host_begin_ = url_.host_end_ = url_.username_end_ = static_cast<std::uint32_t>(out_.size());
          start_path();
          state = State::kPath;
        }
        break;

      case State::kRelative: {
        const int c = at(i_);
        if (is_slash(c)) {
          ++i_;
          state = State::kRelativeSlash;
          break;
        }
        copy_base_authority();
        copy_base_path();
        if (c == -1) {
          copy_base_query();
          state = State::kDone;
        } else if (c == '?') {
          ++i_;
          state = State::kQuery;
        } else if (c == '#') {
          copy_base_query();
          ++i_;
          state = State::kFragment;
        } else {
          // Drops the base's last segment, to be replaced by the input's first. i_ stays put,
          // because the character just looked at belongs to that segment.
          shorten_path();
          state = State::kPath;
        }
        break;
      }

      case State::kRelativeSlash: {
        const int c = at(i_);
        if (special_ && (c == '/' || c == '\\')) {
          ++i_;
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          ++i_;
          state = State::kAuthority;
        } else {
          // One slash keeps the base's host and replaces the whole path; two slashes, handled
          // above, bring a new authority.
          copy_base_authority();
          state = State::kPath;
        }
        break;
      }

      case State::kSpecialAuthoritySlashes:
        if (at(i_) == '/' && at(i_ + 1) == '/') i_ += 2;
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        while (at(i_) == '/' || at(i_) == '\\') ++i_;
        state = State::kAuthority;
        break;

      case State::kAuthority:
        if (const char* error = parse_authority()) return error;
        state = State::kPathStart;
        break;

      case State::kPathStart: {
        const int c = at(i_);
        if (special_) {
          if (c == '/' || c == '\\') ++i_;
          state = State::kPath;
        } else if (c == '?') {
          ++i_;
          state = State::kQuery;
        } else if (c == '#') {
          ++i_;
          state = State::kFragment;
        } else if (c != -1) {
          if (c == '/') ++i_;
          state = State::kPath;
        } else {
          state = State::kDone;
        }
        break;
      }

      case State::kPath:
        state = parse_path();
        break;

      case State::kOpaquePath: {
        url_.host_begin_ = url_.host_end_ = url_.username_end_ = static_cast<std::uint32_t>(out_.size());
        start_path();
        // Marks the path as one unit: dots and slashes in it have no meaning, path_segments()
        // returns nothing, and kDone adds no "/.".
        url_.opaque_path_ = true;
        std::size_t j = i_;
        while (j < in_.size() && in_[j] != '?' && in_[j] != '#') ++j;
        append_percent_encoded(out_, in_.substr(i_, j - i_), url_detail::kC0ControlSet);
        const int c = at(j);
        i_ = j + 1;
        state = c == -1 ? State::kDone : (c == '?' ? State::kQuery : State::kFragment);
        break;
      }

      case State::kQuery: {
        // The offset is that of the '?', so "x?" has an empty query, which query() tells apart
        // from none.
        url_.query_begin_ = static_cast<std::uint32_t>(out_.size());
        out_.push_back('?');
        std::size_t j = i_;
        while (j < in_.size() && in_[j] != '#') ++j;
        append_percent_encoded(out_, in_.substr(i_, j - i_),
                               special_ ? url_detail::kSpecialQuerySet : url_detail::kQuerySet);
        i_ = j + 1;
        state = j < in_.size() ? State::kFragment : State::kDone;
        break;
      }

      case State::kFragment:
        url_.fragment_begin_ = static_cast<std::uint32_t>(out_.size());
        out_.push_back('#');
        // The test skips the call for an empty fragment; the '#' is already written, so the
        // fragment is present but empty.
        if (i_ < in_.size()) append_percent_encoded(out_, in_.substr(i_), url_detail::kFragmentSet);
        state = State::kDone;
        break;

      case State::kFile: {
        // Empty only when coming from kNoScheme with a file base; an explicit "file:" was written
        // before the loop.
        if (out_.empty()) write_scheme("file");
        const int c = at(i_);
        if (c == '/' || c == '\\') {
          ++i_;
          state = State::kFileSlash;
        } else if (base_is_file()) {
          copy_base_authority();
          copy_base_path();
          if (c == -1) {
            copy_base_query();
            state = State::kDone;
          } else if (c == '?') {
            ++i_;
            state = State::kQuery;
          } else if (c == '#') {
            copy_base_query();
            ++i_;
            state = State::kFragment;
          } else {
            if (!starts_with_windows_drive_letter(in_.substr(i_))) {
              shorten_path();
            } else {
              out_.resize(url_.path_begin_);
            }
            state = State::kPath;
          }
        } else {
          write_file_host("");
          state = State::kPath;
        }
        break;
      }

      case State::kFileSlash: {
        const int c = at(i_);
        if (c == '/' || c == '\\') {
          ++i_;
          state = State::kFileHost;
        } else {
          if (base_is_file()) {
            write_file_host(base_->host());
            const std::string_view base_path = base_->pathname();
            // The base's first segment, when it is a normalized drive letter ("/C:").
            if (!starts_with_windows_drive_letter(in_.substr(i_)) && base_path.size() >= 3 &&
                is_ascii_alpha(base_path[1]) && base_path[2] == ':' &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              out_.append(base_path.substr(0, 3));
            }
          } else {
            write_file_host("");
          }
          state = State::kPath;
        }
        break;
      }

      case State::kFileHost: {
        std::size_t j = i_;
        while (j < in_.size()) {
          const char c = in_[j];
          if (c == '/' || c == '\\' || c == '?' || c == '#') break;
          ++j;
        }
        const std::string_view buffer = in_.substr(i_, j - i_);
        if (is_windows_drive_letter(buffer)) {
          // "file://C:/x" is the drive letter, not a host.
          write_file_host("");
          // i_ is left on the drive letter, so that parse_path() reads it as the first segment and
          // normalizes it.
          state = State::kPath;
        } else if (buffer.empty()) {
          write_file_host("");
          i_ = j;
          state = State::kPathStart;
        } else {
          out_.append("//");
          url_.has_host_ = true;
          url_.username_end_ = url_.host_begin_ = static_cast<std::uint32_t>(out_.size());
          if (const char* error = append_parsed_host(out_, buffer, false)) return error;
          if (std::string_view(out_).substr(url_.host_begin_) == "localhost") out_.resize(url_.host_begin_);
          url_.host_end_ = static_cast<std::uint32_t>(out_.size());
          start_path();
          i_ = j;
          state = State::kPathStart;
        }
        break;
      }

      case State::kDone: {
        // A hostless path that starts with an empty segment would read back as a host: "/." keeps
        // it a path ("web+demo:/.//not-a-host/").
        if (!url_.has_host_ && !url_.opaque_path_) {
          const std::string_view path = std::string_view(out_).substr(url_.path_begin_);
          if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
            out_.insert(url_.path_begin_, "/.");
            // The start of the path moves behind the inserted "/.", so the guard stands in the
            // href but is not part of the path. Offsets behind it must move by the same 2.
            url_.path_begin_ += 2;
            if (url_.query_begin_ != Url::kNone) url_.query_begin_ += 2;
            if (url_.fragment_begin_ != Url::kNone) url_.fragment_begin_ += 2;
          }
        }
        // The exact check after the estimate in Url::parse: below this size each offset fits 32
        // bits and none can equal kNone.
        if (out_.size() >= Url::kNone) return kTooLong;
        return nullptr;
      }
    }
  }
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Offsets are 32-bit: refuse input that could grow past that (percent-encoding triples a byte).
  const std::uint64_t most =
      std::uint64_t{input.size()} * 3 + (base != nullptr ? base->href_.size() : 0) + 16;
  // The estimate is a worst case, so input of about 1.4 GB is refused even if it would not have
  // grown.
  if (most >= kNone) return fail(kTooLong);
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string storage;
  // `storage` has to live until run() returns, because the parser only views the cleaned text.
  const std::string_view cleaned = without_tabs_and_newlines(input.substr(begin, end - begin), storage);

  Url url;
  UrlParser parser(cleaned, base, url);
  if (const char* error = parser.run()) return fail(error);
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base.ok()) return parsed_base.take_error();
  // The base is needed only during this call; the parser copies what it takes from it into the new
  // href.
  return parse(input, &*parsed_base);
}

std::string_view Url::username() const {
  // Without userinfo username_end_ is this same offset, so the result is empty.
  if (!has_host_) return {};
  return view(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const {
  if (!has_host_ || username_end_ >= host_begin_ || href_[username_end_] != ':') return {};
  return view(username_end_ + 1, host_begin_ - 1);
}

std::optional<std::uint16_t> Url::port() const {
  // An explicitly written default port gives nullopt too, since the parser drops it;
  // default_port() supplies the number.
  if (port_ == kNone) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

// "/a/b/" gives "a", "b" and "", and "/" gives one empty segment. The views point into the URL's
// own text, so they do not survive a change to it.
std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  if (opaque_path_) return segments;
  std::string_view path = pathname();
  if (path.empty()) return segments;
  path.remove_prefix(1);  // the leading '/'
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::optional<std::string_view> Url::query() const {
  if (query_begin_ == kNone) return std::nullopt;
  return view(query_begin_ + 1, query_end());
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == kNone) return std::nullopt;
  return view(fragment_begin_ + 1, static_cast<std::uint32_t>(href_.size()));
}

std::optional<std::uint16_t> Url::default_port() const {
  const std::uint32_t port = kDefaultPorts[scheme_kind_];
  if (port == kNoPort) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

namespace {

// A removed query or fragment could leave spaces at the end of an opaque path, which a new parse
// would trim away; the standard's setters strip them so that the href stays a fixed point.
void strip_trailing_spaces_of_opaque_path(std::string& href, bool opaque, std::uint32_t path_begin) {
  // The caller must already have cut off what followed the path, so that the end of `href` is the
  // end of the path.
  if (!opaque) return;
  std::size_t end = href.size();
  while (end > path_begin && href[end - 1] == ' ') --end;
  href.resize(end);
}

}  // namespace

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (fragment_begin_ != kNone) {
    href_.resize(fragment_begin_);
    fragment_begin_ = kNone;
  }
  if (!fragment) {
    // With a query still there the path is not at the end of the href, and its spaces are not
    // exposed.
    if (query_begin_ == kNone) strip_trailing_spaces_of_opaque_path(href_, opaque_path_, path_begin_);
    return;
  }
  std::string storage;
  const std::string_view text = without_tabs_and_newlines(*fragment, storage);
  fragment_begin_ = static_cast<std::uint32_t>(href_.size());
  href_.push_back('#');
  append_percent_encoded(href_, text, url_detail::kFragmentSet);
}

void Url::set_query(std::optional<std::string_view> query) {
  std::string tail;  // the fragment, moved behind the new query
  // The saved text includes its '#' and is already encoded, so it is appended again below as it
  // stands.
  if (fragment_begin_ != kNone) tail = href_.substr(fragment_begin_);
  // path_end() is read before the two offsets are reset, while they still describe the old text.
  href_.resize(path_end());
  query_begin_ = kNone;
  fragment_begin_ = kNone;
  if (query) {
    std::string storage;
    const std::string_view text = without_tabs_and_newlines(*query, storage);
    query_begin_ = static_cast<std::uint32_t>(href_.size());
    href_.push_back('?');
    append_percent_encoded(href_, text, is_special() ? url_detail::kSpecialQuerySet : url_detail::kQuerySet);
  } else if (tail.empty()) {
    strip_trailing_spaces_of_opaque_path(href_, opaque_path_, path_begin_);
  }
  if (!tail.empty()) {
    fragment_begin_ = static_cast<std::uint32_t>(href_.size());
    href_.append(tail);
  }
}

void Url::set_port(std::optional<std::uint16_t> port) {
  // A URL with no host or an empty one, and any file URL, cannot carry a port; the call then
  // changes nothing.
  if (!has_host_ || host_begin_ == host_end_ || scheme_kind_ == kFile) return;
  std::uint32_t value = kNone;
  // Setting the default is the same as removing the port, as in parsing, so equal URLs keep equal
  // text.
  if (port && *port != kDefaultPorts[scheme_kind_]) value = *port;
  if (value == port_) return;
  std::string text;
  if (value != kNone) {
    text.push_back(':');
    text.append(std::to_string(value));
  }
  const std::uint32_t old_length = path_begin_ - host_end_;
  href_.replace(host_end_, old_length, text);
  const auto shift = [&](std::uint32_t& offset) {
    if (offset != kNone) offset = offset - old_length + static_cast<std::uint32_t>(text.size());
  };
  shift(path_begin_);
  shift(query_begin_);
  shift(fragment_begin_);
  port_ = value;
}

void Url::clear_credentials() {
  if (!has_host_) return;
  // The user information runs from after "//" up to and including the "@" before the host.
  const std::uint32_t begin = scheme_end_ + 3;
  if (host_begin_ <= begin) return;
  const std::uint32_t removed = host_begin_ - begin;
  href_.erase(begin, removed);
  const auto shift = [removed](std::uint32_t& offset) {
    if (offset != kNone) offset -= removed;
  };
  // Equal to the new host_begin_, the state the parser leaves for a URL without userinfo, so
  // username() and password() both return nothing.
  username_end_ = begin;
  shift(host_begin_);
  shift(host_end_);
  shift(path_begin_);
  shift(query_begin_);
  shift(fragment_begin_);
}

namespace {

// The hex digits a..f of every "%xx" escape in text[from, to) in upper case: one byte for one, so
// no offset moves.
void uppercase_escapes(std::string& text, std::size_t from, std::size_t to) {
  // Stays valid during the loop, since bytes are overwritten but the string is never resized.
  const std::string_view range(text.data(), to);
  for (std::size_t k = range.find('%', from); k != std::string_view::npos && k + 2 < to;
       k = range.find('%', k + 1)) {
    // Goes on from the next '%', not past two characters, so in "%%2f" the second '%' is still
    // found.
    if (hex_digit(text[k + 1]) < 0 || hex_digit(text[k + 2]) < 0) continue;
    for (std::size_t digit = k + 1; digit <= k + 2; ++digit) {
      if (text[digit] >= 'a' && text[digit] <= 'f') text[digit] = static_cast<char>(text[digit] - 'a' + 'A');
    }
    k += 2;
  }
}

}  // namespace

void Url::uppercase_percent_escapes() {
  // Starts at the path, so userinfo and host keep their text; query and fragment are included.
  uppercase_escapes(href_, path_begin_, href_.size());
}

std::string uppercase_web_url_escapes(std::string_view text) {
  // Line by line, as Url::uppercase_percent_escapes does for one URL.
  std::string out(text);
  std::size_t line = 0;
  // Ends because the last line sets `line` to size + 1. When the text ends in a newline, one empty
  // line is looked at, which does no harm.
  while (line <= out.size()) {
    std::size_t line_end = out.find('\n', line);
    if (line_end == std::string::npos) line_end = out.size();
    const std::string_view view(out.data() + line, line_end - line);
    // The numbers are the lengths of the prefixes, where the authority begins. The match is
    // case-sensitive and only at the start of a line; other lines are left alone.
    const std::size_t authority = view.starts_with("http://")    ? 7
                                  : view.starts_with("https://") ? 8
                                                                 : std::string_view::npos;
    if (authority != std::string_view::npos) {
      // Escapes before the first of these characters belong to the authority and stay unchanged; a
      // line without any of them is not touched.
      const std::size_t path = view.find_first_of("/?#", authority);
      if (path != std::string_view::npos) uppercase_escapes(out, line + path, line_end);
    }
    line = line_end + 1;
  }
  return out;
}

std::string Url::origin_host_port() const {
  std::string result(host());
  if (port_ != kNone) {
    result.push_back(':');
    result.append(std::to_string(port_));
  }
  return result;
}

// Pairs keep their order and duplicates: "a=1&&b&c=d=e" gives ("a", "1"), ("b", "") and ("c",
// "d=e"). Empty pieces are dropped, so empty input gives no pairs.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto decode = [](std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      if (c == '+') {
        decoded.push_back(' ');
      } else if (c == '%' && k + 2 < text.size() && hex_digit(text[k + 1]) >= 0 &&
                 hex_digit(text[k + 2]) >= 0) {
        // The decoded byte is not looked at again, so "%2B" yields a '+' and not a space. An
        // incomplete escape such as the '%' in "100%" falls through and is kept.
        decoded.push_back(static_cast<char>(hex_digit(text[k + 1]) * 16 + hex_digit(text[k + 2])));
        k += 2;
      } else {
        decoded.push_back(c);
      }
    }
    // Checked only on the whole decoded text, because one character can span several escapes, as
    // "%C3%A9" does for "é".
    if (is_valid_utf8(decoded)) return decoded;
    return to_valid_utf8(decoded);
  };
  std::size_t begin = 0;
  while (begin <= input.size()) {
    std::size_t end = input.find('&', begin);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(begin, end - begin);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        // Splitting comes before decoding, so an escaped "%3D" or "%26" stays part of its name or
        // value.
        pairs.emplace_back(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)));
      }
    }
    begin = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  const auto encode = [&out](std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
      // Unsigned, so that the shift below gives 0 to 15 for bytes from 0x80 up; a negative char
      // would index outside kHex.
      const auto c = static_cast<unsigned char>(ch);
      if (c == ' ') {
        out.push_back('+');
      } else if (is_ascii_alpha(ch) || is_ascii_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(ch);
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    }
  };
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k != 0) out.push_back('&');
    encode(pairs[k].first);
    // Written even for an empty value, so "b" read by parse_form_urlencoded comes back as "b=".
    out.push_back('=');
    encode(pairs[k].second);
  }
  return out;
}

// Unlike the form decoder it leaves '+' alone and does not repair UTF-8, so the result may hold
// arbitrary bytes. It decodes one level: "%2541" gives "%41".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '%' && k + 2 < text.size() && hex_digit(text[k + 1]) >= 0 && hex_digit(text[k + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[k + 1]) * 16 + hex_digit(text[k + 2])));
      k += 2;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

}  // namespace veldcrawl::base
