// The expert's chassis as the service sees it: readings shared by concurrent callers within a
// freshness bound, switching under the same lock as `zqhost set`, and a callback whenever a
// reading differs from the one before, whoever changed the lights.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Host.h"
#include "Metrics.h"

namespace zqserve {

struct Reading {
  zqhost::UserElements elements;
  // When the service last saw each element (by name) change; absent while it has seen none.
  std::map<std::string, std::chrono::system_clock::time_point> changedAt;
  std::chrono::steady_clock::time_point readAt;  // when the read from the hardware began
  std::string etag;                              // W/"…", the same for the same states
};

class Chassis {
 public:
  using Clock = std::chrono::steady_clock;
  using Observer = std::function<void(const Reading& before, const Reading& now)>;

  // Starts the expert of the plug-in at `pluginPath` (empty: the one beside the program); counts
  // its re-reads and the expert's failures in `metrics`.
  Chassis(const std::string& pluginPath, std::chrono::milliseconds freshness, Metrics& metrics);

  // A reading no older than the freshness bound at the call, and begun no earlier than
  // `notBefore` (a moment at which a change was noticed); callers that come while one is being
  // made wait for it, or for the next, instead of making their own. Throws zqhost::HostError when the expert fails.
  std::shared_ptr<const Reading> read(Clock::time_point notBefore = Clock::time_point::min());
  // The kept reading when it is within the freshness bound, else null: never reads the hardware.
  std::shared_ptr<const Reading> readFresh();

  struct Switched {
    bool stale = false;                // `ifMatch` named other states than the hardware's
    std::vector<std::string> refused;  // lights the expert refused (or that no longer exist)
    std::shared_ptr<const Reading> now;
  };
  // Sets the named lights (name -> 0 off, 1 green, 2 yellow) from the hardware's current states,
  // holding zqhost::SwitchingLock throughout, awaited for at most `wait`; nothing is switched when
  // any is refused, or when `ifMatch` is neither empty nor "*" nor the ETag of the states before
  // the change. Throws zqhost::SwitchingLockBusy when another writer held the lock too long.
  Switched switchLights(const std::map<std::string, uint32_t>& values, const std::string& ifMatch,
                        std::chrono::milliseconds wait);

  // Called (outside the chassis' lock) with every reading whose states differ from the last, and
  // the last.
  void onChange(Observer observer);

  // Stable for the chassis: from the expert's identity and the names of its elements.
  const std::string& id() const { return id_; }
  std::chrono::milliseconds freshness() const { return freshness_; }
  // For each light, in the readings' order, the colours that the expert accepts for it.
  const std::vector<std::vector<uint32_t>>& lightColours() const { return lightColours_; }

 private:
  std::shared_ptr<const Reading> readNow();
  zqhost::Ref<IqvSysPropertyBag> refreshed();
  std::shared_ptr<const Reading> keep(zqhost::UserElements elements, Clock::time_point began);

  zqhost::ExpertSession session_;
  const std::chrono::milliseconds freshness_;
  Metrics& metrics_;
  std::string id_;
  std::vector<std::vector<uint32_t>> lightColours_;
  std::mutex mutex_;
  std::condition_variable readingDone_;
  bool reading_ = false;
  std::shared_ptr<const Reading> last_;
  Observer observer_;
};

}  // namespace zqserve
