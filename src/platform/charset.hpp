// The pieces of body decoding (WHATWG Encoding Standard) behind decode_body_text in http.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::platform {

// The value of the "charset" parameter of a Content-Type value, parsed as the WHATWG MIME Sniffing
// Standard parses parameters: names compared without case, values quoted or not, the first
// occurrence wins. Absent when there is none or its value is empty.
[[nodiscard]] std::optional<std::string> charset_parameter(std::string_view content_type);

// The encoding a label names, as the WHATWG Encoding Standard's "get an encoding" finds it (the
// label trimmed of ASCII white space, compared without case), by the standard's canonical name
// ("windows-1252", "UTF-8", "replacement", ...). Absent for a label the standard does not know.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

}  // namespace veldcrawl::platform
