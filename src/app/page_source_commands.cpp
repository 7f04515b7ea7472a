/*
 * Answers the page-source command and teaches the argument decoder to read a SourceTarget. The
 * specialization has to come before the command, whose optional_arg call uses it. Unlike commands
 * that query stored data, this one asks for no database pool.
 */
#include "app/page_source_commands.hpp"

#include <string>

#include "codecs/json_reader.hpp"
#include "html_source/page_source.hpp"

namespace veldcrawl::codecs {

// "target": {"targetUrl", "missingAnchor", "rawHref", "linkIndex"} or the four values in that order.
template <>
struct RecordDescription<html_source::SourceTarget> {
  static const RecordDesc<html_source::SourceTarget>& get() {
    // Built on the first call and kept for the program's lifetime, so the returned reference stays
    // valid. The order of the members matters because the target may also arrive as four values by
    // position.
    static const RecordDesc<html_source::SourceTarget> desc(
        "SourceTarget", {
                            required_member("targetUrl", &html_source::SourceTarget::target_url),
                            required_member("missingAnchor", &html_source::SourceTarget::missing_anchor),
                            optional_member("rawHref", &html_source::SourceTarget::raw_href),
                            optional_member("linkIndex", &html_source::SourceTarget::link_index),
                        });
    return desc;
  }
};

}  // namespace veldcrawl::codecs

namespace veldcrawl::app {

Result<codecs::Json> get_page_source_command(const CommandRequest& request) {
  auto url = request.arg<std::string>("url");
  if (!url) return url.take_error();
  // The target may be left out, but a target that is present and malformed still ends the command
  // with an error.
  auto target = request.optional_arg<html_source::SourceTarget>("target");
  if (!target) return target.take_error();
  auto view = html_source::get_page_source(*url, *target);
  if (!view) return view.take_error();
  return codecs::read_json(html_source::write_page_source_view(*view));
}

}  // namespace veldcrawl::app
