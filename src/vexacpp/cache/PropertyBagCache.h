// The expert's current items: item name to property bag, filled from the factory and brought up
// to date by refresh. Readers only ever get clones.
//
// Readers on different threads write no line in common: each thread reads through one of a set
// of stripes (one of its own while there are no more readers than stripes), which holds clones
// of the cached bags made once for each generation of the map, with value counts of their own;
// `getPropertyBag` clones the stripe's bag into a bag that the stripe's recycler kept from an
// earlier read, so that a read in the steady state takes nothing from the heap. A change of the map
// starts a new generation, so a reader sees either the bag before a refresh or the bag after it.
//
// Locks: the item lock guards the map: a stripe that is out of date shares it while it clones,
// a refresh holds it alone for its whole run; the pending lock guards the loaded flag and the
// invalidations; each stripe has a lock of its own. Order: stripe lock, item lock, pending lock.
// A refresh with nothing to do takes no lock at all. A reload clones under the item lock alone,
// through a recycler of its own.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zqwinapi.h"

#include "vexacpp/PropertyBagFactory.h"
#include "vexacpp/propbag/BagRecycler.h"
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
  // Invalidates the item, refreshes, and returns a clone of the item's bag as that refresh left
  // it, under the same hold of the item lock; ItemNotExistException for a name that is not cached.
  PropertyBagHandle reload(const std::string& itemName);
  std::vector<PropertyBagHandle> getAllPropertyBags() const;
  // How many stripes have held bags: readers on that many threads were spread apart.
  uint32_t stripesInUse() const;
  // Takes effect at the next refresh; never waits for a refresh in progress.
  void invalidate(const std::string& itemName);

 private:
  static constexpr uint32_t kStripes = 32;
  // The lock is a critical section inside the stripe, and so on a line of its own: a std::mutex
  // of some runtimes keeps its word in a small block of the heap, next to other stripes' words.
  struct alignas(64) Stripe {
    Stripe() { InitializeCriticalSection(&lock); }
    Stripe(const Stripe&) = delete;
    Stripe& operator=(const Stripe&) = delete;
    ~Stripe() { DeleteCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    uint64_t generation = 0;  // of the map that `bags` were cloned from
    std::map<std::string, PropertyBagHandle> bags;
    // The bags that readers of this stripe were handed and the host released, handed out again;
    // made with the stripe's first bag.
    BagRecycler::Holder recycler;
  };

  // Leaves a stripe's lock at the end of a scope.
  struct StripeHeld {
    explicit StripeHeld(Stripe& held) : stripe(held) {}
    StripeHeld(const StripeHeld&) = delete;
    StripeHeld& operator=(const StripeHeld&) = delete;
    ~StripeHeld() { LeaveCriticalSection(&stripe.lock); }
    Stripe& stripe;
  };
  // The calling thread's stripe, locked (the caller brings it to the current generation).
  Stripe& lockCurrentStripe() const;
  // The stripe that the calling thread keeps, taken in turn at its first read.
  uint32_t ownStripe() const;
  void keepStripe(uint32_t index) const;

  // A thread-local slot of the operating system's, freed with the cache: the calling thread's
  // stripe, plus one (null: none taken yet). Kept outside the plug-in's own thread-local storage,
  // which threads of the host would still hold after the plug-in is unloaded.
  struct ThreadSlot {
    ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    ~ThreadSlot();
    const DWORD index;
  };
  // Drops the bags of stripes that an earlier generation left, so that old values go.
  void dropOldStripes() const;
  struct DropOldStripesAfterwards;
  // The work of a refresh that has something to do; the caller holds the item lock alone.
  void rebuild();

  PropertyBagFactory* const factory_;
  mutable std::shared_mutex itemLock_;
  std::atomic<uint64_t> generation_{
      1};  // changes with every change of the map, under the item lock
  const std::unique_ptr<Stripe[]> stripes_{new Stripe[kStripes]};
  mutable std::atomic<uint32_t> stripesInUse_{0};  // bit i: stripe i has held bags
  mutable std::atomic<uint32_t> nextStripe_{0};    // the stripe that the next new reader takes
  const ThreadSlot stripeSlot_;
  // True while the map is loaded and no invalidation waits: refresh has nothing to do.
  std::atomic<bool> upToDate_{false};
  using Items = std::map<std::string, PropertyBagHandle>;
  Items items_;
  Gorsk::CzqCS pendingLock_;
  bool loaded_ = false;
  std::vector<std::string> pendingInvalidations_;
  // A refresh's own lists, kept for their room: the invalidations it took, the entries of the
  // items it rebuilds, the bags that the factory made.
  std::vector<std::string> takenInvalidations_;
  std::vector<Items::iterator> staleEntries_;
  std::vector<PropertyBagHandle> madeBags_;
  // The bags that reload hands out, kept for reuse once released; made at the first reload.
  BagRecycler::Holder reloadRecycler_;
};

}  // namespace vexacpp
