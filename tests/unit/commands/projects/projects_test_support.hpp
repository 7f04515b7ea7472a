// Shared set-up of the project command tests: a scratch application root with the full schema, a
// private key file for the secret store, and a valid settings record to start from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../../storage/storage_test_support.hpp"
#include "base/app_root.hpp"
#include "codecs/crawl_settings.hpp"
#include "platform/secret_store.hpp"
#include "storage/database.hpp"

namespace veldcrawl::commands::projects::testing {

using storage::testing::expect_ok;

// Settings that pass every check, as the interface sends them.
inline codecs::CrawlSettingsInput valid_settings() {
  codecs::CrawlSettingsInput s;
  s.max_url_limit = 500;
  s.respect_robots_txt = true;
  s.crawl_scope = "hostWithWww";
  s.url_parameter_policy = "keepAll";
  s.canonicalized_url_policy = "crawlAll";
  s.collect_seo = s.collect_technical = s.collect_links = s.collect_content = s.collect_resources = true;
  s.collect_structured_data = s.collect_images = s.collect_accessibility = s.collect_security = true;
  s.collect_international = s.collect_social = true;
  s.render_mode = "detectOnly";
  s.crawl_depth = 5;
  s.retry_delay_ms = 500;
  s.concurrency = 4;
  s.user_agent = "VeldcrawlBot/1.0";
  return s;
}

class ProjectsDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::set_app_root_override(folder_.path() / "app");
    platform::set_secret_key_path_override(folder_.path() / "key" / "secret.key");
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
  }
  void TearDown() override {
    pool_.reset();
    platform::set_secret_key_path_override(std::nullopt);
    base::set_app_root_override(std::nullopt);
  }

  storage::DatabasePool& pool() { return *pool_; }

  storage::testing::ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

}  // namespace veldcrawl::commands::projects::testing
