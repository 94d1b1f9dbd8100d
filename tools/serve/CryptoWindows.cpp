// The service's hashes and random bytes through the Windows cryptography API (CNG).
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "Crypto.h"

namespace zqserve {

namespace {

// An algorithm provider of SHA-256, plain or keyed (HMAC), closed when destroyed.
class Sha256Provider {
 public:
  // A failed open throws from the constructor, so the destructor never runs and there is no handle
  // left to close.
  explicit Sha256Provider(bool keyed) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0)))
      throw std::runtime_error("cannot open the SHA-256 provider");
  }
  Sha256Provider(const Sha256Provider&) = delete;
  Sha256Provider& operator=(const Sha256Provider&) = delete;
  ~Sha256Provider() { BCryptCloseAlgorithmProvider(handle_, 0); }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// CNG takes its input buffers as non-const pointers too, hence the cast. The same pointer also
// serves for output, but only on the non-const strings made in these functions.
PUCHAR bytesOf(const std::string& text) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

std::string hashWith(bool keyed, const std::string& key, const std::string& message) {
  const Sha256Provider provider(keyed);
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string out(32, '\0');
  // The chain stops at the first call that fails, so data is added and the hash finished only on a
  // hash object that was created. BCryptFinishHash wants an output buffer of exactly the digest's
  // size, which is the 32 bytes of `out`.
  const bool done =
      BCRYPT_SUCCESS(BCryptCreateHash(provider.get(), &hash, nullptr, 0,
                                      keyed ? bytesOf(key) : nullptr,
                                      keyed ? static_cast<ULONG>(key.size()) : 0, 0)) &&
      BCRYPT_SUCCESS(
          BCryptHashData(hash, bytesOf(message), static_cast<ULONG>(message.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, bytesOf(out), static_cast<ULONG>(out.size()), 0));
  // Destroyed before the throw below, so that a failure halfway leaks nothing, and before
  // `provider` closes its algorithm handle at the end of the scope.
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (!done) throw std::runtime_error("cannot compute a hash");
  return out;
}

}  // namespace

std::string randomBytes(size_t count) {
  std::string bytes(count, '\0');
  // The system-preferred flag requires a null algorithm handle, so no provider is opened here.
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytesOf(bytes), static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the operating system gave no random bytes");
  return bytes;
}

std::string slowHash(const std::string& password, const std::string& salt, uint32_t iterations) {
  // PBKDF2 uses HMAC as its pseudo-random function, so the provider must be the keyed kind even
  // though no key is passed to it here.
  const Sha256Provider provider(true);
  std::string out(32, '\0');
  if (!BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(provider.get(), bytesOf(password),
                                            static_cast<ULONG>(password.size()), bytesOf(salt),
                                            static_cast<ULONG>(salt.size()), iterations,
                                            bytesOf(out), static_cast<ULONG>(out.size()), 0)))
    throw std::runtime_error("cannot derive a password hash");
  return out;
}

std::string keyedHash(const std::string& key, const std::string& message) {
  return hashWith(true, key, message);
}

// The key argument is ignored when `keyed` is false.
std::string digest(const std::string& message) { return hashWith(false, "", message); }

}  // namespace zqserve
