#include "commands/crawl/frontend_log.hpp"

#include "base/crawl_log.hpp"

namespace veldcrawl::commands::crawl {

std::string frontend_log_text(std::string_view message) {
  std::string text = "frontend ";
  if (message.size() <= kFrontendLogLimit) {
    text += message;
    return text;
  }
  // Back off over continuation bytes (10xxxxxx), so the cut never splits a character.
  std::size_t cut = kFrontendLogLimit;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  text += message.substr(0, cut);
  text += "... [truncated]";
  return text;
}

void write_crawl_log(std::string_view message) {
  base::crawl_log(frontend_log_text(message));
}

}  // namespace veldcrawl::commands::crawl
