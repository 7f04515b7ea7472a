/*
 * Turns a finished page record into one JSON object whose keys are the field names of the record.
 * The single values come first, then the five lists, each built as its own array of objects and
 * moved into the result. Optional texts all pass through one helper, so an absent value is written
 * as null and its key stays present. Nothing is computed or checked here, and the counters of
 * dropped entries are not written.
 */
#include "parser/parsed_page_json.hpp"

namespace veldcrawl::parser {
namespace {

using codecs::Json;

// Keeps absent and empty apart: no value becomes null, while a present but empty text becomes "".
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Fields are copied by hand, so a new field of the record appears in the output only once a line
// is added here. A record from a stopped parse converts like any other, with defaults where steps
// did not run, so the caller has to discard it beforehand.
codecs::Json parsed_page_to_json(const ParsedPage& page) {
  Json out = Json::object();
  out["title"] = optional_text(page.title);
  // Counts and lengths are written as stored, and they start at 0. A 0 can therefore mean that the
  // data layer was not collected as well as that the page has no such element.
  out["title_count"] = page.title_count;
  out["title_length"] = page.title_length;
  out["meta_description"] = optional_text(page.meta_description);
  out["meta_description_count"] = page.meta_description_count;
  out["meta_description_length"] = page.meta_description_length;
  out["h1"] = optional_text(page.h1);
  out["h1_second"] = optional_text(page.h1_second);
  out["h1_count"] = page.h1_count;
  out["h1_length"] = page.h1_length;
  out["h2_first"] = optional_text(page.h2_first);
  out["h2_second"] = optional_text(page.h2_second);
  out["h2_third"] = optional_text(page.h2_third);
  out["h2_first_length"] = page.h2_first_length;
  out["h2_second_length"] = page.h2_second_length;
  out["h2_third_length"] = page.h2_third_length;
  out["canonical"] = optional_text(page.canonical);
  out["meta_robots"] = optional_text(page.meta_robots);
  out["word_count"] = page.word_count;
  out["text_length"] = page.text_length;
  out["html_length"] = page.html_length;
  out["text_to_code_ratio"] = page.text_to_code_ratio;
  out["content_hash"] = optional_text(page.content_hash);
  out["text_hash"] = optional_text(page.text_hash);
  out["h2_count"] = page.h2_count;
  out["h3_count"] = page.h3_count;
  out["h4_count"] = page.h4_count;
  out["h5_count"] = page.h5_count;
  out["h6_count"] = page.h6_count;
  out["og_title"] = optional_text(page.og_title);
  out["og_description"] = optional_text(page.og_description);
  out["og_image"] = optional_text(page.og_image);
  out["og_type"] = optional_text(page.og_type);
  out["og_url"] = optional_text(page.og_url);
  out["og_site_name"] = optional_text(page.og_site_name);
  out["twitter_title"] = optional_text(page.twitter_title);
  out["twitter_description"] = optional_text(page.twitter_description);
  out["twitter_image"] = optional_text(page.twitter_image);
  out["twitter_card"] = optional_text(page.twitter_card);
  out["jsonld_count"] = page.jsonld_count;
  out["jsonld_types"] = optional_text(page.jsonld_types);
  out["jsonld_parse_errors"] = page.jsonld_parse_errors;
  out["jsonld_empty_blocks"] = page.jsonld_empty_blocks;
  out["microdata_count"] = page.microdata_count;
  out["microdata_types"] = optional_text(page.microdata_types);
  out["rdfa_count"] = page.rdfa_count;
  out["rdfa_types"] = optional_text(page.rdfa_types);
  out["html_lang"] = optional_text(page.html_lang);
  out["viewport_content"] = optional_text(page.viewport_content);
  // False is also the starting value, so it says little by itself when viewport_content is null.
  out["viewport_valid"] = page.viewport_valid;
  out["form_missing_label_count"] = page.form_missing_label_count;
  out["empty_button_count"] = page.empty_button_count;
  out["empty_link_count"] = page.empty_link_count;
  out["amp_url"] = optional_text(page.amp_url);
  out["render_required"] = page.render_required;
  out["render_reason"] = optional_text(page.render_reason);

  // Starting from an explicit array makes an empty list come out as [] and not as null. The same
  // holds for the four lists below.
  Json resources = Json::array();
  for (const ParsedResource& r : page.resources) {
    // The value as found and its crawl form are both written; the second is null when the value
    // did not resolve to a crawlable URL.
    resources.push_back(Json{{"resource_url", r.resource_url},
                             {"resource_type", r.resource_type},
                             {"normalized_resource_url", optional_text(r.normalized_resource_url)},
                             {"source_line", r.source_line}});
  }
  // The local array is not read again after this, so it can be moved instead of copying its
  // entries.
  out["resources"] = std::move(resources);
  Json items = Json::array();
  for (const DomItem& d : page.dom_items) {
    // dom_order counts all elements of the page, not the entries of this array, so neighbouring
    // items can be far apart in it.
    items.push_back(Json{{"item_type", d.item_type},
                         {"label", d.label},
                         {"primary_value", d.primary_value},
                         {"secondary_value", optional_text(d.secondary_value)},
                         {"meta_value", optional_text(d.meta_value)},
                         {"dom_order", d.dom_order},
                         {"source_line", d.source_line}});
  }
  out["dom_items"] = std::move(items);
  Json links = Json::array();
  for (const ParsedLink& l : page.links) {
    // target_url is the untrimmed href, so code that compares addresses should use
    // normalized_target_url and expect null there.
    links.push_back(Json{{"target_url", l.target_url},
                         {"normalized_target_url", optional_text(l.normalized_target_url)},
                         {"link_type", l.link_type},
                         {"anchor_text", optional_text(l.anchor_text)},
                         {"has_child_elements", l.has_child_elements},
                         {"rel", optional_text(l.rel)},
                         {"nofollow", l.nofollow},
                         {"placement", l.placement},
                         {"source_line", l.source_line}});
  }
  out["links"] = std::move(links);
  Json images = Json::array();
  for (const ParsedImage& i : page.images) {
    images.push_back(Json{{"src", i.src}, {"alt", optional_text(i.alt)}, {"alt_present", i.alt_present}});
  }
  out["images"] = std::move(images);
  Json hreflang = Json::array();
  for (const ParsedHreflang& h : page.hreflang_links) {
    hreflang.push_back(Json{{"hreflang", h.hreflang}, {"href", h.href}, {"normalized_href", optional_text(h.normalized_href)}});
  }
  out["hreflang_links"] = std::move(hreflang);
  return out;
}

}  // namespace veldcrawl::parser
