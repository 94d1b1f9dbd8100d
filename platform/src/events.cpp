// Events, waits and CloseHandle.
#include "../sim/fault_injection.h"
#include "handle_table.h"

using zqplatform::Waitable;

namespace {
// Implements events on top of the handle table and Waitable, which does the signalling and
// waiting. The class adds nothing to its base, but as a type of its own it lets SetEvent and
// ResetEvent accept events only, while WaitForSingleObject takes any Waitable.
class Event final : public Waitable {
 public:
  using Waitable::Waitable;
};
}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (zqplatform::takeInjectedFault(zqplatform::FaultKind::Event)) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  return zqplatform::insertHandle(
      std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto object = zqplatform::lookupHandleAs<Event>(event);
  if (!object) return FALSE;
  object->signal();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = zqplatform::lookupHandleAs<Event>(event);
  if (!object) return FALSE;
  object->reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto waitable = zqplatform::lookupHandleAs<Waitable>(object);
  if (!waitable) return WAIT_FAILED;
  return waitable->wait(milliseconds);
}

BOOL CloseHandle(HANDLE object) { return zqplatform::removeHandle(object) ? TRUE : FALSE; }
