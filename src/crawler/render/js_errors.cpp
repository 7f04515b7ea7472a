#include "crawler/render/js_errors.hpp"

#include <limits>

#include "base/optional_text.hpp"
#include "base/text_utils.hpp"

namespace veldcrawl::crawler::render {
namespace {

const codecs::Json* member(const codecs::Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const std::string* text_member(const codecs::Json& value, const char* key) {
  const codecs::Json* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// "description" when the object has it, else "value"; only a text counts.
const std::string* described_text(const codecs::Json& object) {
  const codecs::Json* taken = member(object, "description");
  if (taken == nullptr) taken = member(object, "value");
  return taken != nullptr && taken->is_string() ? &taken->get_ref<const std::string&>() : nullptr;
}

// A whole number within the signed 64-bit range, as the reader keeps it.
std::optional<std::int64_t> whole_number(const codecs::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

void append_error(std::vector<JsConsoleError>& errors, std::string_view text) {
  errors.push_back(base::collapse_and_truncate(text, kMaxJsErrorCharacters));
}

}  // namespace

std::string join_console_args(const codecs::Json& args) {
  std::string joined;
  if (!args.is_array()) return joined;
  bool first = true;
  for (const codecs::Json& element : args) {
    if (!element.is_object()) continue;
    const std::string* text = described_text(element);
    if (text == nullptr) continue;
    if (!first) joined.push_back(' ');
    joined += *text;
    first = false;
  }
  return joined;
}

JsConsoleError format_js_error(const codecs::Json& details) {
  std::string message = "JavaScript error";
  std::string location;
  if (details.is_object() && !details.empty()) {
    const codecs::Json* exception = member(details, "exception");
    const std::string* text = nullptr;
    if (exception != nullptr && exception->is_object()) text = described_text(*exception);
    if (text == nullptr) text = text_member(details, "text");
    if (text != nullptr) message = *text;
    const auto line = whole_number(member(details, "lineNumber"));
    const auto column = whole_number(member(details, "columnNumber"));
    if (line && column) location = " at " + std::to_string(*line) + ":" + std::to_string(*column);
  }
  return base::collapse_and_truncate("exception: " + message + location, kMaxJsErrorCharacters);
}

void record_console_event(const codecs::Json& message, std::vector<JsConsoleError>& errors) {
  if (errors.size() >= kMaxJsErrors || !message.is_object() || message.empty()) return;
  const std::string* method = text_member(message, "method");
  if (method == nullptr) return;
  static const codecs::Json kNull;
  const codecs::Json* params_found = member(message, "params");
  const codecs::Json& params = params_found != nullptr ? *params_found : kNull;
  if (*method == "Runtime.consoleAPICalled") {
    const std::string* type = text_member(params, "type");
    if (type == nullptr || (*type != "error" && *type != "assert")) return;
    std::string text;
    if (const codecs::Json* args = member(params, "args"); args != nullptr && args->is_array()) {
      text = join_console_args(*args);
    }
    if (base::collapse_whitespace(text).empty()) text = *type;
    append_error(errors, "console." + *type + ": " + text);
  } else if (*method == "Runtime.exceptionThrown") {
    if (const codecs::Json* details = member(params, "exceptionDetails"); details != nullptr) {
      errors.push_back(format_js_error(*details));
    }
  } else if (*method == "Log.entryAdded") {
    const codecs::Json* entry = member(params, "entry");
    if (entry == nullptr) return;
    const std::string* level = text_member(*entry, "level");
    if (level == nullptr || *level != "error") return;
    const std::string* text = text_member(*entry, "text");
    append_error(errors, "log.error: " + (text != nullptr ? *text : std::string("Log error")));
  }
}

RenderedPageUpdate summarize_js_errors(const parser::ParsedPage& raw, const parser::ParsedPage& rendered,
                                       std::int64_t render_time_ms, std::vector<JsConsoleError> errors) {
  RenderedPageUpdate update;
  update.rendered_title = rendered.title;
  update.rendered_meta_description = rendered.meta_description;
  update.rendered_h1 = rendered.h1;
  update.rendered_canonical = rendered.canonical;
  update.rendered_word_count = static_cast<std::int64_t>(rendered.word_count);
  update.rendered_link_count = static_cast<std::int64_t>(rendered.links.size());
  const auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return base::collapsed_texts_equal(base::optional_view(a), base::optional_view(b));
  };
  update.rendered_dom_changed =
      !same(raw.title, rendered.title) || !same(raw.meta_description, rendered.meta_description) ||
      !same(raw.h1, rendered.h1) || !same(raw.canonical, rendered.canonical) ||
      raw.word_count != rendered.word_count || raw.links.size() != rendered.links.size();
  update.js_error_count = static_cast<std::int64_t>(errors.size());
  if (!errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) joined += " | ";
      joined += errors[i];
    }
    update.js_error_summary = base::collapse_and_truncate(joined, kMaxJsErrorSummaryCharacters);
  }
  update.render_time_ms = render_time_ms;
  return update;
}

}  // namespace veldcrawl::crawler::render
