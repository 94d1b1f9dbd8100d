// The property bag cache.
#include "vexacpp/cache/PropertyBagCache.h"

#include <mutex>

#include "vexacpp/HResultException.h"

namespace vexacpp {

void PropertyBagCache::refresh() {
  if (upToDate_.load(std::memory_order_acquire)) return;
  std::unique_lock items(itemLock_);
  std::vector<std::string> invalidated;
  bool wasLoaded;
  {
    Gorsk::CzqAutoLock pending(pendingLock_);
    invalidated.swap(pendingInvalidations_);
    wasLoaded = loaded_;
    loaded_ = true;
    // Set before the work: an invalidation that arrives meanwhile clears it again.
    upToDate_.store(true, std::memory_order_release);
  }
  std::vector<std::string> toLoad;
  if (!wasLoaded) {
    toLoad = factory_->getItemNames();
    invalidated.clear();
  }
  for (const std::string& name : invalidated) items_.erase(name);
  toLoad.insert(toLoad.end(), invalidated.begin(), invalidated.end());
  if (toLoad.empty()) return;

  for (PropertyBagHandle& bag : factory_->createPropertyBags(toLoad)) {
    std::string name = bag.getString(kItemNameTag);
    items_.try_emplace(std::move(name), std::move(bag));  // an existing item keeps its bag
  }
}

void PropertyBagCache::getItemNames(std::vector<std::string>& names) const {
  std::shared_lock items(itemLock_);
  for (const auto& entry : items_) names.push_back(entry.first);
}

PropertyBagHandle PropertyBagCache::getPropertyBag(const std::string& itemName) const {
  std::shared_lock items(itemLock_);
  auto found = items_.find(itemName);
  if (found == items_.end()) throw ItemNotExistException("PropertyBagCache", 48);
  return found->second.clone();
}

std::vector<PropertyBagHandle> PropertyBagCache::getAllPropertyBags() const {
  std::shared_lock items(itemLock_);
  std::vector<PropertyBagHandle> bags;
  bags.reserve(items_.size());
  for (const auto& entry : items_) bags.push_back(entry.second.clone());
  return bags;
}

void PropertyBagCache::invalidate(const std::string& itemName) {
  Gorsk::CzqAutoLock pending(pendingLock_);
  pendingInvalidations_.push_back(itemName);
  upToDate_.store(false, std::memory_order_release);
}

}  // namespace vexacpp
