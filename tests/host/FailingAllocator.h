// The process's allocator, replaced for a test: it counts live blocks and, while armed, makes the
// k-th allocation fail. It replaces the malloc family, which operator new, the C library and the
// stand-in's user-memory allocators (BSTRs, task memory) all reach; the stand-in's kernel
// bookkeeping takes its memory elsewhere and is never failed.
#pragma once

#include <atomic>
#include <cstddef>

namespace zqtest::allocation {

// Fails the `k`-th allocation counted from now (0: none) and counts every allocation until
// disarmed.
void arm(long k);
void disarm();
// Allocations counted since the last arm, and whether the chosen one was failed.
long counted();
bool injected();
// Blocks allocated and not yet freed, in the whole process.
long liveBlocks();
// Where the failed allocation was made, on standard error (addresses and symbols).
void printFailedAllocation();
// Call once before the first arm.
void prepare();

}  // namespace zqtest::allocation
