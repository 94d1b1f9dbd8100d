#include "TlsContext.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <stdexcept>

#include "ServePlatform.h"

namespace zqserve {

namespace {

constexpr char kTls12Suites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The key's text, wiped from memory when it has been handed to the library.
class KeyText {
 public:
  explicit KeyText(std::string text) : text_(std::move(text)) {}
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  ~KeyText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

boost::asio::ssl::context makeTlsContext(const std::string& certificateFile,
                                         const std::string& keyFile) {
  namespace ssl = boost::asio::ssl;
  ssl::context context(ssl::context::tls_server);
  SSL_CTX* native = context.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Suites) != 1)
    throw std::runtime_error("the TLS library refused the service's protocol settings");
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                  SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
  // The key is read through the rule for the service's private files: a regular file of this
  // user that nobody else can read or write, and not a link.
  const KeyText key(readPrivateFile(keyFile));
  boost::system::error_code failed;
  context.use_certificate_chain_file(certificateFile, failed);
  if (failed)
    throw std::runtime_error("cannot use the certificate " + certificateFile + ": " +
                             failed.message());
  context.use_private_key(boost::asio::buffer(key.text()), ssl::context::pem, failed);
  if (failed || SSL_CTX_check_private_key(native) != 1)
    throw std::runtime_error("cannot use the key " + keyFile + " with the certificate " +
                             certificateFile);
  return context;
}

}  // namespace zqserve
