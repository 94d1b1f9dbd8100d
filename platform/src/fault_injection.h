// Test switch that makes the next creations of a kind of resource fail as Windows would.
#pragma once

namespace zqplatform {

enum class FaultKind { Event, Thread, ThreadPriority, CriticalSection, TaskMemory, Bstr, Count };

// True when the next creation of this kind is to fail; consumes one pending failure.
bool takeInjectedFault(FaultKind kind) noexcept;

}  // namespace zqplatform
