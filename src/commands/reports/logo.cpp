#include "commands/reports/logo.hpp"

#include <expat.h>
#include <jpeglib.h>
#include <spng.h>

#include <csetjmp>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "base/base64.hpp"

namespace veldcrawl::commands::reports {
namespace {

constexpr std::string_view kTooLarge = "Размер логотипа не должен превышать 2 МБ";
constexpr std::string_view kBadImage = "Invalid or oversized logo image";
constexpr std::string_view kNotPassive = "SVG must contain only local, passive graphics";
constexpr std::string_view kDeclarations = "SVG external declarations are not allowed";

constexpr std::string_view kPngPrefix = "data:image/png;base64";
constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64";
constexpr std::string_view kSvgPrefix = "data:image/svg+xml;base64";

constexpr std::string_view kSvgElements[] = {
    "svg",    "g",       "use",     "path",     "rect",     "line",           "text",
    "defs",   "stop",    "mask",    "desc",     "tspan",    "title",          "circle",
    "symbol", "ellipse", "polygon", "polyline", "clipPath", "linearGradient", "radialGradient"};

// --- raster images: the header's size is checked before anything is decoded ---

bool png_decodes(std::string_view data) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return false;
  if (spng_set_image_limits(ctx.get(), kLogoMaxSide, kLogoMaxSide) != 0) return false;
  // Each chunk, and all ancillary chunks together, stay inside the decoder's memory budget.
  if (spng_set_chunk_limits(ctx.get(), kLogoMaxDecoderBytes, kLogoMaxDecoderBytes) != 0) return false;
  if (spng_set_png_buffer(ctx.get(), data.data(), data.size()) != 0) return false;
  spng_ihdr header{};
  if (spng_get_ihdr(ctx.get(), &header) != 0) return false;
  if (header.width > kLogoMaxSide || header.height > kLogoMaxSide || header.height == 0) return false;
  // The image in its own pixel format must fit the budget; it is decoded one row at a time.
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0 || size > kLogoMaxDecoderBytes)
    return false;
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0) return false;
  std::vector<unsigned char> row(size / header.height);
  int status = 0;
  do {
    status = spng_decode_row(ctx.get(), row.data(), row.size());
  } while (status == 0);
  return status == SPNG_EOI;
}

// libjpeg's error manager must not exit: a fatal error jumps back here, and a warning (corrupt or
// truncated data, which libjpeg would otherwise paper over) fails the decode as well.
struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool warned;
};

extern "C" void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

extern "C" void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;
}

extern "C" void jpeg_silent(j_common_ptr) {}

// Only trivially destructible locals live across the jump.
bool jpeg_decode_into(jpeg_decompress_struct& info, JpegErrors& errors, std::string_view data,
                      std::vector<unsigned char>& row) {
  if (setjmp(errors.jump) != 0) return false;
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = static_cast<long>(kLogoMaxDecoderBytes);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (info.image_width > kLogoMaxSide || info.image_height > kLogoMaxSide || errors.warned) return false;
  if (!jpeg_start_decompress(&info)) return false;
  const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
  if (stride * info.output_height > kLogoMaxDecoderBytes) return false;
  row.resize(stride);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1 || errors.warned) return false;
  }
  return jpeg_finish_decompress(&info) && !errors.warned;
}

bool jpeg_decodes(std::string_view data) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_fail;
  errors.base.emit_message = jpeg_message;
  errors.base.output_message = jpeg_silent;
  std::vector<unsigned char> row;
  const bool decoded = jpeg_decode_into(info, errors, data, row);
  jpeg_destroy_decompress(&info);
  return decoded;
}

// --- SVG: one streaming pass over expat, no namespace processing, nothing loaded ---

struct SvgWalk {
  XML_Parser parser = nullptr;
  std::string_view data;
  bool root_seen = false;
  std::size_t depth = 0;
  std::size_t elements = 0;
  bool skip_end = false;  // the end event expat reports for an empty-element tag
  std::optional<std::string_view> failure;

  void fail(std::string_view message) {
    if (failure) return;
    failure = message;
    XML_StopParser(parser, XML_FALSE);
  }
};

bool allowed_element(std::string_view name) {
  for (const std::string_view allowed : kSvgElements) {
    if (allowed == name) return true;
  }
  return false;
}

// A "url(" reference that is empty or does not start with "#" points outside the document.
bool has_non_local_reference(std::string_view value) {
  std::size_t at = 0;
  while ((at = value.find("url(", at)) != std::string_view::npos) {
    at += 4;
    const std::size_t close = value.find(')', at);
    std::string_view target =
        value.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at);
    while (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
    while (!target.empty() && (target.back() == '"' || target.back() == '\'')) target.remove_suffix(1);
    if (target.empty() || target.front() != '#') return true;
  }
  return false;
}

bool attribute_passes(std::string_view raw_name, std::string_view raw_value) {
  const std::string name = base::ascii_lower(raw_name);
  const std::string value = base::ascii_lower(raw_value);
  if (name.size() >= 2 && name.compare(0, 2, "on") == 0) return false;
  if (name == "style") return false;
  const bool non_local = has_non_local_reference(value);
  if (name == "href" || name == "xlink:href") return !value.empty() && value.front() == '#' && !non_local;
  return !non_local;
}

