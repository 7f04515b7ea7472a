// JavaScript errors seen while a page renders, kept as short text lines, and the comparison of a
// rendered page with the page as first fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/json_writer.hpp"
#include "parser/parsed_page.hpp"

namespace veldcrawl::crawler::render {

// One captured error: "console.<type>: <text>", "exception: <message><location>" or
// "log.error: <text>", white space collapsed, at most 300 characters.
using JsConsoleError = std::string;

inline constexpr std::size_t kMaxJsErrors = 20;
inline constexpr std::size_t kMaxJsErrorCharacters = 300;
inline constexpr std::size_t kMaxJsErrorSummaryCharacters = 2000;

// Appends the error a DevTools message carries (console error or assert, uncaught exception, log
// entry of level error) unless 20 are held already. Anything else is ignored.
void record_console_event(const codecs::Json& message, std::vector<JsConsoleError>& errors);
// The entry of an exception's "exceptionDetails".
[[nodiscard]] JsConsoleError format_js_error(const codecs::Json& details);
// The texts of a console call's arguments ("description", else "value"), joined with spaces.
[[nodiscard]] std::string join_console_args(const codecs::Json& args);

// The rendered values of a page row.
struct RenderedPageUpdate {
  std::optional<std::string> rendered_title{};
  std::optional<std::string> rendered_meta_description{};
  std::optional<std::string> rendered_h1{};
  std::optional<std::string> rendered_canonical{};
  std::int64_t rendered_word_count = 0;
  std::int64_t rendered_link_count = 0;
  bool rendered_dom_changed = false;
  std::int64_t js_error_count = 0;
  std::optional<std::string> js_error_summary{};
  std::int64_t render_time_ms = 0;
};

[[nodiscard]] RenderedPageUpdate summarize_js_errors(const parser::ParsedPage& raw,
                                                     const parser::ParsedPage& rendered,
                                                     std::int64_t render_time_ms,
                                                     std::vector<JsConsoleError> errors);

}  // namespace veldcrawl::crawler::render
