/*
 * Decides who is calling, from a session token or a Basic header, and keeps the state for it in
 * memory. A password check looks for a lockout, then for a remembered verification, and only then
 * asks Users, with the mutex released; the result goes into the maps under a second lock. One
 * mutex guards the five maps: refusedFor, recall, renewRemembered and dropIdleSessions expect it
 * held, while noteFailure, checkPassword and sessionOf take it themselves and must be called
 * without it.
 */
#include "Logins.h"

#include <algorithm>
#include <iostream>

#include "Crypto.h"

namespace zqserve {

namespace {

constexpr size_t kTokenBytes = 16;  // 128 bits
constexpr size_t kMostSessions = 256;
// A Basic request would otherwise pay the slow hash every time: a verified name and password
// are remembered, as a keyed digest only, for this long after their last use.
constexpr auto kVerifiedFor = std::chrono::seconds(60);
constexpr size_t kMostRemembered = 4096;
// Failures an account takes from sources it has never logged in from, per reset period, as a
// multiple of the lockout threshold (or this many when lockout is off).
constexpr unsigned kUnknownSourceFactor = 4;
constexpr unsigned kUnknownSourceFailures = 20;
constexpr auto kKnownFor = std::chrono::hours(24);

enum class Basic { Absent, Malformed, Given };

// The name ends at the first colon and the password keeps the rest, so "ann:b:c" decodes to name
// ann and password b:c. Both are set only when Given is returned.
Basic parseBasic(const std::string& authorization, std::string& name, std::string& password) {
  if (authorization.empty()) return Basic::Absent;
  constexpr char kPrefix[] = "Basic ";
  if (authorization.rfind(kPrefix, 0) != 0) return Basic::Malformed;
  std::string decoded;
  if (!fromBase64(authorization.substr(sizeof kPrefix - 1), decoded)) return Basic::Malformed;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return Basic::Malformed;
  name = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return Basic::Given;
}

// Keeps a map of remembered entries bounded: the expired go first, then everything.
template <class Map, class Expired>
void bound(Map& map, Expired expired) {
  // Callers run this just before an insert, so a map never grows past 4096 entries. Expired
  // entries may stay until then, which is why readers compare the times themselves.
  if (map.size() < kMostRemembered) return;
  std::erase_if(map, expired);
  if (map.size() >= kMostRemembered) map.clear();
}

// Rounds up and never gives 0, since a wait of 0 means not refused: 200 ms left becomes 1 s, 1.2 s
// becomes 2 s.
std::chrono::seconds ceilSeconds(Logins::Clock::duration left) {
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

}  // namespace

Logins::Logins(Users& users, std::chrono::seconds idleLimit, LockoutPolicy lockout)
    : users_(users), idleLimit_(idleLimit), lockout_(lockout), cacheKey_(randomBytes(32)) {}

// How long this login must wait, or 0 when it may be checked. The pair's own lock comes first, so
// that it holds for a known source too; only then does a known source skip the account's budget.
// Changes nothing, so a shared lock is enough.
std::chrono::seconds Logins::refusedFor(const std::string& name, const std::string& pair,
                                        Clock::time_point now) const {
  if (const auto found = failures_.find(pair);
      found != failures_.end() && found->second.lockedUntil > now)
    return ceilSeconds(found->second.lockedUntil - now);
  if (const auto known = known_.find(pair);
      known != known_.end() && now - known->second < kKnownFor)
    return std::chrono::seconds(0);
  // With a threshold of 5 the budget is 5 * 4 = 20 failures. Once it is spent the wait runs to the
  // window's end: a window begun 45 s ago with a 60 s reset gives 15 s.
  const unsigned budget =
      lockout_.threshold > 0 ? lockout_.threshold * kUnknownSourceFactor : kUnknownSourceFailures;
  if (const auto found = accounts_.find(name);
      found != accounts_.end() && now - found->second.windowStart < lockout_.resetAfter &&
      found->second.count >= budget)
    return ceilSeconds(found->second.windowStart + lockout_.resetAfter - now);
  return std::chrono::seconds(0);
}

// Counts a failure against the pair, and against the account too unless the source is a known one.
void Logins::noteFailure(const std::string& name, const std::string& address,
                         const std::string& pair) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  bound(failures_, [&](const auto& entry) {
    return entry.second.lockedUntil <= now && now - entry.second.last > lockout_.resetAfter;
  });
  SourceFailures& failures = failures_[pair];
  // The gap is measured from the previous failure, not the first, so failures 50 s apart keep
  // adding up under a 60 s reset.
  if (now - failures.last > lockout_.resetAfter) failures.count = 0;
  failures.last = now;
  ++failures.count;
  std::cerr << "zqhost serve: failed login as " << name << " from " << address << "\n";
  if (lockout_.threshold > 0 && failures.count >= lockout_.threshold) {
    failures.count = 0;
    failures.lockedUntil = now + lockout_.duration;
    std::cerr << "zqhost serve: " << name << " from " << address << " is locked out for "
              << lockout_.duration.count() << " s\n";
  }
  if (const auto known = known_.find(pair);
      known != known_.end() && now - known->second < kKnownFor)
    return;
  bound(accounts_,
        [&](const auto& entry) { return now - entry.second.windowStart >= lockout_.resetAfter; });
  AccountFailures& account = accounts_[name];
  // Unlike the pair's count, later failures do not extend this window; it ends resetAfter past its
  // start, and the next failure opens a new one.
  if (now - account.windowStart >= lockout_.resetAfter) account = AccountFailures{0, now};
  ++account.count;
}

// The slow verification runs between two short locked sections, so that it holds up no other
// login. A wrong password returns no wait, even when it has just caused a lockout; the next
// attempt gets it.
Logins::Outcome Logins::checkPassword(const std::string& name, const std::string& password,
                                      const std::string& address) {
  // The NUL keeps the parts apart: without it name "ab" with "c" and name "a" with "bc" would give
  // the same key.
  const std::string pair = name + '\0' + address;
  const std::string key = keyedHash(cacheKey_, name + '\0' + password);
  // Read before the verification: if the accounts change while it runs, the result is stored under
  // the older generation and later lookups do not match it.
  const uint64_t generation = users_.generation();
  bool remembered = false;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (const std::chrono::seconds wait = refusedFor(name, pair, now); wait.count() > 0)
      return Outcome{std::nullopt, false, wait};
    remembered = renewRemembered(key, generation, now);
  }
  if (!remembered && !users_.verify(name, password)) {
    noteFailure(name, address, pair);
    return Outcome{};
  }
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    failures_.erase(pair);  // a good login clears its count
    bound(known_, [&](const auto& entry) { return now - entry.second >= kKnownFor; });
    known_[pair] = now;
    if (!remembered) {
      bound(verified_, [&](const auto& entry) { return entry.second.until <= now; });
      verified_[key] = Remembered{generation, now + kVerifiedFor};
    }
  }
  return Outcome{callerOf(name, ""), false, std::chrono::seconds(0)};
}

