// Device handles: CreateFileA on device interface paths, control requests served by the driver
// emulator, and the completion and cancellation of the requests that it left pending.
//
// As on Windows, a cancellation only asks for the end of a request: a cancelled request is
// outstanding, and may still complete into the caller's buffers, until it is waited for. Here it
// completes when GetOverlappedResult waits for it or its handle is closed, so a caller that
// cancels and does not wait finds the request still outstanding, and a request that a fault ends
// late writes into its buffer after the call that left it has returned.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "../sim/DriverEmulator.h"
#include "device_objects.h"
#include "zqsim/late_completion.h"

namespace zqplatform {
namespace {

std::atomic<size_t> openFiles{0};

constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kStatusBufferOverflow = 0x80000005;

// The system buffer of one buffered request; requests of the driver protocol fit on the stack.
class SystemBuffer {
 public:
  explicit SystemBuffer(DWORD size) {
    if (size > sizeof small_) large_.resize(size);
  }
  uint8_t* data() { return large_.empty() ? small_ : large_.data(); }

 private:
  uint8_t small_[64];
  std::vector<uint8_t> large_;
};

// Requests left pending by the emulator, by their OVERLAPPED, until they complete; a parked
// notification registration keeps its cookie.
struct PendingRequest {
  const DeviceFile* file;
  uint64_t registration;   // 0 for a request that only a cancellation ends
  void* output;            // the caller's response buffer, which a late completion fills
  DWORD lateResponseSize;  // 0: a cancellation ends it, with nothing written
  bool cancelled = false;
};

struct PendingRequests {
  std::mutex mutex;
  std::condition_variable completed;
  std::map<LPOVERLAPPED, PendingRequest> requests;
};

PendingRequests& pending() {
  static PendingRequests* instance = new PendingRequests;
  return *instance;
}

// Completes one pending request, as the I/O manager does: the OVERLAPPED gets the final status
// and count, and its event, if it has one, is signalled. A request that a fault ends late instead
// of being cancelled completes successfully with its response filled. Called under the mutex.
void completeRequest(LPOVERLAPPED overlapped, const PendingRequest& request, ULONG_PTR status) {
  DWORD count = 0;
  if (status == kStatusCancelled && request.lateResponseSize != 0) {
    auto* response = static_cast<uint8_t*>(request.output);
    const uint32_t canary = ZQSIM_LATE_CANARY, driverStatus = 0;
    for (DWORD offset = 0; offset + 4 < request.lateResponseSize; offset += 4)
      std::memcpy(response + offset, &canary, 4);
    std::memcpy(response + request.lateResponseSize - 4, &driverStatus, 4);
    status = 0;
    count = request.lateResponseSize;
  }
  overlapped->Internal = status;
  overlapped->InternalHigh = count;
  if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
}

// Completes the pending requests that `matches` picks with their final status. Returns how many
// it completed.
template <class Matches>
size_t completeWhere(Matches matches, ULONG_PTR status) {
  size_t completed = 0;
  {
    std::lock_guard lock(pending().mutex);
    completed = std::erase_if(pending().requests, [&](const auto& entry) {
      if (!matches(entry.first, entry.second)) return false;
      completeRequest(entry.first, entry.second, status);
      return true;
    });
  }
  pending().completed.notify_all();
  return completed;
}

// Completes the registration parked with the cookie on the device of the file; false when none is
// (cookies start at 1: 0 names no registration).
bool endRegistration(const DeviceFile& file, uint64_t cookie) {
  const auto parked = [&](LPOVERLAPPED, const PendingRequest& request) {
    return request.registration == cookie && request.file->machine == file.machine &&
           request.file->device == file.device;
  };
  return cookie != 0 && completeWhere(parked, 0) != 0;
}

std::optional<sim::DriverInterface> servedInterface(const sim::Device& device,
                                                    const GUID& classGuid) {
  if (!device.hasChassis) return std::nullopt;
  if (IsEqualGUID(classGuid, sim::kEnumeratorInterfaceClass))
    return sim::DriverInterface::Enumerator;
  if (IsEqualGUID(classGuid, sim::kElementInterfaceClass)) return sim::DriverInterface::Element;
  return std::nullopt;
}

}  // namespace

DeviceFile::DeviceFile(std::shared_ptr<sim::Machine> servingMachine, int servedDevice,
                       std::optional<sim::DriverInterface> servedInterface)
    : machine(std::move(servingMachine)), device(servedDevice), interface(servedInterface) {
  ++openFiles;
}

// Closing a device cancels what it left pending, as closing a handle cancels its requests.
DeviceFile::~DeviceFile() {
  --openFiles;
  completeWhere(
      [this](LPOVERLAPPED, const PendingRequest& request) { return request.file == this; },
      kStatusCancelled);
}

size_t openDeviceHandles() { return openFiles.load(); }

size_t pendingDeviceRequests() {
  std::lock_guard lock(pending().mutex);
  return pending().requests.size();
}

}  // namespace zqplatform

