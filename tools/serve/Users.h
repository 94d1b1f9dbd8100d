// The users file: one line per user, "NAME:pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt and hash in
// base64), readable by its owner only. No password is kept in the clear anywhere.
#pragma once

#include <map>
#include <string>

namespace zqserve {

class Users {
 public:
  // Reads and checks the file; throws std::runtime_error naming the file and the fault.
  static Users load(const std::string& path);

  // Slow on purpose; takes as long for an unknown name as for a known one.
  bool verify(const std::string& name, const std::string& password) const;
  size_t size() const { return hashes_.size(); }

 private:
  std::map<std::string, std::string> hashes_;  // name -> stored hash
};

// Letters, digits, '.', '_' and '-', 1 to 64 of them.
bool isUserName(const std::string& name);

// Adds the user, or gives a known user a new password; the file is made when missing.
void addUser(const std::string& path, const std::string& name, const std::string& password);

// When the users file is missing: makes it with the user "admin" and a random password, which is
// written to a new file beside it (readable by this user only). Returns that file's path, or an
// empty string when a users file exists.
std::string makeFirstUser(const std::string& path);

}  // namespace zqserve
