// The trusted root certificates of the HTTP client: the Mozilla root list as Debian's
// ca-certificates ships it, embedded as PEM text when the program is built, so that a crawl
// trusts the same roots on every machine.
#pragma once

#include <string_view>

namespace veldcrawl::platform {

// Every root certificate, PEM-encoded, one after the other.
[[nodiscard]] std::string_view embedded_ca_roots();

}  // namespace veldcrawl::platform
