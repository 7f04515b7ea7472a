/*
 * Turns a page record into a compact byte string and back, driving both directions from one walk
 * over the fields. Encoder and Decoder are visitors: `visit_fields` hands them a record's members
 * as one argument pack, and their `field` overloads either call a WireWriter or WireReader
 * primitive or recurse into a list or nested record. The reader carries a position and its first
 * error through the whole walk, so callers may run several reads and check once at the end.
 * `finish` is that check: it reports the stored error, or bytes that were left unread.
 */
#include "parser/parsed_page_wire.hpp"

#include <bit>
#include <concepts>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace veldcrawl::parser {
namespace {

// Dropping const lets one `visit_fields` overload serve both sides: the encoder passes a const
// record, the decoder a mutable one. The exact match also keeps a record from being picked up by
// another record's overload.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// Every record's fields in their wire order, one list for the writer and the reader. Each
// structured binding names every member of its record: a member added to a record and not here
// fails to compile, so no field can be left out of the wire form unnoticed.
template <class V, RecordOf<ParsedResource> R>
bool visit_fields(V& v, R& r) {
  // The bindings are references into the record, so the decoder fills the record through them.
  // They are matched by position, not by name: they must follow the declaration order of the
  // struct, because two names of the same type swapped here would still compile.
  auto& [resource_url, resource_type, normalized_resource_url, source_line] = r;
  return v(resource_url, resource_type, normalized_resource_url, source_line);
}

template <class V, RecordOf<DomItem> R>
bool visit_fields(V& v, R& r) {
  auto& [item_type, label, primary_value, secondary_value, meta_value, dom_order, source_line] = r;
  return v(item_type, label, primary_value, secondary_value, meta_value, dom_order, source_line);
}

template <class V, RecordOf<ParsedLink> R>
bool visit_fields(V& v, R& r) {
  auto& [target_url, normalized_target_url, link_type, anchor_text, has_child_elements, rel, nofollow,
         placement, source_line] = r;
  return v(target_url, normalized_target_url, link_type, anchor_text, has_child_elements, rel, nofollow,
           placement, source_line);
}

template <class V, RecordOf<ParsedImage> R>
bool visit_fields(V& v, R& r) {
  auto& [src, alt, alt_present] = r;
  return v(src, alt, alt_present);
}

template <class V, RecordOf<ParsedHreflang> R>
bool visit_fields(V& v, R& r) {
  auto& [hreflang, href, normalized_href] = r;
  return v(hreflang, href, normalized_href);
}

template <class V, RecordOf<DroppedEntries> R>
bool visit_fields(V& v, R& r) {
  auto& [links, internal_links, external_links, dom_items, images, hreflang_links, resources, attributes] = r;
  return v(links, internal_links, external_links, dom_items, images, hreflang_links, resources, attributes);
}

template <class V, RecordOf<DataLayers> R>
bool visit_fields(V& v, R& r) {
  auto& [seo, technical, links, content, resources, structured_data, images, accessibility, security,
         international, social] = r;
  return v(seo, technical, links, content, resources, structured_data, images, accessibility, security,
           international, social);
}

template <class V, RecordOf<ParsedPage> R>
bool visit_fields(V& v, R& r) {
  // Reordering the members of ParsedPage changes the wire form, so both ends of the pipe have to
  // be built from the same definition. The lists and `dropped` are passed like the scalars; the
  // visitor's overloads for vectors and records take the walk one level deeper.
  auto& [title, title_count, title_length, meta_description, meta_description_count, meta_description_length,
         h1, h1_second, h1_count, h1_length, h2_first, h2_second, h2_third, h2_first_length, h2_second_length,
         h2_third_length, canonical, meta_robots, word_count, text_length, html_length, text_to_code_ratio,
         content_hash, text_hash, h2_count, h3_count, h4_count, h5_count, h6_count, og_title, og_description,
         og_image, og_type, og_url, og_site_name, twitter_title, twitter_description, twitter_image,
         twitter_card, jsonld_count, jsonld_types, jsonld_parse_errors, jsonld_empty_blocks, microdata_count,
         microdata_types, rdfa_count, rdfa_types, html_lang, viewport_content, viewport_valid,
         form_missing_label_count, empty_button_count, empty_link_count, amp_url, render_required,
         render_reason, resources, dom_items, links, images, hreflang_links, dropped] = r;
  return v(title, title_count, title_length, meta_description, meta_description_count,
           meta_description_length, h1, h1_second, h1_count, h1_length, h2_first, h2_second, h2_third,
           h2_first_length, h2_second_length, h2_third_length, canonical, meta_robots, word_count,
           text_length, html_length, text_to_code_ratio, content_hash, text_hash, h2_count, h3_count,
           h4_count, h5_count, h6_count, og_title, og_description, og_image, og_type, og_url, og_site_name,
           twitter_title, twitter_description, twitter_image, twitter_card, jsonld_count, jsonld_types,
           jsonld_parse_errors, jsonld_empty_blocks, microdata_count, microdata_types, rdfa_count, rdfa_types,
           html_lang, viewport_content, viewport_valid, form_missing_label_count, empty_button_count,
           empty_link_count, amp_url, render_required, render_reason, resources, dom_items, links, images,
           hreflang_links, dropped);
}

// The fields of a record: each takes at least one byte on the wire.
struct FieldCounter {
  // Counts members from the size of the argument pack without looking at their values. A nested
  // record or a list counts as one, which keeps the result a lower bound: an empty list still
  // writes its count byte.
  std::uint64_t fields = 0;
  template <class... F>
  bool operator()(F&... /*fields*/) {
    fields = sizeof...(F);
    return true;
  }
};
template <class T>
std::uint64_t least_wire_bytes() {
  // Computed once per record type from a default-constructed record, then reused for every list of
  // that type. ParsedHreflang gives 3 and ParsedLink gives 9.
  static const std::uint64_t least = [] {
    T record{};
    FieldCounter counter;
    (void)visit_fields(counter, record);
    return counter.fields;
  }();
  return least;
}

// The most entries of each list a page keeps (parsed_page.hpp); the resources, bounded by groups,
// have no bound of their own beyond the bytes of their frame.
template <class T>
constexpr std::uint64_t list_bound() {
  if constexpr (std::is_same_v<T, ParsedLink>) {
    return kMaxPageLinks;
  } else if constexpr (std::is_same_v<T, DomItem>) {
    return kMaxPageDomItems;
  } else if constexpr (std::is_same_v<T, ParsedImage>) {
    return kMaxPageImages;
  } else if constexpr (std::is_same_v<T, ParsedHreflang>) {
    return kMaxPageHreflangLinks;
  } else {
    // With the largest 64-bit value as the bound, the `size > most` test in `count` cannot refuse,
    // which leaves the bytes remaining as the limit.
    return std::numeric_limits<std::uint64_t>::max();
  }
}

struct Encoder {
  WireWriter& out;

