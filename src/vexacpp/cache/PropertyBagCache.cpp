// The property bag cache.
#include "vexacpp/cache/PropertyBagCache.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "zqwinapi.h"

#include "vexacpp/HResultException.h"

namespace vexacpp {

// Drops the bags of old stripes at the end of a scope. Declared before the item lock's holder,
// it runs after the lock is left: stripe locks come before the item lock.
struct PropertyBagCache::DropOldStripesAfterwards {
  const PropertyBagCache& cache;
  ~DropOldStripesAfterwards() { cache.dropOldStripes(); }
};

void PropertyBagCache::refresh() {
  if (upToDate_.load(std::memory_order_acquire)) return;
  const DropOldStripesAfterwards afterwards{*this};
  std::unique_lock items(itemLock_);
  rebuild();
}

PropertyBagHandle PropertyBagCache::reload(const std::string& itemName) {
  invalidate(itemName);
  const DropOldStripesAfterwards afterwards{*this};
  std::unique_lock items(itemLock_);
  // A refresh on another thread may have taken the invalidation meanwhile: it began after the
  // invalidation, so the item that it made is as new as this call asks for.
  if (!upToDate_.load(std::memory_order_acquire)) rebuild();
  auto cached = items_.find(itemName);
  if (cached == items_.end()) throw ItemNotExistException("PropertyBagCache", 48);
  if (!reloadRecycler_) reloadRecycler_ = BagRecycler::create();
  return cached->second.cloneThrough(*reloadRecycler_);
}

void PropertyBagCache::rebuild() {
  // The invalidations are taken in a list of the refresh's own, whose room the pending list keeps
  // for the next ones: invalidating and refreshing one item again and again allocates nothing.
  std::vector<std::string>& invalidated = takenInvalidations_;
  invalidated.clear();
  bool wasLoaded;
  {
    Gorsk::CzqAutoLock pending(pendingLock_);
    invalidated.swap(pendingInvalidations_);
    wasLoaded = loaded_;
    loaded_ = true;
    // Set before the work: an invalidation that arrives meanwhile clears it again.
    upToDate_.store(true, std::memory_order_release);
  }
  std::vector<std::string> allNames;
  if (!wasLoaded) {
    allNames = factory_->getItemNames();
    invalidated.clear();
  }
  const std::vector<std::string>& toLoad = wasLoaded ? invalidated : allNames;
  // Readers of the stripes see whatever this refresh changes in the map as a new generation,
  // whether it ends well or raises.
  struct NewGenerationAfterwards {
    std::atomic<uint64_t>& generation;
    ~NewGenerationAfterwards() { generation.fetch_add(1, std::memory_order_release); }
  } newGeneration{generation_};
  // The entries of invalidated items stay in the map, marked stale, so that a new bag of the same
  // name takes the old one's entry without a new one; the stale entries that no new bag takes are
  // erased at the end, whether the refresh ends well or raises: the map then holds what removing
  // every invalidated item first would have left. The factory's bags are let go likewise.
  struct EraseStaleAfterwards {
    Items& items;
    std::vector<Items::iterator>& stale;
    ~EraseStaleAfterwards() {
      for (Items::iterator entry : stale) items.erase(entry);
      stale.clear();
    }
  } eraseStale{items_, staleEntries_};
  struct LetMadeBagsGoAfterwards {
    std::vector<PropertyBagHandle>& bags;
    ~LetMadeBagsGoAfterwards() { bags.clear(); }
  } letMadeBagsGo{madeBags_};
  for (const std::string& name : invalidated) {
    const auto entry = items_.find(name);
    if (entry != items_.end() &&
        std::find(staleEntries_.begin(), staleEntries_.end(), entry) == staleEntries_.end())
      staleEntries_.push_back(entry);
  }
  if (toLoad.empty()) return;

  factory_->createPropertyBags(toLoad, madeBags_);
  for (PropertyBagHandle& bag : madeBags_) {
    // A name that the map holds leaves both arguments as they are.
    const auto [entry, added] = items_.try_emplace(bag.getString(kItemNameTag), std::move(bag));
    if (added) continue;
    const auto stale = std::find(staleEntries_.begin(), staleEntries_.end(), entry);
    if (stale == staleEntries_.end()) continue;  // an existing item keeps its bag
    entry->second = std::move(bag);
    staleEntries_.erase(stale);
  }
}

PropertyBagCache::ThreadSlot::ThreadSlot() : index(TlsAlloc()) {}

PropertyBagCache::ThreadSlot::~ThreadSlot() {
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
}

uint32_t PropertyBagCache::ownStripe() const {
  // Without a slot (the system had none left) a thread's id picks its stripe.
  if (stripeSlot_.index == TLS_OUT_OF_INDEXES) return GetCurrentThreadId() % kStripes;
  const uintptr_t kept = reinterpret_cast<uintptr_t>(TlsGetValue(stripeSlot_.index));
  if (kept != 0) return static_cast<uint32_t>(kept - 1);
  const uint32_t taken = nextStripe_.fetch_add(1, std::memory_order_relaxed) % kStripes;
  keepStripe(taken);
  return taken;
}

void PropertyBagCache::keepStripe(uint32_t index) const {
  if (stripeSlot_.index != TLS_OUT_OF_INDEXES)
    TlsSetValue(stripeSlot_.index, reinterpret_cast<LPVOID>(uintptr_t{index} + 1));
}

PropertyBagCache::Stripe& PropertyBagCache::lockCurrentStripe() const {
  // Each thread takes the next stripe at its first read, so that any kStripes threads that read in
  // turn have stripes of their own, whatever ids the system gives them. A thread that finds its
  // stripe's lock held moves on to the first free stripe after it and keeps that one, so that
  // threads that came to share a stripe (one that took it long ago, one new) part at once.
  const uint32_t own = ownStripe();
  for (uint32_t step = 0; step < kStripes; ++step) {
    const uint32_t index = (own + step) % kStripes;
    if (TryEnterCriticalSection(&stripes_[index].lock)) {
      if (index != own) keepStripe(index);
      return stripes_[index];
    }
  }
  EnterCriticalSection(&stripes_[own].lock);  // every stripe busy: more readers than stripes
  return stripes_[own];
}

void PropertyBagCache::dropOldStripes() const {
  for (uint32_t used = stripesInUse_.load(std::memory_order_acquire); used != 0; used &= used - 1) {
    Stripe& stripe = stripes_[std::countr_zero(used)];
    EnterCriticalSection(&stripe.lock);
    const StripeHeld held{stripe};
    if (stripe.generation != generation_.load(std::memory_order_acquire)) stripe.bags.clear();
  }
}

uint32_t PropertyBagCache::stripesInUse() const {
  return static_cast<uint32_t>(std::popcount(stripesInUse_.load(std::memory_order_acquire)));
}

void PropertyBagCache::getItemNames(std::vector<std::string>& names) const {
  std::shared_lock items(itemLock_);
  for (const auto& entry : items_) names.push_back(entry.first);
}

PropertyBagHandle PropertyBagCache::getPropertyBag(const std::string& itemName) const {
  Stripe& stripe = lockCurrentStripe();
  const StripeHeld held{stripe};
  if (stripe.generation != generation_.load(std::memory_order_acquire)) stripe.bags.clear();
  auto found = stripe.bags.find(itemName);
  if (found == stripe.bags.end()) {
    // The first read of this item in this stripe and generation. The generation read under the
    // item lock is the map's; a refresh since the check above makes the stripe's other bags old
    // too.
    std::shared_lock items(itemLock_);
    const uint64_t now = generation_.load(std::memory_order_acquire);
    const bool firstReadOfGeneration = stripe.generation != now;
    if (firstReadOfGeneration) {
      stripe.bags.clear();
      stripe.generation = now;
    }
    auto cached = items_.find(itemName);
    if (cached == items_.end()) throw ItemNotExistException("PropertyBagCache", 48);
    // The stripe's first read in a generation is a clone of the cached bag itself, and the stripe
    // is filled when it is read again: a thread that refreshes and reads once pays for no stripe.
    if (!stripe.recycler) stripe.recycler = BagRecycler::create();
    if (firstReadOfGeneration) return cached->second.cloneThrough(*stripe.recycler);
    found = stripe.bags.emplace(itemName, cached->second.cloneWithOwnCount()).first;
    stripesInUse_.fetch_or(1u << (&stripe - stripes_.get()), std::memory_order_release);
  }
  return found->second.cloneThrough(*stripe.recycler);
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
