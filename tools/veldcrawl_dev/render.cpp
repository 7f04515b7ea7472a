// veldcrawl-dev render [--user-agent UA] URL: renders one page in the headless browser as the
// crawl does and prints the rendered HTML's length, the time taken and the JavaScript errors.
#include <chrono>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "crawler/render/render_page.hpp"

namespace veldcrawl::dev {

int run_render(std::span<const std::string_view> args) {
  crawler::render::RenderRequest request;
  request.user_agent = "veldcrawl bot";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--user-agent" && i + 1 < args.size()) {
      request.user_agent = std::string(args[++i]);
    } else if (request.url.empty() && !args[i].starts_with("--")) {
      request.url = std::string(args[i]);
    } else {
      request.url.clear();
      break;
    }
  }
  if (request.url.empty()) {
    std::cerr << "usage: veldcrawl-dev render [--user-agent UA] URL\n";
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  auto rendered = crawler::render::render_page(request);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  if (!rendered) {
    std::cerr << rendered.error() << "\n";
    std::cout << "render_time_ms=" << elapsed << "\n";
    return 1;
  }
  std::cout << "html_length=" << rendered->html.size() << "\n";
  std::cout << "render_time_ms=" << elapsed << "\n";
  std::cout << "js_errors=" << rendered->js_errors.size() << "\n";
  for (const auto& error : rendered->js_errors) std::cout << error << "\n";
  return 0;
}

}  // namespace veldcrawl::dev
