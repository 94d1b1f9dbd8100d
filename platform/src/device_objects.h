// Kernel objects of the device services: device handles, device information sets and registry
// keys, each bound to the machine it was made on.
#pragma once

#include <memory>
#include <vector>

#include "../sim/Machine.h"
#include "handle_table.h"

namespace zqplatform {

// An open device interface.
class DeviceFile final : public KernelObject {
 public:
  DeviceFile(std::shared_ptr<sim::Machine> machine, int device,
             std::optional<sim::DriverInterface> interface);
  ~DeviceFile() override;

  const std::shared_ptr<sim::Machine> machine;
  const int device;
  const std::optional<sim::DriverInterface> interface;  // none: not served by the driver
};

struct InterfaceMember {
  int device;
  int interface;
};

class DeviceInfoSet final : public KernelObject {
 public:
  std::shared_ptr<sim::Machine> machine;
  std::vector<InterfaceMember> members;
};

class RegistryKey final : public KernelObject {
 public:
  std::shared_ptr<sim::Machine> machine;
  int device = -1;
  std::string subkey;  // empty: the device's hardware key itself
};

size_t openDeviceHandles();
size_t pendingDeviceRequests();

}  // namespace zqplatform
