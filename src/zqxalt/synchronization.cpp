// Platform lock and event.
#include "zqxalt/synchronization.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

void tFastMutex::initialise(tStatus* status) {
  if (status->isError()) return;
  // Cleared first, so that after a failed initialisation destroy, and with it the destructor,
  // finds nothing to delete.
  initialised_ = false;
  if (!InitializeCriticalSectionAndSpinCount(&section_, 0)) {
    ZQ_SET_STATUS(status, kStatusOutOfMemory);
    return;
  }
  initialised_ = true;
}

void tFastMutex::destroy() {
  // Makes a second call harmless: an explicit destroy followed by the destructor deletes the
  // section once.
  if (!initialised_) return;
  DeleteCriticalSection(&section_);
  initialised_ = false;
}

void tEvent::create(tStatus* status) {
  if (status->isError()) return;
  // Auto-reset and initially unsignalled: one set releases one waiter, and a set that finds no
  // waiter lasts until the next wait.
  handle_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!handle_.isValid()) ZQ_SET_STATUS(status, kStatusInternalError);
}

void tEvent::set(tStatus* status) {
  if (status->isError()) return;
  if (!SetEvent(handle_.get())) ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
}

void tEvent::wait(tStatus* status) {
  if (status->isError()) return;
  if (WaitForSingleObject(handle_.get(), INFINITE) == WAIT_FAILED)
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
