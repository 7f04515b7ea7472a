// veldcrawl-dev url-lookalikes: ICU's data behind the readable form of URLs, for the interface,
// which cannot call ICU (web/src/lib/urlLookalikes.json).
#pragma once

#include <span>
#include <string_view>

namespace veldcrawl::dev {

int run_url_lookalikes(std::span<const std::string_view> args);

}  // namespace veldcrawl::dev
