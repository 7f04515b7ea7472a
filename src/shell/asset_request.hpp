// The desktop host's own origin and the embedded file a request of its custom scheme asks for,
// read without GTK so that hostile addresses can be tried on them alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::shell {

// The scheme the web views load the interface from, and its one host.
inline constexpr const char* kAppScheme = "veldcrawl";
inline constexpr std::string_view kAppSchemeHost = "localhost";
inline constexpr const char* kAppOriginPrefix = "veldcrawl://localhost/";

// True for a URL of the application's origin: the scheme and host above, no user name, password or
// port.
[[nodiscard]] bool is_own_origin(std::string_view uri);

// The path of the embedded file a request of the scheme asks for, for the asset table's lookup:
// the URL's path (dot segments, "%2e" forms among them, already resolved by the URL parser)
// percent-decoded as the WHATWG URL standard's percent-decode does. None for a URI that is not a
// URL of the application's origin, and for a path whose decoding would read as another path than
// the parser read: one in which an encoded "/" or a "\" (raw or encoded) would part segments, or
// which would hold a NUL or another control byte. So each segment of the answer is one decoded
// segment of the URL's path, and none of them is "." or "..".
[[nodiscard]] std::optional<std::string> asset_request_path(std::string_view uri);

}  // namespace veldcrawl::shell
