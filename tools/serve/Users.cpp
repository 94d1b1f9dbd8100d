/*
 * Keeps the accounts, with their roles and salted password hashes, in a map read from a text file
 * when Users is made. Changes to a Users build a changed copy of the map, write it to the file and
 * then put it in place of the old one, so a failed write leaves memory as it was. A shared mutex
 * lets readers run side by side, and the slow password hash is computed outside it. The two
 * functions at the end work on the file alone, without a Users.
 */
#include "Users.h"

#include <sstream>
#include <stdexcept>

#include "Crypto.h"
#include "Roles.h"
#include "ServePlatform.h"

namespace zqserve {

namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr uint32_t kIterations = 600'000;
// Bounds what a record in the file may ask for, since verify() runs as many iterations as the
// record says.
constexpr uint32_t kMostIterations = 10'000'000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kFirstPasswordBytes = 18;  // 24 characters of base64
// Serves twice: as the role of a line that names none, and as the role that administrators()
// counts.
constexpr char kDefaultRole[] = "Administrator";

using Entry = Users::Entry;

struct Stored {
  uint32_t iterations = 0;
  std::string salt;
  std::string hash;
};

// Takes exactly scheme, iterations, salt and hash, parted by '$'; text after a fourth '$' is
// refused. When it returns false, `stored` may be partly filled.
bool parseStored(const std::string& text, Stored& stored) {
  std::istringstream in(text);
  std::string scheme, iterations, salt, hash, rest;
  if (!std::getline(in, scheme, '$') || scheme != kScheme || !std::getline(in, iterations, '$') ||
      !std::getline(in, salt, '$') || !std::getline(in, hash, '$') || std::getline(in, rest))
    return false;
  // At most 8 digits, so that stoul cannot throw and the cast cannot cut anything off: 99999999
  // still fits 32 bits. The bound of 10,000,000 is applied afterwards.
  if (iterations.empty() || iterations.size() > 8 ||
      iterations.find_first_not_of("0123456789") != std::string::npos)
    return false;
  stored.iterations = static_cast<uint32_t>(std::stoul(iterations));
  return stored.iterations > 0 && stored.iterations <= kMostIterations &&
         fromBase64(salt, stored.salt) && fromBase64(hash, stored.hash) &&
         stored.hash.size() == 32 && !stored.salt.empty();
}

// Each call draws a new salt, so the same password gives a different text every time. The
// iterations are written into the record, so raising kIterations leaves existing records usable.
std::string hashed(const std::string& password) {
  const std::string salt = randomBytes(kSaltBytes);
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + toBase64(salt) + "$" +
         toBase64(slowHash(password, salt, kIterations));
}

// One bad line fails the whole file rather than dropping a user silently. Skipped lines are
// counted too, so the number in the error is the one an editor shows. If a name occurs twice, the
// later line wins.
std::map<std::string, Entry> parse(const std::string& path, const std::string& content) {
  std::map<std::string, Entry> entries;
  std::istringstream in(content);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    // Without a colon the name becomes empty, which isUserName() refuses below.
    const std::string name = line.substr(0, colon == std::string::npos ? 0 : colon);
    std::string rest = colon == std::string::npos ? "" : line.substr(colon + 1);
    std::string role = kDefaultRole;
    // A second colon means that a role is given: "ann:Operator:pbkdf2-sha256$..." has one, while
    // "ann:pbkdf2-sha256$..." gets the default role. This works because neither base64 nor '$'
    // brings a colon into the record.
    if (const size_t second = rest.find(':'); second != std::string::npos) {
      role = rest.substr(0, second);
      rest = rest.substr(second + 1);
    }
    Stored stored;
    if (!isUserName(name) || findRole(role) == nullptr || !parseStored(rest, stored))
      throw std::runtime_error(path + " line " + std::to_string(number) +
                               " is not NAME:ROLE:" + kScheme + "$ITERATIONS$SALT$HASH");
    entries[name] = Entry{role, rest};
  }
  return entries;
}

