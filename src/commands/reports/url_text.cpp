#include "commands/reports/url_text.hpp"

#include "base/readable_url.hpp"
#include "commands/reports/html.hpp"

namespace veldcrawl::commands::reports {

std::string url_text(std::string_view stored_url) {
  return base::readable_url(stored_url);
}

std::string url_html(std::string_view stored_url) {
  const std::string readable = url_text(stored_url);
  if (readable.empty()) return {};
  std::string out = "<span dir=\"ltr\">";
  for (const base::UrlPiece& piece : base::url_pieces(readable)) {
    if (piece.segment) out.append("<bdi>");
    out.append(escape_html(piece.text));
    if (piece.segment) out.append("</bdi>");
  }
  out.append("</span>");
  return out;
}

std::vector<std::string> url_texts(const std::vector<std::string>& stored_urls) {
  std::vector<std::string> texts;
  texts.reserve(stored_urls.size());
  for (const std::string& url : stored_urls) texts.push_back(url_text(url));
  return texts;
}

}  // namespace veldcrawl::commands::reports
