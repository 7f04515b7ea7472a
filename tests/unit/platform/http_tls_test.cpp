// TLS: the client trusts only the embedded root list, so a server whose certificate no listed root
// signed is refused, whatever else about the connection is right.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/http.hpp"

namespace veldcrawl::platform {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Writes a fresh self-signed certificate for site.localhost and its key as PEM files.
void write_self_signed(const fs::path& cert_path, const fs::path& key_path) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  std::unique_ptr<X509, CertFree> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("site.localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* alt_name =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:site.localhost");
  ASSERT_NE(alt_name, nullptr);
  X509_add_ext(cert.get(), alt_name, -1);
  X509_EXTENSION_free(alt_name);
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  std::unique_ptr<FILE, FileClose> cert_file(std::fopen(cert_path.c_str(), "w"));
  std::unique_ptr<FILE, FileClose> key_file(std::fopen(key_path.c_str(), "w"));
  ASSERT_TRUE(cert_file && key_file);
  ASSERT_EQ(PEM_write_X509(cert_file.get(), cert.get()), 1);
  ASSERT_EQ(PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
}

TEST(HttpClientTls, RefusesACertificateNoEmbeddedRootSigned) {
  std::random_device random;
  const fs::path folder = fs::temp_directory_path() / ("veldcrawl-tls-test-" + std::to_string(::getpid()) +
                                                       "-" + std::to_string(random()));
  fs::create_directories(folder);
  write_self_signed(folder / "cert.pem", folder / "key.pem");
  if (HasFatalFailure()) return;

  httplib::SSLServer server((folder / "cert.pem").c_str(), (folder / "key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("tls", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The server itself works for a client that does not check its certificate.
  httplib::SSLClient unchecked("127.0.0.1", port);
  unchecked.enable_server_certificate_verification(false);
  const auto control = unchecked.Get("/");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->body, "tls");

  auto client = HttpClient::create({.user_agent = "veldcrawl-test"});
  ASSERT_TRUE(client.ok());
  const std::string url = "https://site.localhost:" + std::to_string(port) + "/";
  const auto response = client.value()->fetch({.url = url});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");

  server.stop();
  thread.join();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veldcrawl::platform
