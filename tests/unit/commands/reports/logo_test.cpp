// The report-logo check: one table over every message, with tiny images made here (PNG through
// zlib, JPEG through libjpeg) and SVG texts; nothing is fetched or read from disk.
#include "commands/reports/logo.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>

#include "base/base64.hpp"

namespace veldcrawl::commands::reports {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void png_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit PNG of the given size, grey (1 channel) or RGBA (4 channels).
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t channels = 1) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header.push_back('\x08');                           // depth 8
  header.push_back(channels == 4 ? '\x06' : '\x00');  // RGBA or greyscale
  header.append(std::string("\x00\x00\x00", 3));
  png_chunk(out, "IHDR", header);
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(static_cast<std::size_t>(width) * channels, static_cast<char>(y * 20));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 1);
  packed.resize(size);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

// A grey baseline JPEG of the given size.
std::string make_jpeg(int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width));
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < width; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<unsigned char>((x * 7 + info.next_scanline * 3) & 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::string data_url(std::string_view prefix, std::string_view bytes) {
  return std::string(prefix) + "," + base::base64_encode(bytes);
}

std::string svg(std::string_view bytes) {
  return data_url("data:image/svg+xml;base64", bytes);
}

std::string nested_groups(int groups) {
  std::string text = "<svg>";
  for (int i = 0; i < groups; ++i) text += "<g>";
  for (int i = 0; i < groups; ++i) text += "</g>";
  return text + "</svg>";
}

constexpr std::string_view kTooLarge = "Размер логотипа не должен превышать 2 МБ";
constexpr std::string_view kWrongKind = "Логотип должен быть PNG, JPEG или SVG в формате data URL";
constexpr std::string_view kBadImage = "Invalid or oversized logo image";
constexpr std::string_view kActive = "SVG contains unsupported active content";
constexpr std::string_view kNotPassive = "SVG must contain only local, passive graphics";

TEST(ReportLogoCheck, EveryMessageFromTinyFixtures) {
  const std::string png = make_png(3, 2);
  const std::string jpeg = make_jpeg(16, 16);
  struct Case {
    std::string name;
    std::string logo;
    std::string_view message;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"png", data_url("data:image/png;base64", png), ""},
      {"jpeg", data_url("data:image/jpeg;base64", jpeg), ""},
      {"svg",
       svg("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\"/></svg>"), ""},
      {"empty text", "", "Invalid logo data URL"},
      {"no comma", "data:image/png;base64", "Invalid logo data URL"},
      {"line break in base64", "data:image/png;base64,iVBO\nRw0KGgo=", "Invalid logo base64"},
      {"non-canonical padding", "data:image/png;base64,QR==", "Invalid logo base64"},
      {"missing padding",
       "data:image/png;base64,QUJD"
       "RA",
       "Invalid logo base64"},
      {"jpg prefix, valid payload", data_url("data:image/jpg;base64", jpeg), kWrongKind},
      {"jpg prefix, broken payload", "data:image/jpg;base64,@@@", "Invalid logo base64"},
      {"capital prefix", data_url("DATA:image/png;base64", png), kWrongKind},
      {"no base64 marker", data_url("data:image/png", png), kWrongKind},
      {"JPEG under the PNG prefix", data_url("data:image/png;base64", jpeg), kBadImage},
      {"PNG under the JPEG prefix", data_url("data:image/jpeg;base64", png), kBadImage},
      {"9,000 by 10 PNG", data_url("data:image/png;base64", make_png(9000, 10)), kBadImage},
      {"8,192 by 1 PNG", data_url("data:image/png;base64", make_png(8192, 1)), ""},
      {"9,000 by 8 JPEG", data_url("data:image/jpeg;base64", make_jpeg(9000, 8)), kBadImage},
      {"truncated JPEG", data_url("data:image/jpeg;base64", jpeg.substr(0, jpeg.size() / 2)), kBadImage},
      {"truncated PNG", data_url("data:image/png;base64", make_png(64, 64).substr(0, 60)), kBadImage},
      {"empty PNG", "data:image/png;base64,", kBadImage},
      {"not XML", svg("<svg><g></svg>"), "Invalid SVG"},
      {"prefixed root", svg("<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>"), "Invalid SVG root"},
      {"other root", svg("<g/>"), "Invalid SVG root"},
      {"two roots", svg("<svg/><svg/>"), "Multiple SVG roots"},
      {"end tag after the root", svg("<svg></svg></g>"), "Invalid SVG nesting"},
      {"end tag before the root", svg("</g><svg/>"), "Invalid SVG nesting"},
      {"text after the root", svg("<svg/>text"), "Invalid SVG"},
      {"script", svg("<svg><script>alert(1)</script></svg>"), kActive},
      {"image", svg("<svg><image href=\"#a\"/></svg>"), kActive},
      {"a", svg("<svg><a/></svg>"), kActive},
      {"foreignObject", svg("<svg><foreignObject/></svg>"), kActive},
      {"style element", svg("<svg><style>*{}</style></svg>"), kActive},
      {"repeated attribute", svg("<svg><rect x=\"1\" x=\"2\"/></svg>"), "Invalid SVG attribute"},
      {"unknown entity in a value", svg("<svg><rect fill=\"&nope;\"/></svg>"), "Invalid SVG value"},
      {"bad character reference in a value", svg("<svg><rect fill=\"&#0;\"/></svg>"), "Invalid SVG value"},
      {"attribute without a value", svg("<svg><rect x/></svg>"), "Invalid SVG attribute"},
      {"unquoted attribute value", svg("<svg><rect x=1/></svg>"), "Invalid SVG attribute"},
      {"attributes without space", svg("<svg><rect x=\"1\"y=\"2\"/></svg>"), "Invalid SVG attribute"},
      {"bad element name", svg("<svg><re$ct/></svg>"), "Invalid SVG"},
      {"unknown entity in text", svg("<svg><text>&nope;</text></svg>"), "Invalid SVG"},
      {"onload", svg("<svg onload=\"alert(1)\"/>"), kNotPassive},
      {"ONLOAD", svg("<svg><g ONLOAD=\"x\"/></svg>"), kNotPassive},
      {"style attribute", svg("<svg><rect style=\"fill:red\"/></svg>"), kNotPassive},
      {"external href", svg("<svg><use href=\"https://evil.test/a.svg#x\"/></svg>"), kNotPassive},
      {"data href", svg("<svg><use xlink:href=\"data:image/svg+xml;base64,AAAA\"/></svg>"), kNotPassive},
      {"empty href", svg("<svg><use href=\"\"/></svg>"), kNotPassive},
      {"href with an outside reference", svg("<svg><use href=\"#a url(x)\"/></svg>"), kNotPassive},
      {"external fill", svg("<svg><rect fill=\"url(https://evil.test/#a)\"/></svg>"), kNotPassive},
      {"space before the number sign", svg("<svg><rect fill=\"url( #a)\"/></svg>"), kNotPassive},
      {"empty reference", svg("<svg><rect fill=\"url()\"/></svg>"), kNotPassive},
      {"encoded external fill", svg("<svg><rect fill=\"&#117;rl(//evil.test)\"/></svg>"), kNotPassive},
      {"local fill", svg("<svg><rect fill=\"url(#a)\"/></svg>"), ""},
      {"quoted local fill", svg("<svg><rect fill=\"url('#a')\"/></svg>"), ""},
      {"local href", svg("<svg><defs><path id=\"a\"/></defs><use href=\"#a\"/></svg>"), ""},
      {"128 nested groups", svg(nested_groups(128)), "SVG is too complex"},
      {"127 nested groups", svg(nested_groups(127)), ""},
      {"DOCTYPE", svg("<!DOCTYPE svg [<!ENTITY a \"b\">]><svg>&a;</svg>"),
       "SVG external declarations are not allowed"},
      {"processing instruction", svg("<svg><?php echo 1 ?></svg>"),
       "SVG external declarations are not allowed"},
      {"empty SVG", svg(""), "Empty or incomplete SVG"},
      {"open element", svg("<svg><g>"), "Empty or incomplete SVG"},
      {"comment only", svg("<!-- x -->"), "Empty or incomplete SVG"},
      {"text and comment inside", svg("<svg><!-- <script> --><text>a &amp; b</text></svg>"), ""},
  };
  for (const Case& c : cases) {
    const Result<void> result = validate_logo_data_url(std::string_view(c.logo));
    if (c.message.empty()) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error());
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.message) << c.name;
    }
  }
}

