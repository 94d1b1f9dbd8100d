#include "Logins.h"

#include <algorithm>
#include <iostream>

#include "Crypto.h"

namespace zqserve {

namespace {

constexpr size_t kTokenBytes = 16;  // 128 bits
constexpr size_t kMostSessions = 256;
// A Basic request would otherwise pay the slow hash every time: a verified name and password
// are remembered, as a keyed digest only, for this long.
constexpr auto kVerifiedFor = std::chrono::seconds(60);
constexpr size_t kMostVerified = 1024;
constexpr unsigned kFreeFailures = 5;
constexpr auto kLongestRefusal = std::chrono::seconds(30);
constexpr size_t kMostAddresses = 4096;

bool parseBasic(const std::string& authorization, std::string& name, std::string& password) {
  constexpr char kPrefix[] = "Basic ";
  if (authorization.rfind(kPrefix, 0) != 0) return false;
  std::string decoded;
  if (!fromBase64(authorization.substr(sizeof kPrefix - 1), decoded)) return false;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  name = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

}  // namespace

Logins::Logins(Users users, std::chrono::seconds idleLimit)
    : users_(std::move(users)), idleLimit_(idleLimit), cacheKey_(randomBytes(32)) {}

bool Logins::throttled(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(address);
  return found != failures_.end() && found->second.refusedUntil > Clock::now();
}

void Logins::noteOutcome(const std::string& address, bool succeeded) {
  std::lock_guard lock(mutex_);
  if (succeeded) {
    failures_.erase(address);
    return;
  }
  const Clock::time_point now = Clock::now();
  if (failures_.size() >= kMostAddresses)
    std::erase_if(failures_, [&](const auto& entry) { return entry.second.refusedUntil <= now; });
  if (failures_.size() >= kMostAddresses) failures_.clear();
  Failures& failures = failures_[address];
  ++failures.count;
  if (failures.count < kFreeFailures) return;
  const unsigned doubling = std::min(failures.count - kFreeFailures, 5u);
  failures.refusedUntil =
      now + std::min<std::chrono::seconds>(std::chrono::seconds(1u << doubling), kLongestRefusal);
  if (failures.count == kFreeFailures)
    std::cerr << "zqhost serve: repeated failed logins from " << address
              << "; refusing it for a while\n";
}

bool Logins::checkPassword(const std::string& name, const std::string& password,
                           const std::string& address) {
  if (throttled(address)) return false;
  const std::string key = keyedHash(cacheKey_, name + '\0' + password);
  if (rememberedVerification(key)) return true;
  const bool good = users_.verify(name, password);
  noteOutcome(address, good);
  if (good) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (verified_.size() >= kMostVerified)
      std::erase_if(verified_, [&](const auto& entry) { return entry.second <= now; });
    if (verified_.size() >= kMostVerified) verified_.clear();
    verified_[key] = now + kVerifiedFor;
  }
  return good;
}

void Logins::dropIdleSessions(Clock::time_point now) {
  std::erase_if(sessions_,
                [&](const auto& entry) { return now - entry.second.lastUsed > idleLimit_; });
}

bool Logins::sessionsFull() {
  std::lock_guard lock(mutex_);
  dropIdleSessions(Clock::now());
  return sessions_.size() >= kMostSessions;
}

std::optional<Logins::NewSession> Logins::open(const std::string& name, const std::string& password,
                                               const std::string& address) {
  if (!checkPassword(name, password, address)) return std::nullopt;
  NewSession created{toHex(randomBytes(8)), toHex(randomBytes(kTokenBytes))};
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  dropIdleSessions(now);
  if (sessions_.size() >= kMostSessions) return std::nullopt;
  sessions_[digest(created.token)] = Session{created.id, name, now};
  return created;
}

bool Logins::rememberedVerification(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = verified_.find(key);
  return found != verified_.end() && found->second > Clock::now();
}

std::optional<Logins::Caller> Logins::authenticateKnown(const std::string& token,
                                                        const std::string& authorization,
                                                        const std::string& address) {
  if (!token.empty()) return sessionOf(token);
  std::string name, password;
  if (!parseBasic(authorization, name, password) || throttled(address)) return std::nullopt;
  if (!rememberedVerification(keyedHash(cacheKey_, name + '\0' + password))) return std::nullopt;
  return Caller{name, ""};
}

std::optional<Logins::Caller> Logins::authenticate(const std::string& token,
                                                   const std::string& authorization,
                                                   const std::string& address) {
  if (!token.empty()) return sessionOf(token);
  std::string name, password;
  if (!parseBasic(authorization, name, password)) {
    if (!authorization.empty()) noteOutcome(address, false);
    return std::nullopt;
  }
  if (!checkPassword(name, password, address)) return std::nullopt;
  return Caller{name, ""};
}

std::optional<Logins::Caller> Logins::sessionOf(const std::string& token) {
  // Looked up by digest, so that no comparison runs over the token's own bytes, and without a
  // walk over the other sessions: an idle one found here ends here, the rest when sessions are
  // opened or listed.
  const std::string tokenDigest = digest(token);
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  const auto found = sessions_.find(tokenDigest);
  if (found == sessions_.end()) return std::nullopt;
  if (now - found->second.lastUsed > idleLimit_) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.lastUsed = now;
  return Caller{found->second.user, found->second.id};
}

bool Logins::close(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  return std::erase_if(sessions_, [&](const auto& entry) { return entry.second.id == sessionId; }) >
         0;
}

std::optional<std::string> Logins::userOf(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  dropIdleSessions(Clock::now());
  for (const auto& [key, session] : sessions_)
    if (session.id == sessionId) return session.user;
  return std::nullopt;
}

std::vector<std::string> Logins::sessionIds() {
  std::lock_guard lock(mutex_);
  dropIdleSessions(Clock::now());
  std::vector<std::string> ids;
  for (const auto& [key, session] : sessions_) ids.push_back(session.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace zqserve
