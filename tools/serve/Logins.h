// Who may call: HTTP Basic checked against the users file, and sessions with random tokens that
// expire when idle. Repeated failures from one address are refused for a while without checking.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Users.h"

namespace zqserve {

class Logins {
 public:
  using Clock = std::chrono::steady_clock;

  Logins(Users users, std::chrono::seconds idleLimit);

  struct NewSession {
    std::string id;
    std::string token;
  };
  // Checks the password; a new session, or nothing when refused (or when too many are open).
  std::optional<NewSession> open(const std::string& name, const std::string& password,
                                 const std::string& address);

  struct Caller {
    std::string user;
    std::string sessionId;  // empty for Basic
  };
  // From the X-Auth-Token header, else the Authorization header; nothing when neither lets in.
  std::optional<Caller> authenticate(const std::string& token, const std::string& authorization,
                                     const std::string& address);

  // The caller when it is known without the slow hash (a live session, or a name and password
  // verified a moment ago); nothing otherwise, when authenticate() must decide.
  std::optional<Caller> authenticateKnown(const std::string& token,
                                          const std::string& authorization,
                                          const std::string& address);

  // Ends a session; false when there is none of that id.
  bool close(const std::string& sessionId);
  // The user of a live session.
  std::optional<std::string> userOf(const std::string& sessionId);
  std::vector<std::string> sessionIds();

  bool sessionsFull();

 private:
  struct Session {
    std::string id;
    std::string user;
    Clock::time_point lastUsed;
  };
  struct Failures {
    unsigned count = 0;
    Clock::time_point refusedUntil;
  };

  bool checkPassword(const std::string& name, const std::string& password,
                     const std::string& address);
  bool throttled(const std::string& address);
  std::optional<Caller> sessionOf(const std::string& token);
  bool rememberedVerification(const std::string& key);
  void noteOutcome(const std::string& address, bool succeeded);
  void dropIdleSessions(Clock::time_point now);

  const Users users_;
  const std::chrono::seconds idleLimit_;
  const std::string cacheKey_;  // keys the digests of recently verified credentials
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;            // digest of the token -> session
  std::map<std::string, Clock::time_point> verified_;  // keyed digest of name and password -> until
  std::map<std::string, Failures> failures_;           // address -> failures
};

}  // namespace zqserve