TEST(ReportLogoCheck, AbsentPassesAndURLsOrPathsAreRefusedUnread) {
  EXPECT_TRUE(validate_logo_data_url(std::nullopt).ok());
  EXPECT_EQ(validate_logo_data_url(std::string_view("https://logo.invalid/logo.png")).error(),
            "Invalid logo data URL");
  EXPECT_EQ(validate_logo_data_url(std::string_view("/etc/passwd")).error(), "Invalid logo data URL");
  EXPECT_EQ(validate_logo_data_url(std::string_view("http://logo.invalid/a.png,iVBORw0KGgo=")).error(),
            kWrongKind);
  EXPECT_EQ(validate_logo_data_url(std::string_view("file:///etc/hosts,AAAA")).error(), kWrongKind);
}

TEST(ReportLogoCheck, SizeLimitsComeBeforeDecoding) {
  // 2,800,001 bytes of text fail before the payload (not base64 at all) is looked at.
  std::string text = "data:image/png;base64,";
  text.append(2'800'001 - text.size(), '!');
  EXPECT_EQ(validate_logo_data_url(std::string_view(text)).error(), kTooLarge);
  // 2,097,153 decoded bytes fail after decoding, before the prefix is compared.
  const std::string large = data_url("data:image/gif;base64", std::string(2'097'153, 'a'));
  ASSERT_LE(large.size(), 2'800'000u);
  EXPECT_EQ(validate_logo_data_url(std::string_view(large)).error(), kTooLarge);
  const std::string fits = data_url("data:image/gif;base64", std::string(2'097'152, 'a'));
  EXPECT_EQ(validate_logo_data_url(std::string_view(fits)).error(), kWrongKind);
}

TEST(ReportLogoCheck, PixelsInTheirOwnFormatWithinSixtyFourMebibytes) {
  // 4,096 x 4,096 RGBA is exactly 64 MiB of pixels; four more columns are too many.
  EXPECT_TRUE(
      validate_logo_data_url(std::string_view(data_url("data:image/png;base64", make_png(4096, 4096, 4))))
          .ok());
  EXPECT_EQ(
      validate_logo_data_url(std::string_view(data_url("data:image/png;base64", make_png(4100, 4096, 4))))
          .error(),
      kBadImage);
}

TEST(ReportLogoCheck, ElementCountLimit) {
  std::string many = "<svg>";
  for (int i = 0; i < 99'999; ++i) many += "<g/>";
  EXPECT_TRUE(check_svg_logo(many + "</svg>").ok());
  EXPECT_EQ(check_svg_logo(many + "<g/></svg>").error(), "SVG is too complex");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
