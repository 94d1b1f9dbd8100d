// Who may call: HTTP Basic checked against the users file, and sessions with random tokens that
// expire when idle. Each caller carries the privileges of their account's role, read afresh on
// every request, so that a changed role or a removed account counts at once.
//
// Failed logins lock out one account from one source address: after AccountLockoutThreshold
// failures, each within AccountLockoutCounterResetAfter of the one before, that pair is refused
// for AccountLockoutDuration without a check. The same account from another source is not
// locked, so nobody can lock the administrator out from elsewhere. Across all sources an
// account takes a bounded number of failures per AccountLockoutCounterResetAfter from sources
// that have never logged in as it; beyond that only its known sources are checked, so that
// rotating addresses buys no more guesses.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <vector>

#include "Roles.h"
#include "Users.h"

namespace zqserve {

struct LockoutPolicy {
  unsigned threshold = 5;  // 0: never locked
  std::chrono::seconds duration{60};
  std::chrono::seconds resetAfter{60};
};

class Logins {
 public:
  using Clock = std::chrono::steady_clock;

  Logins(Users& users, std::chrono::seconds idleLimit, LockoutPolicy lockout);

  struct Caller {
    std::string user;
    std::string role;
    Privileges privileges = 0;
    std::string sessionId;  // empty for Basic
  };
  // What a login came to: a caller, a refusal, or a refusal without a check while locked out.
  struct Outcome {
    std::optional<Caller> caller;
    bool malformed = false;              // the Authorization header is not Basic's form
    std::chrono::seconds retryAfter{0};  // > 0: locked out or throttled for this long
  };

  struct NewSession {
    std::string id;
    std::string token;
  };
  // Checks the password; `created` is set to a new session when it is right and there is room.
  Outcome open(const std::string& name, const std::string& password, const std::string& address,
               std::optional<NewSession>& created);

  // From the X-Auth-Token header, else the Authorization header.
  Outcome authenticate(const std::string& token, const std::string& authorization,
                       const std::string& address);
  // The caller when it is known without the slow hash (a live session, or a name and password
  // verified a moment ago from a source not locked out); nothing otherwise, when authenticate()
  // must decide.
  std::optional<Caller> authenticateKnown(const std::string& token,
                                          const std::string& authorization,
                                          const std::string& address);

  struct SessionInfo {
    std::string id;
    std::string user;
  };
  std::optional<SessionInfo> session(const std::string& sessionId);
  // Every session, sorted by id.
  std::vector<SessionInfo> sessions();
  // Ends a session; false when there is none of that id.
  bool close(const std::string& sessionId);
  // Ends every session of the user (their account went away or got a new password).
  void closeSessionsOf(const std::string& user, const std::string& keep = "");
  bool sessionsFull();

  const LockoutPolicy& lockout() const { return lockout_; }

 private:
  struct Session {
    std::string id;
    std::string user;
    Clock::time_point lastUsed;
  };
  struct SourceFailures {
    unsigned count = 0;
    Clock::time_point last;
    Clock::time_point lockedUntil;
  };
  struct AccountFailures {
    unsigned count = 0;
    Clock::time_point windowStart;
  };
  struct Remembered {
    uint64_t generation = 0;
    Clock::time_point until;
  };

  Outcome checkPassword(const std::string& name, const std::string& password,
                        const std::string& address);
  std::chrono::seconds refusedFor(const std::string& name, const std::string& pair,
                                  Clock::time_point now) const;
  void noteFailure(const std::string& name, const std::string& address, const std::string& pair);
  std::optional<Caller> callerOf(const std::string& user, const std::string& sessionId);
  // With the lock held: whether the check is remembered for this generation of the accounts,
  // renewing it when it is.
  bool renewRemembered(const std::string& key, uint64_t generation, Clock::time_point now);
  enum class Recall { Unknown, Fresh, Renew };
  // Whether `key` is remembered for `generation`, and whether it is to be renewed now: in the
  // second half of its time, so that a verification in use is renewed without a change at every
  // request. Reads only.
  Recall recall(const std::string& key, uint64_t generation, Clock::time_point now) const;
  std::optional<Caller> sessionOf(const std::string& token);
  void dropIdleSessions(Clock::time_point now);

  Users& users_;
  const std::chrono::seconds idleLimit_;
  const LockoutPolicy lockout_;
  const std::string cacheKey_;  // keys the digests of recently verified credentials
  // Shared by the requests that a remembered login answers at once; taken alone to change.
  std::shared_mutex mutex_;
  std::map<std::string, Session> sessions_;          // digest of the token -> session
  std::map<std::string, Remembered> verified_;       // keyed digest of name and password
  std::map<std::string, SourceFailures> failures_;   // name and source -> failures
  std::map<std::string, AccountFailures> accounts_;  // name -> failures from unknown sources
  std::map<std::string, Clock::time_point> known_;   // name and source -> its last good login
};

}  // namespace zqserve