// A user without an account gives nothing; an account whose role findRole() does not know still
// gives a caller, with no privileges.
std::optional<Logins::Caller> Logins::callerOf(const std::string& user,
                                               const std::string& sessionId) {
  const std::optional<std::string> roleName = users_.roleOf(user);
  if (!roleName) return std::nullopt;
  const Role* role = findRole(*roleName);
  return Caller{user, *roleName, role != nullptr ? role->privileges : 0, sessionId};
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

Logins::Outcome Logins::open(const std::string& name, const std::string& password,
                             const std::string& address, std::optional<NewSession>& created) {
  Outcome outcome = checkPassword(name, password, address);
  if (!outcome.caller) return outcome;
  NewSession made{toHex(randomBytes(8)), toHex(randomBytes(kTokenBytes))};
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  dropIdleSessions(now);
  // A caller with `created` left unset tells a right password without room from a wrong one, which
  // has no caller.
  if (sessions_.size() >= kMostSessions) return outcome;
  sessions_[digest(made.token)] = Session{made.id, name, now};
  outcome.caller->sessionId = made.id;
  created = std::move(made);
  return outcome;
}

bool Logins::renewRemembered(const std::string& key, uint64_t generation, Clock::time_point now) {
  if (recall(key, generation, now) == Recall::Unknown) return false;
  verified_.find(key)->second.until = now + kVerifiedFor;  // renewed while in use
  return true;
}

Logins::Recall Logins::recall(const std::string& key, uint64_t generation,
                              Clock::time_point now) const {
  const auto found = verified_.find(key);
  if (found == verified_.end() || found->second.until <= now ||
      found->second.generation != generation)
    return Recall::Unknown;
  // Of the 60 s, 40 s left is Fresh and 20 s left is Renew.
  return found->second.until - now < kVerifiedFor / 2 ? Recall::Renew : Recall::Fresh;
}

std::optional<Logins::Caller> Logins::sessionOf(const std::string& token) {
  std::string user, id;
  {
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
    // Copied out, because the entry may be erased once the lock is released, and callerOf() runs
    // after that.
    user = found->second.user;
    id = found->second.id;
  }
  return callerOf(user, id);
}

std::optional<Logins::Caller> Logins::authenticateKnown(const std::string& token,
                                                        const std::string& authorization,
                                                        const std::string& address) {
  // A token decides alone: when it is not a live session, a Basic header beside it is not tried.
  if (!token.empty()) return sessionOf(token);
  std::string name, password;
  if (parseBasic(authorization, name, password) != Basic::Given) return std::nullopt;
  const std::string key = keyedHash(cacheKey_, name + '\0' + password);
  const uint64_t generation = users_.generation();
  Recall recalled = Recall::Unknown;
  {
    std::shared_lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    // A source locked out, or a check not remembered, is for authenticate() to answer.
    if (refusedFor(name, name + '\0' + address, now).count() > 0) return std::nullopt;
    recalled = recall(key, generation, now);
  }
  if (recalled == Recall::Unknown) return std::nullopt;
  if (recalled == Recall::Renew) {
    std::lock_guard lock(mutex_);
    // Between the two locks the entry may have expired or been dropped, so it is looked up again.
    if (!renewRemembered(key, generation, Clock::now())) return std::nullopt;
  }
  return callerOf(name, "");
}

Logins::Outcome Logins::authenticate(const std::string& token, const std::string& authorization,
                                     const std::string& address) {
  if (!token.empty()) return Outcome{sessionOf(token), false, std::chrono::seconds(0)};
  std::string name, password;
  switch (parseBasic(authorization, name, password)) {
    case Basic::Absent:
      return Outcome{};
    case Basic::Malformed:
      return Outcome{std::nullopt, true, std::chrono::seconds(0)};  // not a guess: not counted
    case Basic::Given:
      break;
  }
  return checkPassword(name, password, address);
}

std::optional<Logins::SessionInfo> Logins::session(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  dropIdleSessions(Clock::now());
  for (const auto& [key, held] : sessions_)
    if (held.id == sessionId) return SessionInfo{held.id, held.user};
  return std::nullopt;
}

std::vector<Logins::SessionInfo> Logins::sessions() {
  std::lock_guard lock(mutex_);
  dropIdleSessions(Clock::now());
  std::vector<SessionInfo> all;
  for (const auto& [key, held] : sessions_) all.push_back(SessionInfo{held.id, held.user});
  std::sort(all.begin(), all.end(),
            [](const SessionInfo& a, const SessionInfo& b) { return a.id < b.id; });
  return all;
}

bool Logins::close(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  return std::erase_if(sessions_, [&](const auto& entry) { return entry.second.id == sessionId; }) >
         0;
}

// An empty `keep` spares none, since the ids made in open() are never empty.
void Logins::closeSessionsOf(const std::string& user, const std::string& keep) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const auto& entry) {
    return entry.second.user == user && entry.second.id != keep;
  });
}

}  // namespace zqserve
