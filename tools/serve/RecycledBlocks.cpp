/*
 * Keeps returned blocks in a linked list whose links lie inside the blocks themselves, under one
 * mutex. The heap is asked when the list is empty or the size is beyond the block size.
 */
#include "RecycledBlocks.h"

#include <algorithm>
#include <new>

namespace zqserve {

// A block must have room for its link.
RecycledBlocks::RecycledBlocks(size_t blockSize) : blockSize_(std::max(blockSize, sizeof(Free))) {}

RecycledBlocks::~RecycledBlocks() {
  while (free_ != nullptr) {
    Free* const next = free_->next;
    ::operator delete(free_);
    free_ = next;
  }
}

void* RecycledBlocks::allocate(size_t size) {
  if (size > blockSize_) return ::operator new(size);
  {
    std::lock_guard lock(mutex_);
    if (free_ != nullptr) {
      Free* const block = free_;
      free_ = block->next;
      return block;
    }
  }
  // The full block size even for a smaller request, since the block may later serve a larger one.
  return ::operator new(blockSize_);
}

void RecycledBlocks::deallocate(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  // The size must be the one given to allocate, as it alone decides where the block goes.
  if (size > blockSize_) return ::operator delete(block);
  std::lock_guard lock(mutex_);
  free_ = new (block) Free{free_};
}

}  // namespace zqserve