  // The comma fold runs left to right, so the bytes come out in the order of the arguments. The
  // result is true because the `field` overloads here report no failure; it exists to fit the
  // signature `visit_fields` expects.
  template <class... F>
  bool operator()(const F&... fields) {
    (field(fields), ...);
    return true;
  }
  void field(const std::string& value) { out.text(value); }
  void field(const std::optional<std::string>& value) { out.optional_text(value); }
  void field(std::uint64_t value) { out.u64(value); }
  void field(bool value) { out.flag(value); }
  void field(double value) { out.f64(value); }
  template <class T>
  void field(const std::vector<T>& list) {
    out.u64(list.size());
    for (const T& element : list) (void)visit_fields(*this, element);
  }
  // Strings, optionals and vectors are class types too, but overload resolution prefers the
  // non-template overloads and the more specialised vector one. What arrives here is a nested
  // record, which needs its own `visit_fields` overload.
  template <class T>
  requires std::is_class_v<T>
  void field(const T& record) { (void)visit_fields(*this, record); }
};

struct Decoder {
  WireReader& in;

  template <class... F>
  bool operator()(F&... fields) {
    // The && fold stops at the first field that fails, so the fields after it keep the values they
    // had.
    return (field(fields) && ...);
  }
  bool field(std::string& value) { return in.text(value); }
  bool field(std::optional<std::string>& value) { return in.optional_text(value); }
  bool field(std::uint64_t& value) { return in.u64(value); }
  bool field(bool& value) { return in.flag(value); }
  bool field(double& value) { return in.f64(value); }
  template <class T>
  bool field(std::vector<T>& list) {
    std::uint64_t size = 0;
    // The count has to pass its checks before `reserve`, since it comes from the input and would
    // otherwise decide the size of the allocation by itself.
    if (!in.count(size, least_wire_bytes<T>(), list_bound<T>())) return false;
    list.clear();
    list.reserve(static_cast<std::size_t>(size));
    for (std::uint64_t i = 0; i < size; ++i) {
      // Each element is built in place and then filled. On failure the list keeps the elements
      // read so far, the last one perhaps half filled, so its content means nothing once false is
      // returned.
      if (!visit_fields(*this, list.emplace_back())) return false;
    }
    return true;
  }
  template <class T>
  requires std::is_class_v<T>
  bool field(T& record) { return visit_fields(*this, record); }
};

}  // namespace

