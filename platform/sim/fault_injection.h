// Test switch that makes the next creations of a kind of resource fail as Windows would, or the
// next steps of writing the state file fail as a full or failing disk would.
#pragma once

namespace zqplatform {

enum class FaultKind {
  Event,
  Thread,
  ThreadPriority,
  CriticalSection,
  TaskMemory,
  Bstr,
  StateCreate,  // creating the temporary file
  StateWrite,   // writing it
  StateSync,    // flushing it to the disk
  StateClose,   // closing it
  StateRename,  // renaming it into place
  Count
};

// True when the next creation of this kind is to fail; consumes one pending failure.
bool takeInjectedFault(FaultKind kind) noexcept;

}  // namespace zqplatform
