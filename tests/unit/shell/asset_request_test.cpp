#include "shell/asset_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldcrawl::shell {
namespace {

TEST(AssetRequest, DecodesThePathOfTheOwnOriginAndNothingThatWouldPartItAnew) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"veldcrawl://localhost/", "/"},
      {"veldcrawl://localhost", ""},
      {"veldcrawl://localhost/assets/index-AbCd1234.js?v=1#top", "/assets/index-AbCd1234.js"},
      {"veldcrawl://localhost/caf%C3%A9%20menu", "/caf\xC3\xA9 menu"},
      {"veldcrawl://localhost/%252F", "/%2F"},
      {"veldcrawl://localhost/%zz%4", "/%zz%4"},
      // Dot segments, encoded or not, are the URL parser's to resolve.
      {"veldcrawl://localhost/a/../b", "/b"},
      {"veldcrawl://localhost/%2e%2E/.%2e/secret/%2e/x", "/secret/x"},
      // An encoded slash or backslash would make segments of its own.
      {"veldcrawl://localhost/assets%2Findex-AbCd1234.js", std::nullopt},
      {"veldcrawl://localhost/assets%2f..%2f..%2fetc%2fpasswd", std::nullopt},
      {"veldcrawl://localhost/a%5C..%5Cindex.html", std::nullopt},
      {"veldcrawl://localhost/a\\b", std::nullopt},
      // No file of the table has a control byte in its name.
      {"veldcrawl://localhost/index.html%00.png", std::nullopt},
      {"veldcrawl://localhost/a%0Ab", std::nullopt},
      {"veldcrawl://localhost/a%7F", std::nullopt},
      // Only the application's origin.
      {"veldcrawl://localhost:8080/", std::nullopt},
      {"veldcrawl://user@localhost/", std::nullopt},
      {"veldcrawl://other/", std::nullopt},
      {"http://localhost/", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(asset_request_path(c.uri), c.path);
    EXPECT_EQ(is_own_origin(c.uri), std::string_view(c.uri).starts_with("veldcrawl://localhost/") ||
                                        std::string_view(c.uri) == "veldcrawl://localhost");
  }
}

}  // namespace
}  // namespace veldcrawl::shell
