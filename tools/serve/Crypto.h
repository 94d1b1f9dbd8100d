// The few cryptographic operations the service needs: random bytes from the operating system,
// a slow salted password hash, keyed and plain digests, and comparison in constant time.
#pragma once

#include <cstdint>
#include <string>

namespace zqserve {

// `count` bytes from the operating system's random source; throws std::runtime_error on failure.
std::string randomBytes(size_t count);

// PBKDF2 with HMAC-SHA-256: 32 bytes derived from the password and salt.
std::string slowHash(const std::string& password, const std::string& salt, uint32_t iterations);

std::string keyedHash(const std::string& key, const std::string& message);  // HMAC-SHA-256
std::string digest(const std::string& message);                             // SHA-256

// True when both hold the same bytes; the time taken depends on the lengths only.
bool sameBytes(const std::string& a, const std::string& b);

std::string toBase64(const std::string& bytes);
// Strict standard base64 with padding; false for anything else.
bool fromBase64(const std::string& text, std::string& bytes);
std::string toHex(const std::string& bytes);

}  // namespace zqserve
