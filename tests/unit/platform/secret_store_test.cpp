#include "platform/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace veldcrawl::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes, fs::perms perms) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::permissions(path, perms);
}

// Each test gets its own folder and key file; the per-user location is never touched.
class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() /
              ("veldcrawl-secret-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    key_path_ = folder_ / "config" / "veldcrawl" / "secret.key";
    set_secret_key_path_override(key_path_);
  }
  void TearDown() override {
    set_secret_key_path_override(std::nullopt);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
  fs::path key_path_;
};

TEST_F(SecretStoreTest, RoundTripsSecretsOfEveryShape) {
  for (const std::string& plain : {std::string(), std::string("hunter2"), std::string("пароль \"x\"\n\\"),
                                   std::string("a\0b", 3), std::string(5000, 'k')}) {
    const auto sealed = protect_secret(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(sealed->size(), 1 + 12 + plain.size() + 16);
    if (plain.size() >= 4) {
      EXPECT_EQ(sealed->find(plain), std::string::npos) << "plain text visible";
    }
    const auto opened = unprotect_secret(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(SecretStoreTest, EveryProtectionUsesAFreshNonce) {
  const auto first = protect_secret("same secret");
  const auto second = protect_secret("same secret");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
}

TEST_F(SecretStoreTest, TamperedOrTruncatedBytesFail) {
  const auto sealed = protect_secret("top secret token");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  // One flipped bit in the format byte, the nonce, the ciphertext and the tag.
  for (const std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{14}, sealed->size() - 1}) {
    std::string tampered = *sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    const auto opened = unprotect_secret(tampered);
    EXPECT_FALSE(opened.ok()) << "byte " << at;
    if (!opened.ok()) {
      EXPECT_EQ(opened.error().find("top secret"), std::string::npos);
    }
  }
  EXPECT_FALSE(unprotect_secret(sealed->substr(0, sealed->size() - 1)).ok());
  EXPECT_FALSE(unprotect_secret(sealed->substr(0, 28)).ok());
  EXPECT_FALSE(unprotect_secret("").ok());
}

TEST_F(SecretStoreTest, KeyFileIsCreatedPrivateAndReused) {
  ASSERT_FALSE(fs::exists(key_path_));
  const auto sealed = protect_secret("s");
  ASSERT_TRUE(sealed.ok()) << sealed.error();

  struct stat file_info {};
  ASSERT_EQ(::stat(key_path_.c_str(), &file_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(file_info.st_size, 32);
  struct stat folder_info {};
  ASSERT_EQ(::stat(key_path_.parent_path().c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);

  const std::string key = read_file(key_path_);
  ASSERT_TRUE(protect_secret("t").ok());
  EXPECT_EQ(read_file(key_path_), key) << "an existing key must be kept";
  // No temporary files are left beside the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_path_.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(*unprotect_secret(*sealed), "s");
}

TEST_F(SecretStoreTest, BytesSealedUnderAnotherKeyDoNotOpen) {
  const auto sealed = protect_secret("secret");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  set_secret_key_path_override(folder_ / "other" / "secret.key");
  EXPECT_FALSE(unprotect_secret(*sealed).ok());
}

TEST_F(SecretStoreTest, UnusableKeyFileIsAnErrorAndIsNeverReplaced) {
  struct Case {
    const char* name;
    std::string bytes;
    fs::perms perms;
  };
  const Case cases[] = {
      {"too short", std::string(31, 'k'), fs::perms::owner_read | fs::perms::owner_write},
      {"too long", std::string(33, 'k'), fs::perms::owner_read | fs::perms::owner_write},
      {"empty", std::string(), fs::perms::owner_read | fs::perms::owner_write},
      {"readable by others", std::string(32, 'k'),
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
  };
  fs::create_directories(key_path_.parent_path());
  for (const Case& c : cases) {
    write_file(key_path_, c.bytes, c.perms);
    const auto sealed = protect_secret("x");
    EXPECT_FALSE(sealed.ok()) << c.name;
    if (!sealed.ok()) {
      EXPECT_NE(sealed.error().find(key_path_.string()), std::string::npos) << sealed.error();
    }
    EXPECT_EQ(read_file(key_path_), c.bytes) << c.name;
  }
  // A folder where the key file should be.
  fs::remove(key_path_);
  fs::create_directory(key_path_);
  EXPECT_FALSE(protect_secret("x").ok());
}

TEST_F(SecretStoreTest, UnreadableKeyFileIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  fs::create_directories(key_path_.parent_path());
  write_file(key_path_, std::string(32, 'k'), fs::perms::none);
  EXPECT_FALSE(protect_secret("x").ok());
}

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecretKeyPath, FollowsXdgConfigHomeThenHome) {
  set_secret_key_path_override(std::nullopt);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(*secret_key_path(), fs::path("/xdg/config/veldcrawl/secret.key"));
  }
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unusable);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(*secret_key_path(), fs::path("/home/someone/.config/veldcrawl/secret.key"));
  }
  set_secret_key_path_override(fs::path("/elsewhere/k"));
  EXPECT_EQ(*secret_key_path(), fs::path("/elsewhere/k"));
  set_secret_key_path_override(std::nullopt);
}

}  // namespace
}  // namespace veldcrawl::platform
