// The service's hashes through OpenSSL, and random bytes from the kernel.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "Crypto.h"

namespace zqserve {

namespace {

// The algorithms are fetched once: a fetch at each call, as the one-shot functions make, takes
// the provider store's lock and raises reference counts that every thread shares, which the
// threads that answer requests at once then fight over.
EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("OpenSSL offers no SHA-256");
  return md;
}

EVP_MAC* hmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) throw std::runtime_error("OpenSSL offers no HMAC");
  return mac;
}

// A thread's own HMAC context, keyed with the key of its last use, so that a hash with the same
// key sets up nothing again.
struct ThreadHmac {
  ThreadHmac() = default;
  ThreadHmac(const ThreadHmac&) = delete;
  ThreadHmac& operator=(const ThreadHmac&) = delete;
  ~ThreadHmac() { EVP_MAC_CTX_free(context); }
  EVP_MAC_CTX* context = nullptr;
  std::optional<std::string> key;  // none until it is keyed (an empty key is a key)
};

}  // namespace

std::string randomBytes(size_t count) {
  std::string bytes(count, '\0');
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so each pass continues where the last one
  // stopped. A count of zero skips the loop.
  while (filled < count) {
    const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    // A signal interrupted the call before any bytes arrived, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; otherwise the loop could go round without progress.
    if (got <= 0) throw std::runtime_error("the operating system gave no random bytes");
    filled += static_cast<size_t>(got);
  }
  return bytes;
}

std::string slowHash(const std::string& password, const std::string& salt, uint32_t iterations) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("cannot derive a password hash");
  return out;
}

std::string keyedHash(const std::string& key, const std::string& message) {
  thread_local ThreadHmac own;
  if (own.context == nullptr && (own.context = EVP_MAC_CTX_new(hmac())) == nullptr)
    throw std::runtime_error("cannot compute a keyed hash");
  int ready = 0;
  if (own.key == key) {
    ready = EVP_MAC_init(own.context, nullptr, 0, nullptr);  // the same key again
  } else {
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end()};
    own.key.reset();
    ready = EVP_MAC_init(own.context, reinterpret_cast<const unsigned char*>(key.data()),
                         key.size(), parameters);
    if (ready == 1) own.key = key;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (ready != 1 ||
      EVP_MAC_update(own.context, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      EVP_MAC_final(own.context, out, &length, sizeof out) != 1)
    throw std::runtime_error("cannot compute a keyed hash");
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string digest(const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), out, &length, sha256(), nullptr) != 1)
    throw std::runtime_error("cannot compute a digest");
  return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace zqserve