// Rebuilds the file from the entries, so comments and blank lines that someone put in it are lost,
// and the users come out in the map's order.
void write(const std::string& path, const std::map<std::string, Entry>& entries) {
  std::string content = "# zqhost serve users: NAME:ROLE:" + std::string(kScheme) +
                        "$ITERATIONS$SALT$HASH (zqhost serve --add-user NAME --role ROLE)\n";
  for (const auto& [name, entry] : entries)
    content += name + ":" + entry.role + ":" + entry.stored + "\n";
  writePrivateFile(path, content);
}

void checkAccount(const std::string& name, const std::string& password, const std::string& role) {
  if (!isUserName(name))
    throw std::invalid_argument("a user's name is 1 to 64 letters, digits, '.', '_' or '-'");
  if (const std::string problem = passwordProblem(password); !problem.empty())
    throw std::invalid_argument(problem);
  if (findRole(role) == nullptr)
    throw std::invalid_argument("the role is Administrator, Operator or ReadOnly");
}

}  // namespace

// Also guards the file's format: a name cannot hold ':', '#' or a line break, which parse() would
// read as structure. The ranges are spelled out so that the result does not depend on the locale.
bool isUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

std::string passwordProblem(const std::string& password) {
  if (password.size() < kShortestPassword)
    return "a password has at least " + std::to_string(kShortestPassword) + " characters";
  if (password.size() > kLongestPassword)
    return "a password has at most " + std::to_string(kLongestPassword) + " characters";
  return "";
}

Users::Users(std::string path) : path_(std::move(path)) {
  entries_ = parse(path_, readPrivateFile(path_));
  if (entries_.empty())
    throw std::runtime_error(path_ + " has no user; add one with zqhost serve --add-user NAME");
}

// The tag is 16 hex digits of a digest over name, role and stored record, so it changes with each
// of them. Setting the same password again changes it too, because the salt is new.
Account Users::accountOf(const std::string& name, const Entry& entry) const {
  return Account{
      name, entry.role,
      "W/\"" + toHex(digest(name + ":" + entry.role + ":" + entry.stored)).substr(0, 16) + "\""};
}

std::optional<Account> Users::verify(const std::string& name, const std::string& password) const {
  // An unknown name is checked against a made-up record of random salt and hash, so that its
  // answer takes as long; no password matches it, and it costs no hash of its own to make.
  static const std::string kNobody = std::string(kScheme) + "$" + std::to_string(kIterations) +
                                     "$" + toBase64(randomBytes(kSaltBytes)) + "$" +
                                     toBase64(randomBytes(32));
  std::optional<Account> account;
  std::string storedText = kNobody;
  {
    // Held just to copy the record; the hash below runs without it, so logins neither wait for
    // each other nor hold up a change.
    std::shared_lock lock(mutex_);
    if (const auto found = entries_.find(name); found != entries_.end()) {
      account = accountOf(name, found->second);
      storedText = found->second.stored;
    }
  }
  Stored stored;
  // The result needs no test: kNobody and records from hashed() have this form, and parse() has
  // checked those from the file.
  parseStored(storedText, stored);
  const bool same = sameBytes(slowHash(password, stored.salt, stored.iterations), stored.hash);
  // For an unknown name `account` is still empty, so the answer is empty whatever the comparison
  // gave.
  return same ? account : std::nullopt;
}

std::optional<Account> Users::find(const std::string& name) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  return accountOf(name, found->second);
}

std::optional<std::string> Users::roleOf(const std::string& name) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  return found->second.role;
}

std::vector<Account> Users::list() const {
  std::shared_lock lock(mutex_);
  std::vector<Account> accounts;
  for (const auto& [name, entry] : entries_) accounts.push_back(accountOf(name, entry));
  return accounts;
}

