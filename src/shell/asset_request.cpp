#include "shell/asset_request.hpp"

#include "base/ascii.hpp"
#include "base/url.hpp"

namespace veldcrawl::shell {
namespace {

bool is_own_origin_url(const base::Url& url) {
  return url.scheme() == kAppScheme && url.has_host() && url.host() == kAppSchemeHost &&
         url.username().empty() && url.password().empty() && !url.port().has_value();
}

}  // namespace

bool is_own_origin(std::string_view uri) {
  const auto url = base::Url::parse(uri);
  return url && is_own_origin_url(*url);
}

std::optional<std::string> asset_request_path(std::string_view uri) {
  const auto url = base::Url::parse(uri);
  if (!url || !is_own_origin_url(*url)) return std::nullopt;
  const std::string_view raw = url->pathname();
  // An encoded "/" would decode into a separator; a backslash (raw or encoded) is refused below.
  for (std::size_t at = raw.find('%'); at != std::string_view::npos; at = raw.find('%', at + 1)) {
    if (base::ascii_lower(raw.substr(at + 1, 2)) == "2f") return std::nullopt;
  }
  std::string path = base::percent_decode(raw);
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') return std::nullopt;
  }
  return path;
}

}  // namespace veldcrawl::shell
