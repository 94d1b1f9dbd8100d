// A value shared between owners until one of them changes it, which first makes a copy of its own.
//
// Owners are counted with acquire and release ordering, so the owner that finds itself the only
// one sees every earlier use of the value by the others before it changes it in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vexacpp {

template <class T>
class CopyOnWrite {
 public:
  CopyOnWrite() noexcept = default;
  CopyOnWrite(const CopyOnWrite& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->owners.fetch_add(1, std::memory_order_relaxed);
  }
  CopyOnWrite& operator=(const CopyOnWrite& other) noexcept {
    CopyOnWrite copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  ~CopyOnWrite() { reset(); }

  // Null when there is no value.
  const T* get() const noexcept { return block_ != nullptr ? &block_->value : nullptr; }

  // The value to change; a shared value is copied first. Throws what copying T throws.
  T& writable() {
    if (block_ == nullptr) {
      block_ = new Block;
    } else if (block_->owners.load(std::memory_order_acquire) != 1) {
      Block* own = new Block{{1}, block_->value};
      reset();
      block_ = own;
    }
    return block_->value;
  }

  void reset() noexcept {
    Block* old = std::exchange(block_, nullptr);
    if (old != nullptr && old->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
  }

 private:
  struct Block {
    std::atomic<uint32_t> owners{1};
    T value;
  };
  Block* block_ = nullptr;
};

}  // namespace vexacpp
