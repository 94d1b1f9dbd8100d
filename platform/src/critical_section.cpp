// Critical sections, kept inside the caller's CRITICAL_SECTION as Windows keeps them: entering a
// free section and leaving it are one atomic operation each, a thread that holds it enters again
// by counting, and only a thread that finds it held by another sleeps, on the section's word,
// until the holder leaves.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "../sim/fault_injection.h"
#include "zqwinapi.h"

namespace {

// A running thread's identity that costs one read of the thread pointer: a thread id of the
// system's would cost a lookup of thread-local storage across libraries on every entry.
using ThreadIdentity = uintptr_t;
ThreadIdentity currentThread() { return static_cast<ThreadIdentity>(pthread_self()); }

struct Section {
  std::atomic<uint32_t> word{0};         // 0 free, 1 held, 2 held and someone may sleep on it
  std::atomic<ThreadIdentity> owner{0};  // the holder; 0 while free (no thread's identity is 0)
  uint32_t depth = 0;                    // how often the holder entered; only the holder touches it
};

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION::Opaque));
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION));

Section& sectionOf(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<Section*>(section->Opaque));
}

// Takes the word for the calling thread, sleeping while another holds it. A thread that had to
// wait marks the word 2 when it takes it, so that its leaving wakes whoever sleeps behind it.
void acquire(Section& held) {
  uint32_t seen = 0;
  if (held.word.compare_exchange_strong(seen, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
    return;
  if (seen != 2) seen = held.word.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    held.word.wait(2, std::memory_order_relaxed);
    seen = held.word.exchange(2, std::memory_order_acquire);
  }
}

// Whether the calling thread holds the section: only the holder ever stores its own identity there.
bool holdsIt(const Section& held, ThreadIdentity self) {
  return held.owner.load(std::memory_order_relaxed) == self;
}

void becomeHolder(Section& held, ThreadIdentity self) {
  held.owner.store(self, std::memory_order_relaxed);
  held.depth = 1;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { new (section->Opaque) Section; }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  if (zqplatform::takeInjectedFault(zqplatform::FaultKind::CriticalSection)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  InitializeCriticalSection(section);
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { sectionOf(section).~Section(); }

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  Section& held = sectionOf(section);
  const ThreadIdentity self = currentThread();
  if (holdsIt(held, self)) {
    ++held.depth;
    return;
  }
  acquire(held);
  becomeHolder(held, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  Section& held = sectionOf(section);
  const ThreadIdentity self = currentThread();
  if (holdsIt(held, self)) {
    ++held.depth;
    return TRUE;
  }
  uint32_t seen = 0;
  if (!held.word.compare_exchange_strong(seen, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
    return FALSE;
  becomeHolder(held, self);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  Section& held = sectionOf(section);
  if (--held.depth != 0) return;
  held.owner.store(0, std::memory_order_relaxed);
  if (held.word.exchange(0, std::memory_order_release) == 2) held.word.notify_one();
}
