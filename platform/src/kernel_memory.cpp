// The stand-in's own bookkeeping (handles, kernel objects, the simulated machine) stands for
// memory of the Windows kernel, not of the process heap: it takes its memory from the C library
// directly, so a test that makes the process's allocations fail one by one reaches the system's
// allocations and the stand-in's user-memory allocators (BSTRs, task memory), never the kernel's.
// These definitions stay local to libzqplatform.so (kernel_memory.map) and serve only its own code. Sanitizer builds
// keep the sanitizer's allocator everywhere, so that it checks the stand-in too.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZQ_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQ_SANITIZED_ALLOCATOR 1
#endif

#ifndef ZQ_SANITIZED_ALLOCATOR

#include <cstddef>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

void* kernelAllocate(std::size_t size, std::size_t alignment = 0) {
  void* block = alignment > alignof(std::max_align_t)
                    ? __libc_memalign(alignment, size == 0 ? 1 : size)
                    : __libc_malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return kernelAllocate(size); }
void* operator new[](std::size_t size) { return kernelAllocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return kernelAllocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return kernelAllocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return __libc_malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { __libc_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { __libc_free(block); }

#endif
