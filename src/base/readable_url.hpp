// A URL as people read it, for text that people read (documents, task descriptions): the letters
// that percent-encoded UTF-8 stands for, and host labels in Unicode, wherever that text cannot be
// read as another address. Links, data exports and everything sent to other programs keep the
// stored form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::base {

// The readable form of a whole URL or of a part of one (a path, a path with its query, "//" and
// a host); any other text comes back unchanged. The rules are the interface's (see
// web/src/lib/readableUrl.ts), and tests/fixtures/readable_urls.json holds the cases both keep:
// - an escape decodes only where it is part of well-formed UTF-8 and stands for a character that
//   is neither ASCII other than a letter, a digit or one of "-._~" (the escaped delimiters keep
//   their meaning) nor invisible or misleading (controls, format characters such as
//   bidirectional controls and zero-width characters, every kind of space, private use,
//   unassigned code points, the letters that draw as blank, the marks drawn over the letter
//   before them: canonical combining class 1 and the enclosing marks), nor a look-alike of a URL
//   delimiter (one whose compatibility form or Unicode confusable skeleton holds one of
//   / \ ? # @ : % & = or the dot, so that one-dot leaders cannot read as "..");
// - a host reads in Unicode only when it is ASCII letters, digits, hyphens, underscores and dots
//   that the URL parser accepts, and no label of it decodes to a zero-width joiner or non-joiner;
//   any other host is drawn exactly as it is stored;
// - in such a host a punycode label becomes Unicode only when it decodes (UTS #46) to such
//   characters and ASCII letters, digits and hyphens, not to ASCII alone, holds no combining mark
//   that any script may carry (one whose Script_Extensions are Inherited or Common), and passes
//   Unicode's spoof checks: its scripts are those one label may mix (ICU's highly restrictive
//   level), and its confusable skeleton is not wholly ASCII (it cannot pass for an ASCII label).
//   Each label is judged alone.
// The userinfo decodes as the path does; a port and an IPv6 literal stay as they are. Safe to call
// from any thread; a text with neither "%" nor "xn--" costs a look for both and its copy, and a host
// with a punycode label is judged once a thread (a table of up to 4,096 hosts).
[[nodiscard]] std::string readable_url(std::string_view url);

// One piece of a URL as it is drawn: left to right, the delimiters as they are and each segment
// between them isolated (UAX #9: an isolate whose direction its first strong letter decides, FSI
// ... PDI or HTML's <bdi>), so that right-to-left segments keep their order ("/אב/123/ג" reads
// with its folders in order, not as one right-to-left run).
struct UrlPiece {
  std::string_view text;
  bool segment = false;  // drawn isolated; else delimiters
};

// The pieces of a readable URL (readable_url's answer), views into it that put it together again
// in order. The segments: each label of the host (an IPv6 literal whole), the parts of the
// userinfo between ":" and "@", the port, and what lies between the delimiters "/", "\", "?", "#",
// "&" and "=" of the path, query and fragment (of the whole text when it has no authority). The
// scheme and "//" are one delimiter piece.
[[nodiscard]] std::vector<UrlPiece> url_pieces(std::string_view readable);

// The character tests of readable_url, for its tests and for the generator of the interface's copy
// of them (`veldcrawl-dev url-lookalikes`, which writes web/src/lib/urlLookalikes.json).
namespace readable_url_rules {

// Whether a non-ASCII code point looks like a URL delimiter: its NFKC form, its confusable
// skeleton (UTS #39, as ICU computes it) or the skeleton of its NFKC form holds one of
// / \ ? # @ : % & = or ".". False for ASCII, surrogates and numbers past U+10FFFF.
[[nodiscard]] bool delimiter_lookalike(char32_t code_point);

// Whether the code point may be shown decoded: an ASCII letter, digit or one of "-._~", or a
// non-ASCII code point that is none of the invisible or misleading ones and no delimiter look-alike.
[[nodiscard]] bool shown_as_letter(char32_t code_point);

// Whether the code point is a mark drawn over the character before it: canonical combining class 1
// (Overlay, U+0334..U+0338, U+20D2..U+20D3, U+20E5..U+20E6 and the like) or an enclosing mark.
// False for ASCII, surrogates and numbers past U+10FFFF.
[[nodiscard]] bool overlay_mark(char32_t code_point);

// Whether the code point is a combining mark (General_Category M) that any script may carry: its
// Script_Extensions are Inherited or Common. A host label holding one stays punycode.
[[nodiscard]] bool any_script_mark(char32_t code_point);

// Whether the confusable skeleton of the code point alone is wholly ASCII (ASCII itself included);
// a label's skeleton is wholly ASCII exactly when each of its code points' is.
[[nodiscard]] bool ascii_skeleton(char32_t code_point);

}  // namespace readable_url_rules
}  // namespace veldcrawl::base
