// A value shared between owners until one of them changes it, which first makes a copy of its own.
//
// Owners are counted in shares: a copy joins the share of its source (one count to change), and
// `separateShare` starts a new share of the same value whose count lives on a cache line of its
// own, so that owners that belong to different threads need not write one line in common. The
// value is freed with its last share, a share with its last owner. Counts use acquire and release
// ordering, so the owner that finds itself the only one sees every earlier use of the value by
// the others before it changes it in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vexacpp {

template <class T>
class CopyOnWrite {
 public:
  CopyOnWrite() noexcept = default;
  CopyOnWrite(const CopyOnWrite& other) noexcept : share_(other.share_) {
    if (share_ != nullptr) share_->owners.fetch_add(1, std::memory_order_relaxed);
  }
  // Copy and swap: assigning an owner to itself swaps its share with a copy of it.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
  CopyOnWrite& operator=(const CopyOnWrite& other) noexcept {
    CopyOnWrite copy(other);
    std::swap(share_, copy.share_);
    return *this;
  }
  ~CopyOnWrite() { reset(); }

  // An owner of the same value in a share of its own. Throws std::bad_alloc.
  CopyOnWrite separateShare() const {
    CopyOnWrite result;
    if (share_ != nullptr) {
      result.share_ = new Share{{1}, share_->root, {}};
      share_->root->shares.fetch_add(1, std::memory_order_relaxed);
    }
    return result;
  }

  // Null when there is no value.
  const T* get() const noexcept { return share_ != nullptr ? &share_->root->value : nullptr; }

  // The value to change; a shared value is copied first. Throws what copying T throws.
  T& writable() {
    if (share_ == nullptr) {
      share_ = newShare(new Root);
    } else if (share_->owners.load(std::memory_order_acquire) != 1 ||
               share_->root->shares.load(std::memory_order_acquire) != 1) {
      Share* own = newShare(new Root{{1}, share_->root->value});
      reset();
      share_ = own;
    }
    return share_->root->value;
  }

  void reset() noexcept {
    Share* old = std::exchange(share_, nullptr);
    if (old == nullptr || old->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (old->root->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old->root;
    delete old;
  }

 private:
  struct Root {
    std::atomic<uint32_t> shares{1};
    T value;
  };
  // A cache line of its own in size: shares made on different threads come from different heaps
  // and so do not share lines, and an aligned allocation would cost more than it saves.
  struct Share {
    std::atomic<uint32_t> owners{1};
    Root* root;
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    char padding[64 - sizeof(std::atomic<uint32_t>) - sizeof(Root*)];
  };

  // A share of a root that this owner alone holds; the root is freed if the share cannot be made.
  static Share* newShare(Root* root) {
    try {
      return new Share{{1}, root, {}};
    } catch (...) {
      delete root;
      throw;
    }
  }

  Share* share_ = nullptr;
};

}  // namespace vexacpp
