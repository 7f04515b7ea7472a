#include "commands/results/url_checks.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "storage/page_reading.hpp"

namespace veldcrawl::commands::results {
namespace {

constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kJoin = " \u00b7 ";

std::string number(std::int64_t value) {
  return std::to_string(value);
}

std::string stored(const std::optional<std::string>& text, std::string_view absent = kDash) {
  return text ? *text : std::string(absent);
}

std::string yes_no(bool flag) {
  return flag ? "yes" : "no";
}

// The parts joined with " · ".
std::string joined(std::initializer_list<std::string> parts) {
  std::string text;
  bool first = true;
  for (const std::string& part : parts) {
    if (!first) text += kJoin;
    first = false;
    text += part;
  }
  return text;
}

// A fraction as a percentage with one decimal, rounded to the nearest tenth as printf rounds the
// binary value (an exact half goes to the even digit).
std::string percent_one_decimal(double ratio) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", ratio * 100.0);
  return buffer;
}

std::string redirect_chain(const UrlTableRow& row) {
  if (row.redirect_chain_length <= 0) return "No redirects";
  std::string text = number(row.redirect_chain_length) + " hops" + std::string(kJoin) + "final " +
                     stored(row.redirect_final_url, "unknown");
  if (row.redirect_loop) text += std::string(kJoin) + "loop";
  return text;
}

std::string render_status(const UrlTableRow& row) {
  std::string text = row.render_status;
  const auto part = [&text](const std::string& value) {
    text += kJoin;
    text += value;
  };
  if (row.render_time_ms) part(number(*row.render_time_ms) + " ms");
  if (row.rendered_dom_changed) part("rendered DOM differs");
  if (row.render_error) part(*row.render_error);
  if (row.js_error_count > 0) part(number(row.js_error_count) + " JS errors");
  return text;
}

}  // namespace

