// Bags that readers hand out, kept for reuse once the host has released them: a reader then
// takes no memory from the heap and sets up no lock, which matters where the heap has one lock
// that every thread takes (Wine's, among others).
//
// A recycler is counted: its creator holds it until close(), each bag handed out holds it until
// the bag is freed, so a bag that the host releases after its recycler was closed is freed at
// once and frees the recycler with it if it was the last. Readers that belong to different
// recyclers write no line in common.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vexacpp/propbag/CqvDynamicPropertyBag.h"
#include "zqxalt/CzqCS.h"

namespace vexacpp {

class RecycledPropertyBag;

class alignas(64) BagRecycler {
 public:
  // Idle bags kept at most; those released beyond it are freed.
  static constexpr size_t kIdleLimit = 8;

  struct Close {
    void operator()(BagRecycler* recycler) const noexcept { recycler->close(); }
  };
  using Holder = std::unique_ptr<BagRecycler, Close>;
  // Throws std::bad_alloc.
  static Holder create();

  // A clone of `source` with an empty modified-tag set, like its Clone, in an idle bag if there
  // is one; E_OUTOFMEMORY when a new bag cannot be made.
  HRESULT cloneOf(CqvDynamicPropertyBag& source, IqvSysPropertyBag** clone);

 private:
  friend class RecycledPropertyBag;
  BagRecycler() = default;
  ~BagRecycler() = default;  // with the last hold, when no bag of its own is left

  // Frees the idle bags, and takes no more back; gives up the creator's hold.
  void close() noexcept;
  // Keeps a bag of no references; false when it is to be freed instead.
  bool takeBack(RecycledPropertyBag* bag) noexcept;
  void hold() noexcept { holds_.fetch_add(1, std::memory_order_relaxed); }
  void letGo() noexcept;

  Gorsk::CzqCS lock_;  // a critical section, like the stripes' locks and for the same reason
  bool open_ = true;
  std::vector<RecycledPropertyBag*>
      idle_;  // reserved to kIdleLimit, so that taking back never allocates
  std::atomic<uint32_t> holds_{1};
};

// A property bag that goes back to the recycler that handed it out when its last reference goes.
class RecycledPropertyBag final : public PropertyBagObject {
 public:
  explicit RecycledPropertyBag(BagRecycler& home) : home_(home) { home_.hold(); }
  ~RecycledPropertyBag() override { home_.letGo(); }
  ULONG STDMETHODCALLTYPE Release() override;

 private:
  BagRecycler& home_;
};

}  // namespace vexacpp
