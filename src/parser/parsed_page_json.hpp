// The JSON form of a ParsedPage for the developer CLI and tests: one object whose keys are the
// record's field names, with the five lists of element records.
#pragma once

#include "codecs/json_writer.hpp"
#include "parser/parsed_page.hpp"

namespace veldcrawl::parser {

[[nodiscard]] codecs::Json parsed_page_to_json(const ParsedPage& page);

}  // namespace veldcrawl::parser