extern "C" void svg_start(void* user, const XML_Char* name_text, const XML_Char** attributes) {
  auto& walk = *static_cast<SvgWalk*>(user);
  const std::string_view name(name_text);
  if (walk.root_seen && walk.depth == 0) return walk.fail("Multiple SVG roots");
  if (!walk.root_seen && name != "svg") return walk.fail("Invalid SVG root");
  if (walk.root_seen && !allowed_element(name)) return walk.fail("SVG contains unsupported active content");
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
    if (!attribute_passes(attribute[0], attribute[1])) return walk.fail(kNotPassive);
  }
  const auto index = static_cast<std::size_t>(XML_GetCurrentByteIndex(walk.parser));
  const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(walk.parser));
  const std::string_view tag = walk.data.substr(index, count);
  const bool empty = tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>";
  if (empty) {
    walk.skip_end = true;
  } else if (++walk.depth > kSvgLogoMaxDepth) {
    return walk.fail("SVG is too complex");
  }
  if (++walk.elements > kSvgLogoMaxElements) return walk.fail("SVG is too complex");
  walk.root_seen = true;
}

extern "C" void svg_end(void* user, const XML_Char*) {
  auto& walk = *static_cast<SvgWalk*>(user);
  if (walk.skip_end) {
    walk.skip_end = false;
    return;
  }
  if (walk.depth == 0) return walk.fail("Invalid SVG nesting");
  --walk.depth;
}

extern "C" void svg_instruction(void* user, const XML_Char*, const XML_Char*) {
  static_cast<SvgWalk*>(user)->fail(kDeclarations);
}

extern "C" void svg_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<SvgWalk*>(user)->fail(kDeclarations);
}

extern "C" void svg_entity_declaration(void* user, const XML_Char*, int, const XML_Char*, int,
                                       const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<SvgWalk*>(user)->fail(kDeclarations);
}

// Whether byte `index` lies inside a start tag past its element name, that is among its
// attributes: the last "<" before it opens an element, no ">" follows that "<", and white space
// ends the name.
bool inside_attributes(std::string_view data, std::size_t index) {
  const std::size_t open = data.rfind('<', index == 0 ? 0 : index - 1);
  if (open == std::string_view::npos || open >= index || open + 1 >= data.size()) return false;
  const char first = data[open + 1];
  if (first == '/' || first == '!' || first == '?') return false;
  const std::string_view tag = data.substr(open, index - open);
  if (tag.find('>') != std::string_view::npos) return false;
  return tag.find_first_of(" \t\r\n") != std::string_view::npos;
}

// The message for an error expat found itself, from what stands where it stopped.
std::string_view svg_parse_error(XML_Parser parser, std::string_view data) {
  const XML_Error code = XML_GetErrorCode(parser);
  const auto index = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
  const std::string_view rest = index < data.size() ? data.substr(index) : std::string_view();
  switch (code) {
    case XML_ERROR_NO_ELEMENTS:
      return "Empty or incomplete SVG";
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
      return "Invalid SVG attribute";
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
      // In an attribute expat stops at the start of the tag, in text at the reference itself.
      if ((index < data.size() && data[index] == '<') || inside_attributes(data, index))
        return "Invalid SVG value";
      return "Invalid SVG";
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
      if (rest.size() >= 2 && rest[0] == '<' && rest[1] == '/') return "Invalid SVG nesting";
      if (rest.size() >= 2 && rest[0] == '<' && rest[1] != '!' && rest[1] != '?') return "Multiple SVG roots";
      return "Invalid SVG";
    case XML_ERROR_SYNTAX:
    case XML_ERROR_INVALID_TOKEN:
      // An end tag where no element is open: expat stops on its "/".
      if (index > 0 && index < data.size() && data[index - 1] == '<' && data[index] == '/') {
        return "Invalid SVG nesting";
      }
      return inside_attributes(data, index) ? "Invalid SVG attribute" : "Invalid SVG";
    default:
      return "Invalid SVG";
  }
}

}  // namespace

Result<void> check_svg_logo(std::string_view bytes) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  if (!parser) return fail("Invalid SVG");
  SvgWalk walk;
  walk.parser = parser.get();
  walk.data = bytes;
  XML_SetUserData(parser.get(), &walk);
  XML_SetElementHandler(parser.get(), svg_start, svg_end);
  XML_SetProcessingInstructionHandler(parser.get(), svg_instruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), svg_doctype);
  XML_SetEntityDeclHandler(parser.get(), svg_entity_declaration);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("SVG is too complex");
  const XML_Status status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  if (walk.failure) return fail(std::string(*walk.failure));
  if (status != XML_STATUS_OK) return fail(std::string(svg_parse_error(parser.get(), bytes)));
  if (!walk.root_seen || walk.depth != 0) return fail("Empty or incomplete SVG");
  return base::ok();
}

Result<void> validate_logo_data_url(const std::optional<std::string_view>& logo) {
  if (!logo) return base::ok();
  const std::string_view text = *logo;
  if (text.size() > kLogoMaxTextBytes) return fail(std::string(kTooLarge));
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return fail("Invalid logo data URL");
  const std::string_view prefix = text.substr(0, comma);
  auto data = base::base64_decode(text.substr(comma + 1));
  if (!data.ok()) return fail("Invalid logo base64");
  if (data->size() > kLogoMaxDataBytes) return fail(std::string(kTooLarge));
  if (prefix == kSvgPrefix) return check_svg_logo(*data);
  const bool png = prefix == kPngPrefix;
  if (!png && prefix != kJpegPrefix) return fail("Логотип должен быть PNG, JPEG или SVG в формате data URL");
  if (!(png ? png_decodes(*data) : jpeg_decodes(*data))) return fail(std::string(kBadImage));
  return base::ok();
}

}  // namespace veldcrawl::commands::reports
