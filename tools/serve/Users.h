// The users file: one line per account, "NAME:ROLE:pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt and
// hash in base64), readable by its owner only. No password is kept in the clear anywhere. A line
// of the older form without a role, "NAME:pbkdf2-sha256$…", is an Administrator.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zqserve {

struct Account {
  std::string name;
  std::string role;  // one of the predefined roles
  std::string etag;  // W/"…": changes with the account's role or password
};

class Users {
 public:
  // Reads and checks the file; throws std::runtime_error naming the file and the fault.
  explicit Users(std::string path);
  Users(const Users&) = delete;
  Users& operator=(const Users&) = delete;

  // The account when the password is right. Slow on purpose; takes as long for an unknown name
  // as for a known one.
  std::optional<Account> verify(const std::string& name, const std::string& password) const;
  std::optional<Account> find(const std::string& name) const;
  // The account's role alone, as every request asks it: no tag is made for it.
  std::optional<std::string> roleOf(const std::string& name) const;
  std::vector<Account> list() const;
  // Counts the changes to any account, so that what was verified before a change is checked anew.
  uint64_t generation() const;

  enum class Outcome { Done, Exists, Missing, LastAdministrator };
  // Each change is written to the file before it takes effect; a write that fails throws and
  // changes nothing. `role` must name a predefined role, `password` be acceptable.
  Outcome add(const std::string& name, const std::string& password, const std::string& role);
  Outcome change(const std::string& name, const std::optional<std::string>& password,
                 const std::optional<std::string>& role);
  // The last Administrator is kept, so that somebody can still manage the accounts.
  Outcome remove(const std::string& name);

  // An account as the file holds it.
  struct Entry {
    std::string role;
    std::string stored;  // the hash as stored
  };

 private:
  void save(const std::map<std::string, Entry>& entries) const;
  Account accountOf(const std::string& name, const Entry& entry) const;
  size_t administrators(const std::map<std::string, Entry>& entries) const;

  const std::string path_;
  mutable std::shared_mutex mutex_;  // shared by readers: every request reads
  std::map<std::string, Entry> entries_;
  uint64_t generation_ = 0;
};

// Letters, digits, '.', '_' and '-', 1 to 64 of them.
bool isUserName(const std::string& name);
inline constexpr size_t kShortestPassword = 8;
inline constexpr size_t kLongestPassword = 128;
// Why a password is not taken (too short, too long), or empty when it is.
std::string passwordProblem(const std::string& password);

// Adds the user, or gives a known user a new password and role; the file is made when missing.
void addUser(const std::string& path, const std::string& name, const std::string& password,
             const std::string& role);

// When the users file is missing: makes it with the Administrator "admin" and a random password,
// which is written to a new file beside it (readable by this user only). Returns that file's path,
// or an empty string when a users file exists.
std::string makeFirstUser(const std::string& path);

}  // namespace zqserve