std::vector<UrlCheck> build_url_checks(const UrlTableRow& row) {
  std::vector<UrlCheck> checks;
  checks.reserve(kUrlCheckCount);
  const auto line = [&checks](const char* label, std::string value) {
    checks.push_back(UrlCheck{label, std::move(value)});
  };
  // What only the page's HTML could tell; a page that was not read says so in their place,
  // with its skip reason, rather than show empty values and zeros.
  const std::optional<std::string> not_read =
      row.parse_skip_reason ? std::optional<std::string>("Not read: " + *row.parse_skip_reason)
                            : std::nullopt;
  const auto parsed = [&line, &not_read](const char* label, auto&& value) {
    if (not_read) {
      line(label, *not_read);
    } else {
      line(label, std::forward<decltype(value)>(value)());
    }
  };
  line("Status", row.status_code ? number(*row.status_code) : "ERR");
  line("Content-Type", stored(row.content_type));
  line("X-Robots-Tag", stored(row.x_robots_tag));
  line("Last-Modified", stored(row.last_modified));
  line("Content-Length", stored(row.content_length));
  line("Content-Encoding", stored(row.content_encoding));
  line("Server", stored(row.server));
  line("Cache-Control", stored(row.cache_control));
  line("Strict-Transport-Security", stored(row.strict_transport_security));
  line("Content-Security-Policy", stored(row.content_security_policy));
  line("X-Content-Type-Options", stored(row.x_content_type_options));
  line("Referrer-Policy", stored(row.referrer_policy));
  // Not indexable only because nobody read the page: the line says that, not "No".
  if (not_read && row.indexability_status == storage::kIndexabilityUnknown) {
    line("Indexable", *not_read);
  } else {
    line("Indexable", row.indexable ? "Yes" : "No");
  }
  line("Indexability status", row.indexability_status);
  line("Robots directives",
       joined({"noindex " + yes_no(row.robots_noindex), "nofollow " + yes_no(row.robots_nofollow)}));
  parsed("Canonical state", [&] {
    return joined({"self " + yes_no(row.canonical_is_self), "missing " + yes_no(row.canonical_is_missing),
                   "different " + yes_no(row.canonical_is_different)});
  });
  line("Sitemap",
       row.found_in_sitemap ? stored(row.sitemap_source, "Found in sitemap") : "Not found in sitemap");
  line("Redirect chain", redirect_chain(row));
  line("Crawl depth", number(row.depth));
  line("URL depth", number(row.url_depth));
  line("Response time", row.response_time_ms ? number(*row.response_time_ms) + " ms" : std::string(kDash));
  parsed("Words", [&] { return number(row.word_count); });
  parsed("Content metrics", [&] {
    return joined({"Text " + number(row.text_length) + " chars", "HTML " + number(row.html_length) + " chars",
                   "ratio " + percent_one_decimal(row.text_to_code_ratio) + "%"});
  });
  parsed("Content hash", [&] { return row.text_hash ? *row.text_hash : stored(row.content_hash); });
  parsed("Headings", [&] {
    return joined({"H1 " + number(row.h1_count), "H2 " + number(row.h2_count), "H3 " + number(row.h3_count),
                   "H4 " + number(row.h4_count), "H5 " + number(row.h5_count), "H6 " + number(row.h6_count),
                   "H2 lengths " + number(row.h2_first_length) + "/" + number(row.h2_second_length) + "/" +
                       number(row.h2_third_length)});
  });
  parsed("Social preview", [&] {
    return joined({"OG type " + stored(row.og_type), "OG site " + stored(row.og_site_name),
                   "Twitter card " + stored(row.twitter_card)});
  });
  parsed("JSON-LD", [&] {
    return joined({number(row.jsonld_count) + " blocks", number(row.jsonld_empty_blocks) + " empty",
                   number(row.jsonld_parse_errors) + " parse errors",
                   stored(row.jsonld_types, "no schema types")});
  });
  parsed("Microdata/RDFa", [&] {
    return joined({"Microdata " + number(row.microdata_count),
                   stored(row.microdata_types, "no microdata types"), "RDFa " + number(row.rdfa_count),
                   stored(row.rdfa_types, "no RDFa types")});
  });
  parsed("HTML language", [&] { return stored(row.html_lang); });
  parsed("Viewport", [&] {
    return row.viewport_content ? *row.viewport_content
                                : std::string(row.viewport_valid ? "Valid" : "Missing or invalid");
  });
  parsed("Accessibility basics", [&] {
    return joined({"Missing labels " + number(row.form_missing_label_count),
                   "empty buttons " + number(row.empty_button_count),
                   "empty links " + number(row.empty_link_count)});
  });
  parsed("Resource sizes", [&] {
    return joined(
        {"Total " + number(row.resource_total_size) + " bytes",
         "CSS " + number(row.css_resource_count) + " / " + number(row.css_total_size) + " bytes",
         "JS " + number(row.js_resource_count) + " / " + number(row.js_total_size) + " bytes",
         "Images " + number(row.image_resource_count) + " / " + number(row.image_total_size) + " bytes"});
  });
  parsed("AMP URL", [&] { return stored(row.amp_url); });
  parsed("Title metrics", [&] {
    return joined({"count " + number(row.title_count), "length " + number(row.title_length)});
  });
  parsed("Meta description metrics", [&] {
    return joined(
        {"count " + number(row.meta_description_count), "length " + number(row.meta_description_length)});
  });
  parsed("H1 length", [&] { return number(row.h1_length); });
  // Inlinks come from the pages that link here; the outlinks are the page's own.
  line("Link counts",
       not_read ? joined({"Inlinks " + number(row.inlinks_count), *not_read})
                : joined({"Inlinks " + number(row.inlinks_count), "Outlinks " + number(row.outlinks_count),
                          "Internal " + number(row.internal_outlinks_count),
                          "External " + number(row.external_outlinks_count)}));
  line("Render required", row.render_required ? stored(row.render_reason, "Yes") : "No");
  line("Render status", render_status(row));
  line("JavaScript errors", row.js_error_count <= 0 ? "No captured JS errors"
                                                    : joined({number(row.js_error_count) + " errors",
                                                              stored(row.js_error_summary, "No summary")}));
  line("Error", stored(row.error));
  line("Created", row.created_at);
  return checks;
}

}  // namespace veldcrawl::commands::results
