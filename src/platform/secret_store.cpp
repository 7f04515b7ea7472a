#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace veldcrawl::platform {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr unsigned char kFormatVersion = 1;
// Bound into every tag, so bytes sealed for another purpose under the same key do not open here.
constexpr std::string_view kAssociatedData = "veldcrawl crawl secret";

std::mutex g_mutex;  // guards the override and the creation of the key file
std::optional<std::filesystem::path> g_override;

// A key that is wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string errno_text(int error) {
  return std::strerror(error);
}

std::string openssl_error_text(std::string_view what) {
  std::string text = "Secret protection failed: ";
  text += what;
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    text += " (";
    text += buffer.data();
    text += ')';
  }
  return text;
}

Result<std::filesystem::path> default_key_path() {
  // XDG Base Directory Specification: a relative XDG_CONFIG_HOME is invalid and ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "veldcrawl" / "secret.key";
  const char* home = std::getenv("HOME");
  std::filesystem::path home_dir;
  if (home && *home == '/') {
    home_dir = home;
  } else {
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') {
      return fail("Secret key folder is unavailable: neither XDG_CONFIG_HOME nor HOME is set");
    }
    home_dir = entry->pw_dir;
  }
  return home_dir / ".config" / "veldcrawl" / "secret.key";
}

// Creates every missing folder of `folder` with mode 0700.
Result<void> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail("Secret key folder " + built.string() + " cannot be created: " + errno_text(errno));
  }
  return base::ok();
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

enum class ReadOutcome { read, missing, failed };

// Reads the key file; `missing` when there is none, `failed` (with `error` set) when it is unusable.
ReadOutcome read_key_file(const std::filesystem::path& path, Key& key, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadOutcome::missing;
    error = "Secret key file " + path.string() + " cannot be read: " + errno_text(errno);
    return ReadOutcome::failed;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = "Secret key file " + path.string() + " cannot be read: " + errno_text(errno);
    return ReadOutcome::failed;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "Secret key file " + path.string() + " is not a regular file";
    return ReadOutcome::failed;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    error = "Secret key file " + path.string() +
            " must belong to the current user and be readable by no one else";
    return ReadOutcome::failed;
  }
  if (info.st_size != static_cast<off_t>(kKeySize)) {
    error = "Secret key file " + path.string() + " has the wrong size: expected " + std::to_string(kKeySize) +
            " bytes";
    return ReadOutcome::failed;
  }
  std::size_t have = 0;
  while (have < kKeySize) {
    const ssize_t got = ::read(fd.get(), key.bytes.data() + have, kKeySize - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = "Secret key file " + path.string() +
              " cannot be read: " + (got < 0 ? errno_text(errno) : std::string("unexpected end of file"));
      return ReadOutcome::failed;
    }
    have += static_cast<std::size_t>(got);
  }
  return ReadOutcome::read;
}

// Writes a fresh key to `path`, unless another process got there first. The key is written to a
// private temporary file and linked into place, so no reader ever sees a partly written key.
Result<void> create_key_file(const std::filesystem::path& path) {
  if (auto made = make_private_folders(path.parent_path()); !made) return made;
  Key key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return fail(openssl_error_text("no random bytes for the key"));
  }
  std::string temp = path.string() + ".XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0)
    return fail("Secret key file " + path.string() + " cannot be created: " + errno_text(errno));
  const auto discard = [&](std::string message) {
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), key.bytes.data(), key.bytes.size()) ||
      ::fsync(fd.get()) != 0) {
    const int error = errno;
    return discard("Secret key file " + path.string() + " cannot be written: " + errno_text(error));
  }
  if (!fd.close())
    return discard("Secret key file " + path.string() + " cannot be written: " + errno_text(errno));
  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    return discard("Secret key file " + path.string() + " cannot be created: " + errno_text(errno));
  }
  ::unlink(temp.c_str());
  return base::ok();
}

Result<void> load_key(Key& key) {
  const std::lock_guard lock(g_mutex);
  std::filesystem::path path;
  if (g_override) {
    path = *g_override;
  } else {
    auto found = default_key_path();
    if (!found) return found.take_error();
    path = std::move(*found);
  }
  std::string error;
  switch (read_key_file(path, key, error)) {
    case ReadOutcome::read:
      return base::ok();
    case ReadOutcome::failed:
      return fail(std::move(error));
    case ReadOutcome::missing:
      break;
  }
  if (auto created = create_key_file(path); !created) return created;
  // Read back what is now in place: ours, or the key of a process that created it at the same time.
  switch (read_key_file(path, key, error)) {
    case ReadOutcome::read:
      return base::ok();
    case ReadOutcome::missing:
      return fail("Secret key file " + path.string() + " vanished after it was created");
    case ReadOutcome::failed:
      break;
  }
  return fail(std::move(error));
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Result<std::filesystem::path> secret_key_path() {
  {
    const std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
  }
  return default_key_path();
}

void set_secret_key_path_override(std::optional<std::filesystem::path> path) {
  const std::lock_guard lock(g_mutex);
  g_override = std::move(path);
}

Result<std::string> protect_secret(std::string_view plain) {
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - 64)
    return fail("Secret protection failed: secret too long");
  Key key;
  if (auto loaded = load_key(key); !loaded) return loaded.take_error();

  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  bytes[0] = kFormatVersion;
  unsigned char* nonce = bytes + 1;
  unsigned char* cipher = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
    return fail(openssl_error_text("no random nonce"));

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(kAssociatedData),
                        static_cast<int>(kAssociatedData.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes, 1) != 1) {
    return fail(openssl_error_text("cipher setup"));
  }
  int written = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), cipher, &written, bytes_of(plain), static_cast<int>(plain.size())) !=
        1) {
      return fail(openssl_error_text("encryption"));
    }
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &tail) != 1 ||
      static_cast<std::size_t>(written + tail) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          cipher + plain.size()) != 1) {
    return fail(openssl_error_text("encryption"));
  }
  return out;
}

Result<std::string> unprotect_secret(std::string_view protected_bytes) {
  if (protected_bytes.size() < 1 + kNonceSize + kTagSize ||
      protected_bytes.size() > static_cast<std::size_t>(INT_MAX) - 64) {
    return fail("Secret cannot be unprotected: the protected bytes have the wrong length");
  }
  const unsigned char* bytes = bytes_of(protected_bytes);
  if (bytes[0] != kFormatVersion) return fail("Secret cannot be unprotected: unknown protection format");
  Key key;
  if (auto loaded = load_key(key); !loaded) return loaded.take_error();

  const unsigned char* nonce = bytes + 1;
  const unsigned char* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = protected_bytes.size() - 1 - kNonceSize - kTagSize;
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), cipher + cipher_size, kTagSize);

  std::string plain(cipher_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(kAssociatedData),
                        static_cast<int>(kAssociatedData.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes, 1) != 1) {
    return fail(openssl_error_text("cipher setup"));
  }
  int written = 0;
  if (cipher_size > 0 &&
      EVP_DecryptUpdate(ctx.get(), out, &written, cipher, static_cast<int>(cipher_size)) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(openssl_error_text("decryption"));
  }
  int tail = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &tail) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return fail("Secret cannot be unprotected: the protected bytes were altered or sealed under another key");
  }
  return plain;
}

}  // namespace veldcrawl::platform
