// The expert's current items: item name to property bag, filled from the factory and brought up
// to date by refresh. Readers only ever get clones.
//
// Locks: the item lock guards the map: readers share it, a refresh holds it alone for its whole
// run; the pending lock guards the loaded flag and the invalidations. Order: item lock, then
// pending lock. A refresh with nothing to do takes no lock at all.
#pragma once

#include <atomic>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vexacpp/PropertyBagFactory.h"
#include "vexacpp/propbag/PropertyBagHandle.h"
#include "zqxalt/CzqCS.h"

namespace vexacpp {

class PropertyBagCache {
 public:
  // The tag under which every bag carries its item's name.
  static constexpr ULONG kItemNameTag = 0x101D000;

  explicit PropertyBagCache(PropertyBagFactory* factory) : factory_(factory) {}
  PropertyBagCache(const PropertyBagCache&) = delete;
  PropertyBagCache& operator=(const PropertyBagCache&) = delete;

  // Loads every item at the first call, afterwards rebuilds the invalidated ones.
  void refresh();
  void getItemNames(std::vector<std::string>& names) const;
  // A clone of the item's bag; ItemNotExistException for a name that is not cached.
  PropertyBagHandle getPropertyBag(const std::string& itemName) const;
  std::vector<PropertyBagHandle> getAllPropertyBags() const;
  // Takes effect at the next refresh; never waits for a refresh in progress.
  void invalidate(const std::string& itemName);

 private:
  PropertyBagFactory* const factory_;
  mutable std::shared_mutex itemLock_;
  // True while the map is loaded and no invalidation waits: refresh has nothing to do.
  std::atomic<bool> upToDate_{false};
  std::map<std::string, PropertyBagHandle> items_;
  Gorsk::CzqCS pendingLock_;
  bool loaded_ = false;
  std::vector<std::string> pendingInvalidations_;
};

}  // namespace vexacpp