// Goes up by one with each change saved through this object, so a caller that remembers the number
// can tell that accounts have changed since.
uint64_t Users::generation() const {
  std::shared_lock lock(mutex_);
  return generation_;
}

// Takes the map as an argument so that change() and remove() can count in the copy before it is
// saved.
size_t Users::administrators(const std::map<std::string, Entry>& entries) const {
  size_t count = 0;
  for (const auto& [name, entry] : entries) count += entry.role == kDefaultRole ? 1 : 0;
  return count;
}

void Users::save(const std::map<std::string, Entry>& entries) const { write(path_, entries); }

Users::Outcome Users::add(const std::string& name, const std::string& password,
                          const std::string& role) {
  checkAccount(name, password, role);
  const std::string stored = hashed(password);  // slow: outside the lock
  std::lock_guard lock(mutex_);
  // Asked after the hash, under the lock that also covers the insertion: of two simultaneous adds
  // of one name, the second gets Exists.
  if (entries_.count(name) != 0) return Outcome::Exists;
  std::map<std::string, Entry> next = entries_;
  next[name] = Entry{role, stored};
  // Save first, then swap: if the write throws, entries_ and generation_ still describe what was
  // there before.
  save(next);
  entries_ = std::move(next);
  ++generation_;
  return Outcome::Done;
}

Users::Outcome Users::change(const std::string& name, const std::optional<std::string>& password,
                             const std::optional<std::string>& role) {
  if (password) {
    if (const std::string problem = passwordProblem(*password); !problem.empty())
      throw std::invalid_argument(problem);
  }
  if (role && findRole(*role) == nullptr)
    throw std::invalid_argument("the role is Administrator, Operator or ReadOnly");
  const std::optional<std::string> stored =
      password ? std::optional<std::string>(hashed(*password)) : std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return Outcome::Missing;
  std::map<std::string, Entry> next = entries_;
  if (role) next[name].role = *role;
  if (stored) next[name].stored = *stored;
  // Refuses a result without an administrator: with "admin" as the sole one, giving it the role
  // Operator makes the count 0, and the copy is dropped unsaved.
  if (administrators(next) == 0) return Outcome::LastAdministrator;
  save(next);
  entries_ = std::move(next);
  ++generation_;
  return Outcome::Done;
}

Users::Outcome Users::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (entries_.count(name) == 0) return Outcome::Missing;
  std::map<std::string, Entry> next = entries_;
  next.erase(name);
  if (administrators(next) == 0) return Outcome::LastAdministrator;
  save(next);
  entries_ = std::move(next);
  ++generation_;
  return Outcome::Done;
}

// Unlike Users::add(), this replaces a user who already exists, and it creates the file if there
// is none. A Users made earlier keeps its own map, as it reads the file just once, in its
// constructor.
void addUser(const std::string& path, const std::string& name, const std::string& password,
             const std::string& role) {
  checkAccount(name, password, role);
  std::map<std::string, Users::Entry> entries;
  if (fileExists(path)) entries = parse(path, readPrivateFile(path));
  entries[name] = Users::Entry{role, hashed(password)};
  write(path, entries);
}

// Returns the path of the file that holds the new password, or an empty string when the users file
// already exists and nothing was done.
std::string makeFirstUser(const std::string& path) {
  if (fileExists(path)) return "";
  std::string password = toBase64(randomBytes(kFirstPasswordBytes));
  std::string passwordPath = path + "-admin-password";
  // The password is written before the users file. In the reverse order, a stop between the two
  // would leave an admin whose password nobody knows; in this order the next start finds the
  // password file and reports it.
  if (!createPrivateFile(passwordPath, password + "\n"))
    throw std::runtime_error(
        passwordPath +
        " exists from an earlier first start; remove it or add a user with --add-user NAME");
  write(path, {{"admin", Users::Entry{kDefaultRole, hashed(password)}}});
  return passwordPath;
}

}  // namespace zqserve
