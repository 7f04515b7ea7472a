#include "commands/reports/url_text.hpp"

#include "base/readable_url.hpp"

namespace veldcrawl::commands::reports {

std::string url_text(std::string_view stored_url) {
  return base::readable_url(stored_url);
}

std::vector<std::string> url_texts(const std::vector<std::string>& stored_urls) {
  std::vector<std::string> texts;
  texts.reserve(stored_urls.size());
  for (const std::string& url : stored_urls) texts.push_back(url_text(url));
  return texts;
}

}  // namespace veldcrawl::commands::reports
