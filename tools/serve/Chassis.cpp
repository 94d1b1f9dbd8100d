#include "Chassis.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Crypto.h"
#include "ElementPairs.h"
#include "IfMatch.h"

namespace zqserve {

namespace {

std::string statesText(const zqhost::UserElements& elements) {
  std::string text;
  for (const auto* list : {&elements.lights, &elements.switches}) {
    for (const zqhost::Element& element : *list)
      text += element.name + '\0' + std::to_string(element.value) + '\0';
    text += '\1';
  }
  return text;
}

std::string etagOf(const zqhost::UserElements& elements) {
  return "W/\"" + toHex(digest(statesText(elements)).substr(0, 8)) + "\"";
}

bool sameStates(const zqhost::UserElements& a, const zqhost::UserElements& b) {
  return statesText(a) == statesText(b);
}

}  // namespace

Chassis::Chassis(const std::string& pluginPath, std::chrono::milliseconds freshness,
                 Metrics& metrics)
    : session_(pluginPath), freshness_(freshness), metrics_(metrics) {
  GUID expertId{};
  zqhost::check(session_.info()->GetId(&expertId), "reading the expert's id");
  const std::shared_ptr<const Reading> first = readNow();
  std::string identity(reinterpret_cast<const char*>(&expertId), sizeof expertId);
  for (const auto* list : {&first->elements.lights, &first->elements.switches}) {
    for (const zqhost::Element& element : *list) identity += '\0' + element.name;
    identity += '\1';
  }
  id_ = toHex(digest(identity).substr(0, 6));
  lightColours_ = session_.acceptedColoursOfAll(first->elements.lights.size());
}

namespace {

// Stamps each element of `now` whose state differs from `before`, or that is new, with the time.
void noteChanges(const zqhost::UserElements& before, Reading& now) {
  const auto stamp = std::chrono::system_clock::now();
  auto note = [&](const std::vector<zqhost::Element>& old,
                  const std::vector<zqhost::Element>& fresh) {
    const std::vector<const zqhost::Element*> was = sameNamedIn(old, fresh);
    for (size_t i = 0; i < fresh.size(); ++i)
      if (was[i] == nullptr || was[i]->value != fresh[i].value)
        now.changedAt[fresh[i].name] = stamp;
  };
  note(before.lights, now.elements.lights);
  note(before.switches, now.elements.switches);
}

}  // namespace

void Chassis::onChange(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::shared_ptr<const Reading> Chassis::keep(zqhost::UserElements elements,
                                             Clock::time_point began) {
  auto reading = std::make_shared<Reading>();
  reading->etag = etagOf(elements);
  reading->elements = std::move(elements);
  reading->readAt = began;
  Observer observer;
  std::shared_ptr<const Reading> before;
  {
    std::lock_guard lock(mutex_);
    // A read that began before the kept one may end after it: the later beginning wins.
    if (last_ != nullptr && last_->readAt > began) return last_;
    if (last_ != nullptr) {
      reading->changedAt = last_->changedAt;
      if (!sameStates(last_->elements, reading->elements)) {
        noteChanges(last_->elements, *reading);
        observer = observer_;
      }
    }
    before = std::exchange(last_, reading);
  }
  if (observer) observer(*before, *reading);
  return reading;
}

// A re-read of the item from the hardware, timed and counted, its failure too.
zqhost::Ref<IqvSysPropertyBag> Chassis::refreshed() {
  const Clock::time_point began = Clock::now();
  try {
    zqhost::Ref<IqvSysPropertyBag> bag = session_.refresh();
    metrics_.countRefresh(Clock::now() - began);
    return bag;
  } catch (const zqhost::HostError&) {
    metrics_.countRefresh(Clock::now() - began);
    metrics_.countDriverFailure(DriverOperation::Refresh);
    throw;
  }
}

std::shared_ptr<const Reading> Chassis::readNow() {
  const Clock::time_point began = Clock::now();
  zqhost::Ref<IqvSysPropertyBag> bag = refreshed();
  return keep(zqhost::readUserElements(bag.get()), began);
}

std::shared_ptr<const Reading> Chassis::readFresh() {
  std::lock_guard lock(mutex_);
  if (last_ != nullptr && Clock::now() - last_->readAt <= freshness_) return last_;
  return nullptr;
}

std::shared_ptr<const Reading> Chassis::read(Clock::time_point notBefore) {
  std::unique_lock lock(mutex_);
  // Judged by the moment of the call: a reading begun since is as good as one of the caller's
  // own. Judged at each wake-up instead, a caller of a bound of 0 could wait for ever behind a
  // reader that begins the next reading before it wakes (the event watcher, say).
  const Clock::time_point wanted = std::max(notBefore, Clock::now() - freshness_);
  for (;;) {
    if (last_ != nullptr && last_->readAt >= wanted) return last_;
    if (!reading_) break;
    readingDone_.wait(lock);
  }
  reading_ = true;
  lock.unlock();
  std::shared_ptr<const Reading> reading;
  try {
    reading = readNow();
  } catch (...) {
    lock.lock();
    reading_ = false;
    readingDone_.notify_all();
    throw;
  }
  lock.lock();
  reading_ = false;
  readingDone_.notify_all();
  return reading;
}

Chassis::Switched Chassis::switchLights(const std::map<std::string, uint32_t>& values,
                                        const std::string& ifMatch,
                                        std::chrono::milliseconds wait) {
  const zqhost::SwitchingLock oneWriterAtATime(wait);
  // The expert keeps the item it read last; another process may have switched lights since, and
  // an apply writes every light of the bag, so the bag is read again from the hardware here.
  const Clock::time_point began = Clock::now();
  zqhost::Ref<IqvSysPropertyBag> bag = refreshed();
  const zqhost::UserElements current = zqhost::readUserElements(bag.get());
  const std::shared_ptr<const Reading> before = keep(current, began);
  Switched result;
  if (!ifMatchAccepts(ifMatch, etagOf(current))) {
    result.stale = true;
    result.now = before;
    return result;
  }
  std::map<size_t, uint32_t> byIndex;
  for (const auto& [name, value] : values) {
    bool found = false;
    for (size_t i = 0; i < current.lights.size(); ++i)
      if (current.lights[i].name == name) {
        byIndex[i] = value;
        found = true;
      }
    if (!found) result.refused.push_back(name);
  }
  if (result.refused.empty()) {
    std::vector<size_t> refused;
    try {
      refused = session_.switchLights(bag.get(), byIndex);
    } catch (zqhost::HostError& failure) {
      metrics_.countDriverFailure(DriverOperation::Switch);
      failure.cause = zqhost::takeStateProblem();  // what the machine says went wrong
      throw;
    }
    for (size_t index : refused) result.refused.push_back(current.lights[index].name);
  }
  result.now = readNow();
  return result;
}

}  // namespace zqserve