using namespace zqplatform;

HANDLE CreateFileA(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE) {
  if (path == nullptr || creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto machine = sim::currentMachine();
  const std::string wanted = sim::lowerCase(path);
  for (size_t d = 0; d < machine->devices.size(); ++d) {
    const sim::Device& device = machine->devices[d];
    if (!device.present) continue;
    for (const auto& interface : device.interfaces) {
      if (sim::lowerCase(interface.path) != wanted) continue;
      auto file = std::make_shared<DeviceFile>(machine, static_cast<int>(d),
                                               servedInterface(device, interface.classGuid));
      SetLastError(ERROR_SUCCESS);
      return insertHandle(std::move(file));
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID input, DWORD inputSize, LPVOID output,
                     DWORD outputSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  auto file = lookupHandleAs<DeviceFile>(device);
  if (!file) return FALSE;
  if (bytesReturned == nullptr && overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->interface) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if ((input == nullptr && inputSize != 0) || (output == nullptr && outputSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Buffered I/O as the I/O manager does it: the driver works in a system buffer of the larger
  // of the two sizes that starts as a copy of the input, and only the bytes that it reports, never
  // more than the output holds, reach the caller's buffer.
  SystemBuffer system(std::max(inputSize, outputSize));
  if (inputSize != 0) std::memcpy(system.data(), input, inputSize);
  const sim::ControlResult result =
      sim::emulateControl(*file->machine, file->device, *file->interface, controlCode,
                          inputSize != 0 ? system.data() : nullptr, inputSize,
                          outputSize != 0 ? system.data() : nullptr, outputSize);
  if (result.pending) {
    const uint64_t registration = result.parksRegistration ? result.parksRegistration->first : 0;
    if (overlapped != nullptr) {
      overlapped->Internal = kStatusPending;
      if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
      std::lock_guard lock(pending().mutex);
      pending().requests[overlapped] =
          PendingRequest{file.get(), registration, output, result.lateResponseSize};
    }
    // Only a registration that is held can be stopped, so its event is signalled after that.
    if (result.parksRegistration) SetEvent(result.parksRegistration->second);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  if (result.endsRegistration && !endRegistration(*file, *result.endsRegistration)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!result.succeeded) {
    SetLastError(result.error);
    return FALSE;
  }
  // A driver that claims more than the output holds gives the caller what fits and the error
  // that says more data was there.
  const DWORD copied = std::min(result.bytesReturned, outputSize);
  if (copied != 0) std::memcpy(output, system.data(), copied);
  if (bytesReturned != nullptr) *bytesReturned = copied;
  const bool overflowed = result.bytesReturned > outputSize;
  if (overlapped != nullptr) {
    overlapped->Internal = overflowed ? kStatusBufferOverflow : 0;
    overlapped->InternalHigh = copied;
  }
  if (overflowed) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The driver serves control requests only.
BOOL refuseTransfer(HANDLE file) {
  if (!lookupHandleAs<DeviceFile>(file)) return FALSE;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return refuseTransfer(file); }
BOOL WriteFile(HANDLE file, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) { return refuseTransfer(file); }

// Marks the named outstanding requests cancelled (again, for one already cancelled); each
// completes when it is waited for or its handle closes.
BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
  auto file = lookupHandleAs<DeviceFile>(handle);
  if (!file) return FALSE;
  size_t named = 0;
  {
    std::lock_guard lock(pending().mutex);
    for (auto& [request, entry] : pending().requests)
      if (entry.file == file.get() && (overlapped == nullptr || request == overlapped)) {
        entry.cancelled = true;
        ++named;
      }
  }
  pending().completed.notify_all();
  if (named != 0) return TRUE;
  SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}

// A request with an event is waited for on its event, so that it may outlive its handle's close
// (which cancels it); one without is waited for on the handle, which must be open.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
  if (overlapped == nullptr || bytesTransferred == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (overlapped->hEvent == nullptr && !lookupHandleAs<DeviceFile>(file)) return FALSE;
  {
    std::unique_lock lock(pending().mutex);
    if (pending().requests.count(overlapped) != 0) {
      if (!wait) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
      }
      // It completes, or is cancelled and so completes now that it is waited for.
      pending().completed.wait(lock, [&] {
        const auto found = pending().requests.find(overlapped);
        return found == pending().requests.end() || found->second.cancelled;
      });
      if (const auto found = pending().requests.find(overlapped);
          found != pending().requests.end()) {
        completeRequest(found->first, found->second, kStatusCancelled);
        pending().requests.erase(found);
      }
    }
  }
  *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal == kStatusCancelled) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  return TRUE;
}
