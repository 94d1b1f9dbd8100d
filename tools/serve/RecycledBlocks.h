// Memory for tasks that one thread makes and another runs and frees: blocks of one size, handed
// out again once given back, from any thread. From the ordinary heap each such block came new from
// the making thread's arena (the thread that frees a block keeps it for itself), so a burst of
// them, made among records that live on, left that arena full of holes it could not give back.
#pragma once

#include <cstddef>
#include <mutex>

namespace zqserve {

class RecycledBlocks {
 public:
  explicit RecycledBlocks(size_t blockSize);
  RecycledBlocks(const RecycledBlocks&) = delete;
  RecycledBlocks& operator=(const RecycledBlocks&) = delete;
  ~RecycledBlocks();

  // A block of at least `size` bytes; beyond the block size, memory of the heap's own.
  void* allocate(size_t size);
  void deallocate(void* block, size_t size) noexcept;

 private:
  struct Free {
    Free* next;
  };
  const size_t blockSize_;
  std::mutex mutex_;
  Free* free_ = nullptr;
};

// An allocator over RecycledBlocks, for a handler's memory.
template <class T>
class RecycledAllocator {
 public:
  using value_type = T;
  explicit RecycledAllocator(RecycledBlocks& blocks) noexcept : blocks_(&blocks) {}
  template <class U>
  RecycledAllocator(const RecycledAllocator<U>& other) noexcept : blocks_(other.blocks()) {}

  T* allocate(size_t count) { return static_cast<T*>(blocks_->allocate(count * sizeof(T))); }
  void deallocate(T* block, size_t count) noexcept {
    blocks_->deallocate(block, count * sizeof(T));
  }
  RecycledBlocks* blocks() const noexcept { return blocks_; }

  template <class U>
  bool operator==(const RecycledAllocator<U>& other) const noexcept {
    return blocks_ == other.blocks();
  }

 private:
  RecycledBlocks* blocks_;
};

}  // namespace zqserve
