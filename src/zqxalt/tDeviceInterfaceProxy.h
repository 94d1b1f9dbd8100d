// The device interface transport: one open handle on one device interface of the driver, with
// synchronous requests on it. Failures are stored in the caller's status; nothing throws.
#pragma once

#include <cstdint>

#include "errors/status.h"
#include "zqprotocol/tDeviceInterfaceProtocol.h"
#include "zqxalt/tUniqueHandle.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

class iInterfaceProxy;

// Kept alive by the caller from startNotification until stopNotification has returned.
struct tNotificationRegistration {
  HANDLE thread = nullptr;
  iInterfaceProxy* proxy = nullptr;  // the registration thread is given this field's address
  tStatus status;
  uint8_t requestBlock[ZQXALT_START_NOTIFICATION_REQUEST_SIZE] = {};
  uint64_t cookie = 0;
};

inline constexpr DWORD kIoctlStartNotification = ZQXALT_IOCTL_START_NOTIFICATION;
inline constexpr DWORD kIoctlStopNotification = ZQXALT_IOCTL_STOP_NOTIFICATION;

class iInterfaceProxy {
 public:
  virtual ~iInterfaceProxy() = default;
  virtual void close() = 0;
  virtual uint32_t deviceIoControl(uint32_t code, const void* request, uint32_t requestSize,
                                   void* response, uint32_t responseSize, tStatus* status) = 0;
  virtual uint32_t read(void* buffer, uint32_t size, tStatus* status) = 0;
  virtual uint32_t write(const void* buffer, uint32_t size, tStatus* status) = 0;
  virtual uint64_t startNotification(uint16_t x, uint32_t y, uint8_t z,
                                     tNotificationRegistration* registration, tStatus* status) = 0;
  virtual void stopNotification(tNotificationRegistration* registration) = 0;
};

class tDeviceInterfaceProxy : public virtual iInterfaceProxy {
 public:
  tDeviceInterfaceProxy() = default;
  tDeviceInterfaceProxy(const tDeviceInterfaceProxy&) = delete;
  tDeviceInterfaceProxy& operator=(const tDeviceInterfaceProxy&) = delete;
  ~tDeviceInterfaceProxy() override = default;

  virtual bool isOpen() const { return handle_.isValid(); }
  // Opens the device interface path for overlapped I/O; the last Windows error on failure.
  virtual void open(const char* devicePath, tStatus* status);

  void close() override { handle_.reset(); }
  // One control request, completed before it returns. A request that the driver leaves pending
  // is reported, cancelled and waited for, so that it never outlives the caller's buffers, and
  // stored as the warning kStatusPending.
  uint32_t deviceIoControl(uint32_t code, const void* request, uint32_t requestSize, void* response,
                           uint32_t responseSize, tStatus* status) override;
  uint32_t read(void* buffer, uint32_t size, tStatus* status) override;
  uint32_t write(const void* buffer, uint32_t size, tStatus* status) override;
  uint64_t startNotification(uint16_t x, uint32_t y, uint8_t z,
                             tNotificationRegistration* registration, tStatus* status) override;
  void stopNotification(tNotificationRegistration* registration) override;

 private:
  template <class Issue>
  uint32_t synchronousRequest(Issue issue, tStatus* status);
  // The rest of a request whose call failed or was left pending. Kept apart from the requests
  // that complete at once, as nearly all do, so that those save and restore few registers.
  [[gnu::cold]] uint32_t unfinishedRequest(DWORD count, OVERLAPPED* overlapped, tStatus* status);
  static unsigned WINAPI registrationThread(void* argument);
  void awaitRegistration(tNotificationRegistration* registration);

  tFileHandle handle_;
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