void WireWriter::u64(std::uint64_t value) {
  // Writes seven bits at a time, lowest first, with the high bit set while more bytes follow. 300
  // becomes AC 02: the low seven bits are 2C, marked with 80, and 300 >> 7 leaves 2. Zero skips
  // the loop and takes the single byte 00.
  while (value >= 0x80) {
    out_->push_back(static_cast<char>(static_cast<unsigned char>(value | 0x80)));
    value >>= 7;
  }
  out_->push_back(static_cast<char>(static_cast<unsigned char>(value)));
}

void WireWriter::f64(double value) {
  // Copying the bit pattern keeps negative zero and NaN payloads intact. Taking bytes by shifting
  // makes the order little-endian whatever the host uses: 1.0 ends in F0 3F.
  auto bits = std::bit_cast<std::uint64_t>(value);
  char bytes[8];
  for (char& byte : bytes) {
    byte = static_cast<char>(static_cast<unsigned char>(bits & 0xff));
    bits >>= 8;
  }
  out_->append(bytes, sizeof bytes);
}

void WireWriter::text(std::string_view value) {
  u64(value.size());
  out_->append(value);
}

void WireWriter::optional_text(const std::optional<std::string>& value) {
  // The flag keeps an absent text apart from an empty one: absent is 00, empty is 01 00.
  flag(value.has_value());
  if (value) text(*value);
}

void WireWriter::optional_u64(const std::optional<std::uint64_t>& value) {
  flag(value.has_value());
  if (value) u64(*value);
}

void WireWriter::layers(const DataLayers& value) {
  Encoder encoder{*this};
  (void)visit_fields(encoder, value);
}

void WireWriter::page(const ParsedPage& value) {
  Encoder encoder{*this};
  (void)visit_fields(encoder, value);
}

bool WireReader::refuse(std::string why) {
  // A later failure does not replace the first one. The position is the one at the time of the
  // call, so a check made before `at_` moves names the offending byte itself. Returning false lets
  // callers write `return refuse(...)`.
  if (!error_) error_ = std::move(why) + " at byte " + std::to_string(at_);
  return false;
}

bool WireReader::u64(std::uint64_t& value) {
  if (error_) return false;
  std::uint64_t result = 0;
  // Byte number i supplies the bits from 7 * i upwards, so AC 02 gives 2C + (2 << 7) = 44 + 256 =
  // 300. The test on the tenth byte also refuses a continuation bit there, so the loop ends and
  // the shift stays at 63 or below.
  for (unsigned shift = 0, i = 0;; shift += 7, ++i) {
    if (at_ >= bytes_.size()) return refuse("an integer is cut short");
    const auto byte = static_cast<unsigned char>(bytes_[at_]);
    // The tenth byte holds the top bit alone.
    if (i == 9 && byte > 1) return refuse("an integer is wider than 64 bits");
    result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    ++at_;
    if ((byte & 0x80) == 0) {
      // A last byte of zero adds nothing to the value: 80 00 would read as 0, just like 00.
      // Refusing it keeps one encoding per number.
      if (byte == 0 && i > 0) return refuse("an integer is not in its shortest form");
      value = result;
      return true;
    }
  }
}

bool WireReader::flag(bool& value) {
  if (error_) return false;
  if (at_ >= bytes_.size()) return refuse("a flag is cut short");
  const char byte = bytes_[at_];
  if (byte != '\0' && byte != '\1') return refuse("a flag is neither 0 nor 1");
  value = byte == '\1';
  ++at_;
  return true;
}

