/*
 * Checks the binary form of a parsed page and the framed messages that carry requests to a helper
 * and replies back. The round-trip tests encode a filled value, decode the bytes and compare the
 * result with what went in. The refusal tests cut or alter a good encoding and expect an error, in
 * places with its wording and byte position. An encoder returns a frame and a decoder takes a
 * payload, so frame_payload stands between the two. Some tests patch bytes at fixed offsets and
 * have to follow any change of layout.
 */
#include "parse_pool/protocol.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "parser/parsed_page_json.hpp"
#include "parser/parsed_page_wire.hpp"

namespace veldcrawl::parse_pool {
namespace {

namespace parser = veldcrawl::parser;

// A record with every field set, each to a value of its own, so that a field left out of the wire
// form, or two swapped, shows in the round trip.
parser::ParsedPage full_record() {
  // The counters start afresh on each call, so two calls build equal records, which the reply test
  // relies on. Inside the braced lists the calls run from left to right, as the language
  // guarantees for braces.
  parser::ParsedPage page;
  std::uint64_t number = 1;
  int text = 0;
  // The step of 7919 puts even the first number above 127, so none of them fits in a single byte
  // of the seven-bit groups that integers are sent in.
  const auto next = [&] { return number++ * 7919; };
  const auto words = [&] { return "text " + std::to_string(++text) + " \xc3\xa9"; };
  page.title = words();
  page.title_count = next();
  page.title_length = next();
  page.meta_description = words();
  page.meta_description_count = next();
  page.meta_description_length = next();
  page.h1 = words();
  page.h1_second = words();
  page.h1_count = next();
  page.h1_length = next();
  page.h2_first = words();
  page.h2_second = words();
  page.h2_third = words();
  page.h2_first_length = next();
  page.h2_second_length = next();
  page.h2_third_length = next();
  page.canonical = words();
  page.meta_robots = words();
  page.word_count = next();
  page.text_length = next();
  // With seven bits to a byte, nine bytes carry 63 bits, so this top bit lands in the tenth byte,
  // the longest integer the form allows.
  page.html_length = std::uint64_t{1} << 63;
  page.text_to_code_ratio = 0.1234567890123;
  page.content_hash = words();
  page.text_hash = words();
  page.h2_count = next();
  page.h3_count = next();
  page.h4_count = next();
  page.h5_count = next();
  page.h6_count = next();
  page.og_title = words();
  page.og_description = words();
  page.og_image = words();
  page.og_type = words();
  page.og_url = words();
  page.og_site_name = words();
  page.twitter_title = words();
  page.twitter_description = words();
  page.twitter_image = words();
  page.twitter_card = words();
  page.jsonld_count = next();
  page.jsonld_types = words();
  page.jsonld_parse_errors = next();
  page.jsonld_empty_blocks = next();
  page.microdata_count = next();
  page.microdata_types = words();
  page.rdfa_count = next();
  page.rdfa_types = words();
  page.html_lang = words();
  page.viewport_content = words();
  page.viewport_valid = true;
  page.form_missing_label_count = next();
  page.empty_button_count = next();
  page.empty_link_count = next();
  page.amp_url = words();
  page.render_required = true;
  page.render_reason = words();
  // Each of the five lists gets two entries, the first with its optional values set and the second
  // with some absent. An entry that reads too few or too many bytes therefore throws off the one
  // after it.
  page.resources = {{words(), words(), words(), next()}, {words(), words(), std::nullopt, 0}};
  page.dom_items = {{words(), words(), words(), words(), words(), next(), next()},
                    {words(), words(), words(), std::nullopt, std::nullopt, 0, 0}};
  page.links = {{words(), words(), words(), words(), true, words(), true, words(), next()},
                {words(), std::nullopt, words(), std::nullopt, false, std::nullopt, false, words(), 0}};
  page.images = {{words(), words(), true}, {words(), std::nullopt, false}};
  page.hreflang_links = {{words(), words(), words()}, {words(), words(), std::nullopt}};
  page.dropped = {next(), next(), next(), next(), next(), next(), next(), next()};
  return page;
}

void expect_same(const parser::ParsedPage& got, const parser::ParsedPage& want) {
  EXPECT_EQ(parser::parsed_page_to_json(got), parser::parsed_page_to_json(want));
  EXPECT_EQ(got.resources, want.resources);
  EXPECT_EQ(got.dom_items, want.dom_items);
  EXPECT_EQ(got.links, want.links);
  EXPECT_EQ(got.images, want.images);
  EXPECT_EQ(got.hreflang_links, want.hreflang_links);
  EXPECT_EQ(got.dropped, want.dropped);
  // Compares the bits of the ratio and not its value: 0.0 and -0.0 are equal as doubles but differ
  // here.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.text_to_code_ratio),
            std::bit_cast<std::uint64_t>(want.text_to_code_ratio));
}

TEST(ParsedPageWire, EveryFieldComesBackAsItWent) {
  const parser::ParsedPage page = full_record();
  const std::string bytes = parser::encode_parsed_page(page);
  auto decoded = parser::decode_parsed_page(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  expect_same(*decoded, page);
  // Encoding the decoded page must give the same bytes again, so no second form of the same page
  // slips in.
  EXPECT_EQ(parser::encode_parsed_page(*decoded), bytes);

  const parser::ParsedPage empty;
  auto decoded_empty = parser::decode_parsed_page(parser::encode_parsed_page(empty));
  ASSERT_TRUE(decoded_empty.ok()) << decoded_empty.error();
  expect_same(*decoded_empty, empty);
}

TEST(ParsedPageWire, EveryCutOfARecordIsRefused) {
  const std::string bytes = parser::encode_parsed_page(full_record());
  // Runs from 0 to one byte less than the whole, so cuts inside an integer, a text or a list are
  // met as well as cuts between fields. The size is printed to name the cut that was accepted.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(parser::decode_parsed_page(std::string_view(bytes).substr(0, size)).ok()) << size;
  }
  EXPECT_FALSE(parser::decode_parsed_page(bytes + '\0').ok());
}

// The record of an empty page: its 56 fields before the lists (the ratio's eight bytes, one byte
// each of the others: every number, flag and optional 0), five list counts, the eight dropped counts.
TEST(ParsedPageWire, CorruptRecordsAreRefusedWithWhatAndWhere) {
  const std::string empty = parser::encode_parsed_page(parser::ParsedPage{});
  // Guards the offsets below: 8 bytes for the ratio and 55 for the other fields make 63, then 5
  // list counts and 8 dropped counts make 76. A field added to the record moves them and stops the
  // test here.
  ASSERT_EQ(empty.size(), 76u);
  const std::size_t resources_at = 63;
  const std::size_t links_at = resources_at + 2;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const auto with = [&](std::size_t at, std::string_view replacement, std::size_t replaced = 1) {
    std::string bytes = empty;
    bytes.replace(at, replaced, replacement);
    return bytes;
  };
  // The count at byte 1 is judged after both its bytes, hence byte 3. The wide integer is refused
  // at its tenth byte, which has room for one bit while 2 needs a second. The title claims 127
  // bytes with 75 left, and the resources 32 entries with 12 bytes left. The links count is 0x21 +
  // (0x0d << 7) + (0x06 << 14) = 100001; the page's cap is reported, although the bytes left would
  // not do either.
  const Case cases[] = {
      {"a title flag of 2", with(0, "\x02"), "a flag is neither 0 nor 1 at byte 0"},
      {"a count in a longer form than its shortest", with(1, std::string("\x80\x00", 2)),
       "an integer is not in its shortest form at byte 3"},
      {"an integer of more than 64 bits", with(1, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"),
       "an integer is wider than 64 bits at byte 10"},
      {"a title longer than the record", with(0, "\x01\x7f"),
       "a text is longer than the bytes left at byte 2"},
      {"more resources than bytes", with(resources_at, "\x20"),
       "a list holds more entries than the bytes left"},
      {"more links than a page keeps", with(links_at, "\xa1\x8d\x06"),
       "a list holds more entries than a page keeps"},
      {"a byte after the end", empty + "x", "1 bytes follow the end at byte 76"},
  };
  for (const Case& c : cases) {
    auto decoded = parser::decode_parsed_page(c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_NE(decoded.error().find(c.error), std::string::npos) << c.name << ": " << decoded.error();
  }
}

// What a helper reads of a request's headers is what a response could carry and the request
// needs: a Content-Language of printable ASCII within kMaxContentLanguageBytes, and header values
// only with a page's bytes (a page's text was decoded already).
TEST(Protocol, RequestHeadersAreReadOnlyInTheFormTheyGoIn) {
  ParseRequest parse;
  parse.page_url = "https://site.example/";
  parse.html = "<p>x</p>";
  parse.bytes = true;
  struct Case {
    const char* name;
    std::optional<std::string> content_language;
    bool bytes;
    std::optional<std::string> content_type;
    bool read;
  };
  // The longest value passes and one byte more does not; a tab passes, a line feed or a NUL does
  // not. The NUL row states its length, 3, because a plain literal would end before the NUL.
  const Case cases[] = {
      {"a language tag", "de-AT", true, std::nullopt, true},
      {"two languages, a tab and spaces", "de,\ten ;", true, "text/html", true},
      {"the longest value", std::string(kMaxContentLanguageBytes, 'a'), true, std::nullopt, true},
      {"one byte longer", std::string(kMaxContentLanguageBytes + 1, 'a'), true, std::nullopt, false},
      {"a line feed", "de\nen", true, std::nullopt, false},
      {"a NUL", std::string("de\0", 3), true, std::nullopt, false},
      {"a byte above ASCII", "d\xC3\xA9", true, std::nullopt, false},
      {"a Content-Language with a page's text", "de", false, std::nullopt, false},
      {"a Content-Type with a page's text", std::nullopt, false, "text/html", false},
      {"a page's text alone", std::nullopt, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    parse.content_language = c.content_language;
    parse.bytes = c.bytes;
    parse.content_type = c.content_type;
    // The encoder passes the header values on as they are, so it is the decoder that has to refuse
    // the bad ones.
    auto decoded = decode_parse_request(frame_payload(encode_parse_request(parse)));
    EXPECT_EQ(decoded.ok(), c.read) << c.name;
    if (decoded.ok()) EXPECT_EQ(decoded->content_language, c.content_language) << c.name;
    // A page encoding request carries a page's bytes, so the rows with text end here. They must
    // not reach the last check either: "de" is well formed, and its row is refused only because
    // the page came as text.
    if (!c.bytes) continue;
    PageEncodingRequest asked;
    asked.page_url = "https://site.example/";
    asked.content_language = c.content_language;
    asked.bytes = parse.html;
    EXPECT_EQ(decode_page_encoding_request(frame_payload(encode_page_encoding_request(asked))).ok(), c.read)
        << c.name;
    if (c.content_language) EXPECT_EQ(is_request_content_language(*c.content_language), c.read) << c.name;
  }
}

TEST(Protocol, RequestsAndRepliesComeBackAsTheyWent) {
  // These 100016 bytes must outlive the frames built below, whose tails point into them.
  const std::string html = "<title>x</title>" + std::string(100000, 'y');
  ParseRequest parse;
  parse.page_url = "https://site.example/a?b";
  parse.start_host = "site.example";
  parse.scope = parser::CrawlScope::include_subdomains;
  parse.layers = parser::DataLayers::all();
  parse.layers.images = false;
  parse.max_parsed_items = 16;
  parse.limits = {1500, 123456789};
  parse.html = html;
  const OutFrame frame = encode_parse_request(parse);
  // The page's text is sent from where it lies.
  EXPECT_EQ(frame.tail.data(), html.data());
  // A head this short cannot hold the page, so the text was not copied there as well.
  EXPECT_LT(frame.head.size(), 100u);
  const std::string payload = frame_payload(frame);
  // The head begins with the length header, and the length in it counts the payload alone, without
  // the header.
  auto length = frame_length(std::string_view(frame.head).substr(0, kFrameHeaderBytes));
  ASSERT_TRUE(length.ok()) << length.error();
  EXPECT_EQ(*length, payload.size());
  auto decoded = decode_parse_request(payload);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->page_url, parse.page_url);
  EXPECT_EQ(decoded->start_host, parse.start_host);
  EXPECT_EQ(decoded->scope, parse.scope);
  EXPECT_FALSE(decoded->layers.images);
  EXPECT_TRUE(decoded->layers.social);
  EXPECT_EQ(decoded->max_parsed_items, 16u);
  EXPECT_EQ(decoded->limits, parse.limits);
  EXPECT_EQ(decoded->html, html);
  EXPECT_FALSE(decoded->bytes);
  EXPECT_EQ(decoded->content_type, std::nullopt);

  EXPECT_EQ(decoded->content_language, std::nullopt);

  // A page's bytes with the Content-Type and the Content-Language they came with.
  parse.bytes = true;
  parse.content_type = "text/html";
  parse.content_language = "ru-RU";
  const std::string bytes_payload = frame_payload(encode_parse_request(parse));
  auto bytes = decode_parse_request(bytes_payload);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_TRUE(bytes->bytes);
  EXPECT_EQ(bytes->content_type, "text/html");
  EXPECT_EQ(bytes->content_language, "ru-RU");
  EXPECT_EQ(bytes->html, html);

  PageEncodingRequest asked;
  asked.limits = {30, 40};
  asked.page_url = "https://shop.example.jp/a";
  asked.content_language = "ja";
  asked.bytes = html;
  const OutFrame asked_frame = encode_page_encoding_request(asked);
  EXPECT_EQ(asked_frame.tail.data(), html.data());
  const std::string asked_payload = frame_payload(asked_frame);
  auto asked_decoded = decode_page_encoding_request(asked_payload);
  ASSERT_TRUE(asked_decoded.ok()) << asked_decoded.error();
  EXPECT_EQ(asked_decoded->limits, asked.limits);
  EXPECT_EQ(asked_decoded->page_url, asked.page_url);
  EXPECT_EQ(asked_decoded->content_language, asked.content_language);
  EXPECT_EQ(asked_decoded->bytes, html);
  using platform::EncodingSource;
  for (const auto& [encoding, source] : {std::pair{"windows-1251", EncodingSource::late_meta},
                                         std::pair{"Shift_JIS", EncodingSource::detected},
                                         std::pair{"UTF-8", EncodingSource::none}}) {
    const std::string reply = frame_payload(encode_page_encoding_reply(PageEncodingReply{11, encoding, source}));
    auto found = decode_page_encoding_reply(reply);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->cpu_ns, 11u);
    EXPECT_EQ(found->encoding, encoding);
    EXPECT_EQ(found->source, source);
    // A source the helper never answers with is refused.
    std::string wrong = reply;
    // The source is the last byte of the reply, so nothing else changes and the refusal is about
    // the source.
    wrong.back() = '\x07';
    EXPECT_FALSE(decode_page_encoding_reply(wrong).ok());
  }
  EXPECT_EQ(payload_kind(asked_payload).value(), MessageKind::page_encoding);

  LocateRequest locate;
  locate.source = "<a href=/x>x</a>\n<a href=/y>y</a>";
  locate.final_url = "https://site.example/";
  // The lengths include the line feed: the first row has 16 characters and a line feed, 17, the
  // last has 16 and none, and the sum of 33 is the length of the source.
  locate.row_lengths = {17, 16};
  locate.target_url = "https://site.example/y";
  locate.missing_anchor = true;
  locate.raw_href = "/y";
  locate.link_index = 1;
  locate.limits = {10, 20};
  auto located = decode_locate_request(frame_payload(encode_locate_request(locate)));
  ASSERT_TRUE(located.ok()) << located.error();
  EXPECT_EQ(located->source, locate.source);
  EXPECT_EQ(located->final_url, locate.final_url);
  EXPECT_EQ(located->row_lengths, locate.row_lengths);
  EXPECT_EQ(located->target_url, locate.target_url);
  EXPECT_TRUE(located->missing_anchor);
  EXPECT_EQ(located->raw_href, locate.raw_href);
  EXPECT_EQ(located->link_index, locate.link_index);
  EXPECT_EQ(located->limits, locate.limits);

  auto parsed = decode_parsed_reply(frame_payload(encode_parsed_reply(ParsedReply{42, full_record()})));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->cpu_ns, 42u);
  expect_same(parsed->page, full_record());

  auto answered = decode_located_reply(frame_payload(encode_located_reply(LocatedReply{7, Located{3, 9}})));
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(answered->cpu_ns, 7u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(answered->located, (Located{3, 9}));

  auto hello = decode_hello(frame_payload(encode_hello(Hello{kProtocolVersion, 5})));
  ASSERT_TRUE(hello.ok()) << hello.error();
  EXPECT_EQ(hello->version, kProtocolVersion);
  EXPECT_EQ(hello->cpu_ns, 5u);
}

TEST(Protocol, FramesAndMessagesOutsideTheFormAreRefused) {
  // A header is four bytes, least significant first. A length of 0 is refused, as a payload holds
  // at least its kind byte, and so is a header of only three bytes.
  EXPECT_FALSE(frame_length(std::string("\0\0\0\0", 4)).ok());
  EXPECT_FALSE(frame_length(std::string("\x01\0\0", 3)).ok());
  // One byte over the limit, split by hand with the least significant byte first. The limit is
  // 0x10000000, as the header 00 00 00 10 below shows, so this one reads 01 00 00 10. A frame of
  // exactly the limit is still accepted.
  const auto past = static_cast<std::uint32_t>(kMaxFrameBytes + 1);
  const std::string too_large{static_cast<char>(past & 0xff), static_cast<char>((past >> 8) & 0xff),
                              static_cast<char>((past >> 16) & 0xff), static_cast<char>(past >> 24)};
  auto refused = frame_length(too_large);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("larger than allowed"), std::string::npos) << refused.error();
  auto largest = frame_length(std::string{'\0', '\0', '\0', '\x10'});
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(*largest, kMaxFrameBytes);

  EXPECT_FALSE(payload_kind("").ok());
  EXPECT_FALSE(payload_kind("\x09").ok());
  // A reply of one kind is not read as another.
  const std::string located = frame_payload(encode_located_reply(LocatedReply{}));
  EXPECT_FALSE(decode_parsed_reply(located).ok());
  // An unknown crawl scope.
  ParseRequest parse;
  std::string payload = frame_payload(encode_parse_request(parse));
  const std::size_t scope_at = 1 + 1 + 1;  // the kind, two empty texts
  // Confirms the offset before the byte is overwritten. An empty text takes one byte, its length
  // 0, so the scope stands at byte 3; a changed layout stops the test here instead of spoiling
  // another field.
  ASSERT_EQ(payload[scope_at], '\1');
  payload[scope_at] = '\3';
  auto scoped = decode_parse_request(payload);
  ASSERT_FALSE(scoped.ok());
  EXPECT_NE(scoped.error().find("an unknown crawl scope"), std::string::npos) << scoped.error();
  // A page text that says it is longer than its frame.
  std::string cut = frame_payload(encode_parse_request(parse));
  // The html of a default request is empty and comes last, so the payload ends with its length, 0.
  // The new length claims five bytes where none follow.
  cut.back() = '\x05';
  EXPECT_FALSE(decode_parse_request(cut).ok());
}

}  // namespace
}  // namespace veldcrawl::parse_pool
