// Whether a text read from a page is a piece of a style sheet or a script rather than words: the
// internal-linking view asks it of the anchors it lists.
#pragma once

#include <string_view>

namespace veldcrawl::base {

// True when `text` holds a brace (a style rule or a script block, `a:hover{color:red}`) or a CSS
// declaration: a property (an identifier: ASCII letters, digits, "-" and "_", not beginning with a
// digit), optional blanks, a colon that stands alone, a value that does not begin with "/" or ":",
// and the ";" that ends it (`position: absolute;`). A doubled colon is the scope operator of a
// name (`QEvent::HoverEnter`, `ON_3dmViewPosition::Read`), so such names stay words, and so does
// "http://host/a;b". One pass over the text.
[[nodiscard]] bool looks_like_style_code(std::string_view text);

}  // namespace veldcrawl::base
