// A growable array in COM task memory, with 32-bit checked sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "zq/vul/BadAllocation.h"
#include "zq/vul/numeric.h"
#include "zqwinapi.h"

namespace zq::vul {

template <class T>
class Vector {
 public:
  using value_type = T;
  using const_iterator = const T*;

  Vector() = default;
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  ~Vector() { release(begin_, end_); }

  // Copies the element in; on growth the capacity becomes 2c + 1 (c + 1 from 2^31 on). If a copy
  // fails, the vector is unchanged.
  void append(const T& element) {
    if (end_ != endOfStorage_) {
      new (end_) T(element);
      ++end_;
      return;
    }
    const uint32_t c = capacity();
    const SafeInteger grown = c < 0x80000000u ? SafeInteger(c).doubled() + SafeInteger(1)
                                              : SafeInteger(c) + SafeInteger(1);
    reallocate(grown.value(), &element);
  }

  void reserve(uint32_t count) {
    if (count > capacity()) reallocate(count, nullptr);
  }

  uint32_t size() const noexcept { return static_cast<uint32_t>(end_ - begin_); }
  uint32_t capacity() const noexcept { return static_cast<uint32_t>(endOfStorage_ - begin_); }
  const T* begin() const noexcept { return begin_; }
  const T* end() const noexcept { return end_; }
  const T& operator[](uint32_t index) const noexcept { return begin_[index]; }

 private:
  static void release(T* first, T* last) noexcept {
    std::destroy(first, last);
    CoTaskMemFree(first);
  }

  // Moves to new storage of `count` elements, copying the old ones and then `extra` if given.
  void reallocate(uint32_t count, const T* extra) {
    const uint32_t bytes = (SafeInteger(count) * SafeInteger(NumericCast(sizeof(T)))).value();
    T* storage = static_cast<T*>(allocateTaskMemory(bytes));
    T* built = storage;
    try {
      for (const T* p = begin_; p != end_; ++p, ++built) new (built) T(*p);
      if (extra != nullptr) {
        new (built) T(*extra);
        ++built;
      }
    } catch (...) {
      release(storage, built);
      throw;
    }
    release(begin_, end_);
    begin_ = storage;
    end_ = built;
    endOfStorage_ = storage + count;
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* endOfStorage_ = nullptr;
};

}  // namespace zq::vul