bool WireReader::f64(double& value) {
  if (error_) return false;
  // This check makes the eight indexes below valid. The loop then goes from the last byte to the
  // first, since the last one holds the highest bits.
  if (remaining() < 8) return refuse("a number is cut short");
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = (bits << 8) | static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(i)]);
  value = std::bit_cast<double>(bits);
  at_ += 8;
  return true;
}

bool WireReader::text_view(std::string_view& value) {
  std::uint64_t size = 0;
  if (!u64(size)) return false;
  // Comparing with the bytes left, rather than adding to `at_`, cannot overflow, and it comes
  // before the casts to size_t so that they lose nothing.
  if (size > remaining()) return refuse("a text is longer than the bytes left");
  value = bytes_.substr(at_, static_cast<std::size_t>(size));
  at_ += static_cast<std::size_t>(size);
  return true;
}

bool WireReader::text(std::string& value) {
  std::string_view view;
  if (!text_view(view)) return false;
  value.assign(view);
  return true;
}

bool WireReader::optional_text(std::optional<std::string>& value) {
  bool present = false;
  if (!flag(present)) return false;
  if (!present) {
    value.reset();
    return true;
  }
  // The optional is engaged before its text is read. If that read fails it holds an empty string,
  // so the caller has to go by the return value.
  return text(value.emplace());
}

bool WireReader::optional_u64(std::optional<std::uint64_t>& value) {
  bool present = false;
  if (!flag(present)) return false;
  if (!present) {
    value.reset();
    return true;
  }
  return u64(value.emplace());
}

bool WireReader::scope(CrawlScope& value) {
  std::uint64_t code = 0;
  if (!u64(code)) return false;
  // Codes are listed one by one so that no unnamed value is cast to the enum. A scope added to
  // CrawlScope needs a case here, because the writer sends whatever value it is given.
  switch (code) {
    case static_cast<std::uint64_t>(CrawlScope::exact_host):
    case static_cast<std::uint64_t>(CrawlScope::host_with_www):
    case static_cast<std::uint64_t>(CrawlScope::include_subdomains):
      value = static_cast<CrawlScope>(code);
      return true;
    default:
      return refuse("an unknown crawl scope");
  }
}

bool WireReader::layers(DataLayers& value) {
  Decoder decoder{*this};
  return visit_fields(decoder, value);
}

bool WireReader::page(ParsedPage& value) {
  Decoder decoder{*this};
  return visit_fields(decoder, value);
}

bool WireReader::count(std::uint64_t& value, std::uint64_t least_bytes, std::uint64_t most) {
  std::uint64_t size = 0;
  if (!u64(size)) return false;
  if (size > most) return refuse("a list holds more entries than a page keeps");
  // Dividing avoids the overflow that multiplying an unchecked count could cause. With 10 bytes
  // left and 3 bytes per element, 10 / 3 allows 3 elements, so a count of 4 is refused. A
  // `least_bytes` of 0 turns the test off and avoids dividing by zero.
  if (least_bytes > 0 && size > remaining() / least_bytes)
    return refuse("a list holds more entries than the bytes left");
  value = size;
  return true;
}

Result<void> WireReader::finish() {
  // The stored error goes first: after a failed read the position usually stops short of the end,
  // and the leftover bytes would hide the real cause.
  if (error_) return fail(*error_);
  if (at_ != bytes_.size())
    return fail(std::to_string(bytes_.size() - at_) + " bytes follow the end at byte " + std::to_string(at_));
  return base::ok();
}

std::string encode_parsed_page(const ParsedPage& page) {
  std::string out;
  WireWriter writer(out);
  writer.page(page);
  return out;
}

Result<ParsedPage> decode_parsed_page(std::string_view bytes) {
  ParsedPage page;
  WireReader reader(bytes);
  (void)reader.page(page);
  // The result of `page` can be ignored because a failed read leaves its error in the reader,
  // where `finish` finds it. The partly filled page is then dropped instead of returned.
  if (auto done = reader.finish(); !done) return done.take_error();
  return page;
}

}  // namespace veldcrawl::parser
