// The bag recycler.
#include "vexacpp/propbag/BagRecycler.h"

#include <new>
#include <utility>

namespace vexacpp {

// Serves clones from a small stock of idle bags and frees itself with its last hold. Released bags
// are emptied and offered back, and are deleted if the stock is full or closed.
BagRecycler::Holder BagRecycler::create() {
  Holder created(new BagRecycler);
  created->idle_.reserve(kIdleLimit);
  return created;
}

HRESULT BagRecycler::cloneOf(CqvDynamicPropertyBag& source, IqvSysPropertyBag** clone) {
  if (clone == nullptr) return E_POINTER;
  *clone = nullptr;
  RecycledPropertyBag* copy = nullptr;
  {
    Gorsk::CzqAutoLock held(lock_);
    if (!idle_.empty()) {
      copy = idle_.back();
      idle_.pop_back();
    }
  }
  if (copy == nullptr) {
    copy = new (std::nothrow) RecycledPropertyBag(*this);
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  // From here a failed return releases the bag through its own Release, which puts it back in the
  // stock or frees it.
  ZQComPtr<IqvSysPropertyBag4> owned(copy);
  const HRESULT shared = source.shareValuesInto(*copy, false);
  if (FAILED(shared)) return shared;
  *clone = owned.detach();
  return S_OK;
}

void BagRecycler::close() noexcept {
  std::vector<RecycledPropertyBag*> idle;
  {
    Gorsk::CzqAutoLock held(lock_);
    open_ = false;
    idle.swap(idle_);
  }
  // Each deleted bag gives up its hold, but the creator's is still counted, so the recycler
  // outlives this loop. letGo() must stay last, since it may delete this object.
  for (RecycledPropertyBag* bag : idle) delete bag;
  letGo();
}

bool BagRecycler::takeBack(RecycledPropertyBag* bag) noexcept {
  Gorsk::CzqAutoLock held(lock_);
  if (!open_ || idle_.size() == kIdleLimit) return false;
  idle_.push_back(bag);
  return true;
}

void BagRecycler::letGo() noexcept {
  if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ULONG RecycledPropertyBag::Release() {
  const ULONG count = internalRelease();
  if (count != 0) return count;
  // Emptied first, so that an idle bag keeps no values alive; a bag that the host left locked
  // is freed rather than handed out again.
  if (!clearForReuse() || !home_.takeBack(this)) delete this;
  return 0;
}

}  // namespace vexacpp
