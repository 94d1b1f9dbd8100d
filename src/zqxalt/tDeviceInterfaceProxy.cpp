// Device interface transport.
#include "zqxalt/tDeviceInterfaceProxy.h"

#include <cstring>

#include "zqxalt/trace.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {
namespace {

// Goes through memcpy because a byte array promises no alignment for a 64-bit store.
void putU64(uint8_t* bytes, uint64_t value) { std::memcpy(bytes, &value, 8); }

}  // namespace

unsigned WINAPI tDeviceInterfaceProxy::registrationThread(void* argument) {
  auto* registration = reinterpret_cast<tNotificationRegistration*>(
      static_cast<uint8_t*>(argument) - offsetof(tNotificationRegistration, proxy));
  dynamic_cast<tDeviceInterfaceProxy&>(*registration->proxy).awaitRegistration(registration);
  return 0;
}

// The driver keeps a registration until its stop: on a handle opened for overlapped I/O the
// request comes back pending once the driver has taken it (and signalled the start), and this
// thread waits, on an event of its own, until the stop or a cancellation completes it. A request
// that the driver refused at once never signalled the start, so the thread wakes it itself.
void tDeviceInterfaceProxy::awaitRegistration(tNotificationRegistration* registration) {
  const HANDLE file = handle_.get();
  tKernelHandle completed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = completed.get();
  DWORD count = 0;
  DWORD error = ERROR_SUCCESS;
  if (!completed.isValid() ||
      !DeviceIoControl(file, kIoctlStartNotification, registration->requestBlock,
                       sizeof registration->requestBlock, nullptr, 0, &count, &overlapped))
    error = GetLastError();
  if (error == ERROR_IO_PENDING && !GetOverlappedResult(file, &overlapped, &count, TRUE))
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(&registration->status, GetLastError());
  if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING) return;
  ZQ_SET_STATUS_FROM_WINDOWS_ERROR(&registration->status, error);
  uint64_t event;
  std::memcpy(&event, registration->requestBlock + 8, 8);
  SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event)));
}

void tDeviceInterfaceProxy::open(const char* devicePath, tStatus* status) {
  if (status->isError()) return;
  handle_.reset(CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
  if (!handle_.isValid()) ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
}

// Issue starts one request with the given count and OVERLAPPED and returns the call's BOOL.
// Immediate completion returns the byte count; everything else goes to unfinishedRequest.
template <class Issue>
uint32_t tDeviceInterfaceProxy::synchronousRequest(Issue issue, tStatus* status) {
  if (status->isError()) return 0;
  DWORD count = 0;
  OVERLAPPED overlapped{};
  if (issue(&count, &overlapped)) return count;
  return unfinishedRequest(count, &overlapped, status);
}

uint32_t tDeviceInterfaceProxy::unfinishedRequest(DWORD count, OVERLAPPED* overlapped,
                                                  tStatus* status) {
  const DWORD lastError = GetLastError();
  if (lastError == ERROR_IO_PENDING) {
    const tTraceLocation here = ZQ_TRACE_HERE;
    zqsdbg_printf("[%s|%s|%d] !!!ASSERT!!!\n", kStatusComponent, here.file,
                  static_cast<int>(here.line));
    traceLine(here, "%s", "ASSERT(lastError != ERROR_IO_PENDING)");
    traceLineAtLevel(kTraceReportLevel, here, "Windows asynchronous I/O is not supported.");
    // The request must not outlive the caller's buffers: cancel it and wait until it is done.
    DWORD ignored = 0;
    CancelIoEx(handle_.get(), overlapped);
    GetOverlappedResult(handle_.get(), overlapped, &ignored, TRUE);
    count = 0;
  }
  ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, lastError);
  return count;
}

uint32_t tDeviceInterfaceProxy::deviceIoControl(uint32_t code, const void* request,
                                                uint32_t requestSize, void* response,
                                                uint32_t responseSize, tStatus* status) {
  return synchronousRequest(
      [&](DWORD* count, OVERLAPPED* overlapped) {
        return DeviceIoControl(handle_.get(), code, const_cast<void*>(request), requestSize,
                               response, responseSize, count, overlapped);
      },
      status);
}

uint32_t tDeviceInterfaceProxy::read(void* buffer, uint32_t size, tStatus* status) {
  return synchronousRequest(
      [&](DWORD* count, OVERLAPPED* overlapped) {
        return ReadFile(handle_.get(), buffer, size, count, overlapped);
      },
      status);
}

uint32_t tDeviceInterfaceProxy::write(const void* buffer, uint32_t size, tStatus* status) {
  return synchronousRequest(
      [&](DWORD* count, OVERLAPPED* overlapped) {
        return WriteFile(handle_.get(), buffer, size, count, overlapped);
      },
      status);
}

uint64_t tDeviceInterfaceProxy::startNotification(uint16_t x, uint32_t y, uint8_t z,
                                                  tNotificationRegistration* registration,
                                                  tStatus* status) {
  if (status->isError()) return 0;
  registration->proxy = this;
  registration->status = tStatus{registration->status.size};
  uint64_t cookieSlot = 0;
  std::memset(registration->requestBlock, 0, sizeof registration->requestBlock);
  putU64(registration->requestBlock, reinterpret_cast<uintptr_t>(&cookieSlot));
  std::memcpy(registration->requestBlock + 16, &y, 4);
  std::memcpy(registration->requestBlock + 20, &x, 2);
  registration->requestBlock[22] = z;

  tKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event.isValid()) {
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
    return 0;
  }
  putU64(registration->requestBlock + 8, reinterpret_cast<uintptr_t>(event.get()));
  registration->thread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, registrationThread, &registration->proxy, 0, nullptr));
  if (registration->thread == nullptr) {
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
    return 0;
  }
  WaitForSingleObject(event.get(), INFINITE);
  registration->cookie = cookieSlot;
  if (registration->cookie == 0) {
    WaitForSingleObject(registration->thread, INFINITE);
    tKernelHandle(registration->thread).reset();
    registration->thread = nullptr;
    mergeStatus(status, &registration->status);
  }
  return registration->cookie;
}

void tDeviceInterfaceProxy::stopNotification(tNotificationRegistration* registration) {
  if (registration->cookie == 0) return;
  tStatus local;
  deviceIoControl(kIoctlStopNotification, &registration->cookie, sizeof registration->cookie,
                  nullptr, 0, &local);
  if (!local.isError()) WaitForSingleObject(registration->thread, INFINITE);
  tKernelHandle(registration->thread).reset();
  registration->thread = nullptr;
  registration->cookie = 0;
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
