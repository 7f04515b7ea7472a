// A URL as people read it, for text that people read (documents, task descriptions): the letters
// that percent-encoded UTF-8 stands for, and host labels in Unicode, wherever that text cannot be
// read as another address. Links, data exports and everything sent to other programs keep the
// stored form.
#pragma once

#include <string>
#include <string_view>

namespace veldcrawl::base {

// The readable form of a whole URL or of a part of one (a path, a path with its query, "//" and
// a host); any other text comes back unchanged. The rules are the interface's (see
// web/src/lib/readableUrl.ts), and tests/fixtures/readable_urls.json holds the cases both keep:
// - an escape decodes only where it is part of well-formed UTF-8 and stands for a character that
//   is neither ASCII (the escaped delimiters keep their meaning) nor invisible or misleading
//   (controls, format characters such as bidirectional controls and zero-width characters, every
//   kind of space, private use, unassigned code points), nor a look-alike of a URL delimiter
//   (one whose compatibility form or Unicode confusable skeleton holds one of / \ ? # @ : % & =);
// - a punycode host label becomes Unicode only when it decodes to such characters and passes
//   Unicode's spoof checks: its scripts are those one label may mix (ICU's highly restrictive
//   level), and its confusable skeleton is not wholly ASCII (it cannot pass for an ASCII label).
[[nodiscard]] std::string readable_url(std::string_view url);

}  // namespace veldcrawl::base
