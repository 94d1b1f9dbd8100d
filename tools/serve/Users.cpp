#include "Users.h"

#include <sstream>
#include <stdexcept>

#include "Crypto.h"
#include "ServePlatform.h"

namespace zqserve {

namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr uint32_t kIterations = 600'000;
constexpr uint32_t kMostIterations = 10'000'000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kFirstPasswordBytes = 18;  // 24 characters of base64

struct Stored {
  uint32_t iterations = 0;
  std::string salt;
  std::string hash;
};

bool parseStored(const std::string& text, Stored& stored) {
  std::istringstream in(text);
  std::string scheme, iterations, salt, hash, rest;
  if (!std::getline(in, scheme, '$') || scheme != kScheme || !std::getline(in, iterations, '$') ||
      !std::getline(in, salt, '$') || !std::getline(in, hash, '$') || std::getline(in, rest))
    return false;
  if (iterations.empty() || iterations.size() > 8 ||
      iterations.find_first_not_of("0123456789") != std::string::npos)
    return false;
  stored.iterations = static_cast<uint32_t>(std::stoul(iterations));
  return stored.iterations > 0 && stored.iterations <= kMostIterations &&
         fromBase64(salt, stored.salt) && fromBase64(hash, stored.hash) &&
         stored.hash.size() == 32 && !stored.salt.empty();
}

std::string hashed(const std::string& password) {
  const std::string salt = randomBytes(kSaltBytes);
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + toBase64(salt) + "$" +
         toBase64(slowHash(password, salt, kIterations));
}

std::map<std::string, std::string> parse(const std::string& path, const std::string& content) {
  std::map<std::string, std::string> hashes;
  std::istringstream in(content);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    Stored stored;
    if (colon == std::string::npos || !isUserName(line.substr(0, colon)) ||
        !parseStored(line.substr(colon + 1), stored))
      throw std::runtime_error(path + " line " + std::to_string(number) +
                               " is not NAME:" + kScheme + "$ITERATIONS$SALT$HASH");
    hashes[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return hashes;
}

void write(const std::string& path, const std::map<std::string, std::string>& hashes) {
  std::string content = "# zqhost serve users: NAME:" + std::string(kScheme) +
                        "$ITERATIONS$SALT$HASH (zqhost serve --add-user NAME)\n";
  for (const auto& [name, stored] : hashes) content += name + ":" + stored + "\n";
  writePrivateFile(path, content);
}

}  // namespace

bool isUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

Users Users::load(const std::string& path) {
  Users users;
  users.hashes_ = parse(path, readPrivateFile(path));
  if (users.hashes_.empty())
    throw std::runtime_error(path + " has no user; add one with zqhost serve --add-user NAME");
  return users;
}

bool Users::verify(const std::string& name, const std::string& password) const {
  // An unknown name is checked against a made-up hash, so that its answer takes as long.
  static const std::string kNobody = hashed("");
  const auto found = hashes_.find(name);
  Stored stored;
  parseStored(found != hashes_.end() ? found->second : kNobody, stored);
  const bool same = sameBytes(slowHash(password, stored.salt, stored.iterations), stored.hash);
  return same && found != hashes_.end();
}

void addUser(const std::string& path, const std::string& name, const std::string& password) {
  if (!isUserName(name))
    throw std::runtime_error("a user's name is 1 to 64 letters, digits, '.', '_' or '-'");
  if (password.empty()) throw std::runtime_error("the password is empty");
  std::map<std::string, std::string> hashes;
  if (fileExists(path)) hashes = parse(path, readPrivateFile(path));
  hashes[name] = hashed(password);
  write(path, hashes);
}

std::string makeFirstUser(const std::string& path) {
  if (fileExists(path)) return "";
  std::string password = toBase64(randomBytes(kFirstPasswordBytes));
  std::string passwordPath = path + "-admin-password";
  if (!createPrivateFile(passwordPath, password + "\n"))
    throw std::runtime_error(
        passwordPath +
        " exists from an earlier first start; remove it or add a user with --add-user NAME");
  write(path, {{"admin", hashed(password)}});
  return passwordPath;
}

}  // namespace zqserve
