// Driver emulator. Every request is checked for its code and sizes first: a request that is not a
// method of the interface whose handle it comes on, an unknown code or a request of the other
// interface, fails with ERROR_INVALID_FUNCTION (the driver's STATUS_INVALID_DEVICE_REQUEST); one
// of the wrong size fails with ERROR_INVALID_PARAMETER (input) or ERROR_INSUFFICIENT_BUFFER
// (output); no byte beyond the buffers is read or written.
//
// Element interface methods 2 to 5, which the system does not call, mean:
//   2 (element, state): toggle that state (switching it on follows the switching rules);
//   3 (): switch every state of every element off;
//   4 (element): switch every state of the element off;
//   5 (element) -> u64: the element's active states as a bit mask (state s in bit s, up to 63).
// The transport's notification registration (0x0022FC00) stores a new non-zero cookie at the
// address in the request and stays pending, its event signalled once the device files hold it,
// until a stop request (0x0022FC04) names that cookie or it is cancelled; a stop for a cookie
// that no parked registration has fails with ERROR_INVALID_PARAMETER. No notification is ever
// delivered through it.
#include "DriverEmulator.h"

#include <cstdio>
#include <cstring>

#include "LedChassis.h"
#include "machine_log.h"
#include "zqprotocol/zqlyxdrvProtocol.h"

namespace zqplatform::sim {
namespace {

constexpr DWORD kDriverCodeBase = ZQLYXDRV_CONTROL_CODE(0);
constexpr int32_t kDriverInvalidParameter = -52005;

struct MethodShape {
  DWORD requestSize;
  DWORD responseSize;
  bool hasElement;  // the request's first field is an element index
  bool hasState;    // its second field is a state index
};

// The sizes of every method's request and response come from the protocol; which fields name an
// element or a state is the emulator's own reading of them, for matching faults.
constexpr DWORD kEnumeratorRequestSizes[] = ZQLYXDRV_ENUMERATOR_REQUEST_SIZES;
constexpr DWORD kEnumeratorResponseSizes[] = ZQLYXDRV_ENUMERATOR_RESPONSE_SIZES;
constexpr DWORD kElementRequestSizes[] = ZQLYXDRV_ELEMENT_REQUEST_SIZES;
constexpr DWORD kElementResponseSizes[] = ZQLYXDRV_ELEMENT_RESPONSE_SIZES;

constexpr MethodShape enumeratorMethod(uint32_t slot, bool hasElement) {
  return {kEnumeratorRequestSizes[slot], kEnumeratorResponseSizes[slot], hasElement, false};
}
constexpr MethodShape elementMethod(uint32_t slot, bool hasElement, bool hasState) {
  return {kElementRequestSizes[slot], kElementResponseSizes[slot], hasElement, hasState};
}

constexpr MethodShape kEnumeratorMethods[ZQLYXDRV_ENUMERATOR_METHODS] = {
    enumeratorMethod(ZQLYXDRV_GET_ELEMENT_COUNT, false),
    enumeratorMethod(ZQLYXDRV_GET_ELEMENT_DESCRIPTION_SIZE, true),
    enumeratorMethod(ZQLYXDRV_GET_ELEMENT_DESCRIPTION, true)};
constexpr MethodShape kElementMethods[ZQLYXDRV_ELEMENT_METHODS] = {
    elementMethod(ZQLYXDRV_GET_ELEMENT_STATE, true, true),
    elementMethod(ZQLYXDRV_SET_ELEMENT_STATE, true, true),
    elementMethod(ZQLYXDRV_ELEMENT_OPERATION_2, true, true),
    elementMethod(ZQLYXDRV_ELEMENT_OPERATION_3, false, false),
    elementMethod(ZQLYXDRV_ELEMENT_OPERATION_4, true, false),
    elementMethod(ZQLYXDRV_ELEMENT_OPERATION_5, true, false)};

uint32_t readU32(const void* bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(bytes) + offset, 4);
  return value;
}

uint64_t readU64(const void* bytes, size_t offset) {
  uint64_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(bytes) + offset, 8);
  return value;
}

void writeU32(void* bytes, size_t offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(bytes) + offset, &value, 4);
}
void writeU64(void* bytes, size_t offset, uint64_t value) {
  std::memcpy(static_cast<uint8_t*>(bytes) + offset, &value, 8);
}

std::string hexOf(const void* bytes, DWORD size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (DWORD i = 0; i < size; ++i) {
    const uint8_t byte = static_cast<const uint8_t*>(bytes)[i];
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

ControlResult failure(DWORD error) { return ControlResult{.error = error}; }

// Whether a request of this code and input size is one of the interface's methods.
bool isMethodOf(DriverInterface interface, DWORD code, DWORD inputSize) {
  const MethodShape* methods =
      interface == DriverInterface::Enumerator ? kEnumeratorMethods : kElementMethods;
  const uint32_t methodCount = interface == DriverInterface::Enumerator
                                   ? ZQLYXDRV_ENUMERATOR_METHODS
                                   : ZQLYXDRV_ELEMENT_METHODS;
  return code >= kDriverCodeBase && (code - kDriverCodeBase) % 4 == 0 &&
         (code - kDriverCodeBase) / 4 < methodCount &&
         methods[(code - kDriverCodeBase) / 4].requestSize == inputSize;
}

// The first fault that matches all of its keys, counting down its remaining times.
const Fault* matchFault(Device& device, DriverInterface interface, uint32_t method,
                        const MethodShape& shape, const void* input) {
  for (Fault& fault : device.faults) {
    if (fault.times && *fault.times == 0) continue;
    if (fault.interface && *fault.interface != interface) continue;
    if (fault.method && *fault.method != method) continue;
    if (fault.element && (!shape.hasElement || readU32(input, 0) != *fault.element)) continue;
    if (fault.state && (!shape.hasState || readU32(input, 4) != *fault.state)) continue;
    if (fault.after > 0) {
      --fault.after;
      continue;
    }
    if (fault.times) --*fault.times;
    return &fault;
  }
  return nullptr;
}

// Switches one state as hardware does: on a multi-state element, switching a state on switches
// the others off.
void switchState(const Element& element, std::vector<bool>& active, uint32_t state, bool on) {
  if (on && element.kind == ZQLYXDRV_ELEMENT_KIND_MULTI_STATE) active.assign(active.size(), false);
  active[state] = on;
}

class Request {
 public:
  Request(Machine& machine, int deviceIndex, const void* input, void* output)
      : machine_(machine),
        device_(machine.devices[deviceIndex]),
        deviceIndex_(deviceIndex),
        input_(input),
        output_(output) {}

  // The driver status of the call; fills the response's other fields.
  int32_t enumerator(uint32_t method) {
    const uint32_t count = static_cast<uint32_t>(device_.elements.size());
    switch (method) {
      case ZQLYXDRV_GET_ELEMENT_COUNT:
        writeU32(output_, 0, device_.reportedCount.value_or(count));
        return 0;
      case ZQLYXDRV_GET_ELEMENT_DESCRIPTION_SIZE: {
        const uint32_t index = readU32(input_, 0);
        writeU32(output_, 0, index < count ? device_.elements[index].reportedSize : 0);
        return index < count ? 0 : kDriverInvalidParameter;
      }
      default: {
        const uint32_t index = readU32(input_, 0);
        if (index >= count) return kDriverInvalidParameter;
        // The driver writes exactly the size it reported into the caller's buffer.
        const Element& element = device_.elements[index];
        auto* target = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(readU64(input_, 8)));
        if (target == nullptr) return kDriverInvalidParameter;
        const size_t copied = std::min<size_t>(element.description.size(), element.reportedSize);
        if (copied != 0) std::memcpy(target, element.description.data(), copied);
        std::memset(target + copied, 0, element.reportedSize - copied);
        return 0;
      }
    }
  }

  int32_t element(uint32_t method) {
    const uint32_t count = static_cast<uint32_t>(device_.elements.size());
    if (method == ZQLYXDRV_ELEMENT_OPERATION_3 && device_.leds) {
      for (uint32_t e = 0; e < count && storage_.ok(); ++e) keep(device_.leds->switchOff(e));
      return 0;
    }
    if (method == ZQLYXDRV_ELEMENT_OPERATION_3) {
      keep(updateStates(machine_, deviceIndex_, std::nullopt, [&] {
        for (auto& active : machine_.states[deviceIndex_]) active.assign(active.size(), false);
      }));
      return 0;
    }
    const uint32_t index = readU32(input_, 0);
    if (index >= count) {
      if (method == ZQLYXDRV_GET_ELEMENT_STATE) writeU32(output_, 0, 0);
      if (method == ZQLYXDRV_ELEMENT_OPERATION_5) writeU64(output_, 0, 0);
      return kDriverInvalidParameter;
    }
    const Element& element = device_.elements[index];
    const uint32_t state = method <= ZQLYXDRV_ELEMENT_OPERATION_2 ? readU32(input_, 4) : 0;
    if (method <= ZQLYXDRV_ELEMENT_OPERATION_2 && state >= element.stateCount) {
      if (method == ZQLYXDRV_GET_ELEMENT_STATE) writeU32(output_, 0, 0);
      return kDriverInvalidParameter;
    }
    if (device_.leds) return ledElement(method, index, state, element.stateCount);
    std::vector<bool>& active = machine_.states[deviceIndex_][index];
    switch (method) {
      case ZQLYXDRV_GET_ELEMENT_STATE:
        keep(refreshElement(machine_, deviceIndex_, index));
        writeU32(output_, 0, active[state] ? 1 : 0);
        return 0;
      case ZQLYXDRV_SET_ELEMENT_STATE:
        keep(updateStates(
            machine_, deviceIndex_, index,
            [&] { switchState(element, active, state, readU32(input_, 8) != 0); },
            element.kind == ZQLYXDRV_ELEMENT_KIND_MULTI_STATE && readU32(input_, 8) != 0
                ? DecidedStates{DecidedStates::All}
                : DecidedStates{DecidedStates::One, state}));
        return 0;
      case ZQLYXDRV_ELEMENT_OPERATION_2:
        keep(updateStates(machine_, deviceIndex_, index,
                          [&] { switchState(element, active, state, !active[state]); }));
        return 0;
      case ZQLYXDRV_ELEMENT_OPERATION_4:
        keep(updateStates(
            machine_, deviceIndex_, index, [&] { active.assign(active.size(), false); },
            DecidedStates{DecidedStates::All}));
        return 0;
      default: {
        keep(refreshElement(machine_, deviceIndex_, index));
        uint64_t mask = 0;
        for (size_t s = 0; s < active.size() && s < 64; ++s)
          if (active[s]) mask |= uint64_t{1} << s;
        writeU64(output_, 0, mask);
        return 0;
      }
    }
  }

  // The same methods on a chassis of LEDs, each read from or written to the LEDs at once.
  int32_t ledElement(uint32_t method, uint32_t index, uint32_t state, uint32_t stateCount) {
    const LedChassis& leds = *device_.leds;
    bool active = false;
    switch (method) {
      case ZQLYXDRV_GET_ELEMENT_STATE:
        keep(leds.isActive(index, state, active));
        writeU32(output_, 0, active ? 1 : 0);
        return 0;
      case ZQLYXDRV_SET_ELEMENT_STATE:
        keep(leds.switchState(index, state, readU32(input_, 8) != 0));
        return 0;
      case ZQLYXDRV_ELEMENT_OPERATION_2:
        keep(leds.isActive(index, state, active));
        if (storage_.ok()) keep(leds.switchState(index, state, !active));
        return 0;
      case ZQLYXDRV_ELEMENT_OPERATION_4:
        keep(leds.switchOff(index));
        return 0;
      default: {
        uint64_t mask = 0;
        for (uint32_t s = 0; s < stateCount && s < 64 && storage_.ok(); ++s) {
          keep(leds.isActive(index, s, active));
          if (active) mask |= uint64_t{1} << s;
        }
        writeU64(output_, 0, mask);
        return 0;
      }
    }
  }

  // The Windows error that the request fails with, when the states could not be kept.
  DWORD storageError() const { return storage_.error; }

 private:
  // Keeps the first failure, and tells the user about a state file or an LED that fails once for
  // each new problem.
  void keep(StateResult result) {
    if (!storage_.ok() || result.ok()) return;
    if (result.message != machine_.stateProblem && stateProblemsPrinted())
      std::fprintf(stderr, "zqsim: %s\n", result.message.c_str());
    machine_.stateProblem = result.message;
    machineLog().recordStateProblem(result.message);
    storage_ = std::move(result);
  }

  Machine& machine_;
  Device& device_;
  StateResult storage_;
  int deviceIndex_;
  const void* input_;
  void* output_;
};

ControlResult startNotification(Machine& machine, const void* input, DWORD inputSize) {
  if (inputSize != ZQXALT_START_NOTIFICATION_REQUEST_SIZE || input == nullptr)
    return failure(ERROR_INVALID_PARAMETER);
  auto* cookieSlot = reinterpret_cast<uint64_t*>(static_cast<uintptr_t>(readU64(input, 0)));
  const auto event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(readU64(input, 8)));
  if (cookieSlot == nullptr) return failure(ERROR_INVALID_PARAMETER);
  const uint64_t cookie = machine.nextCookie++;
  std::memcpy(cookieSlot, &cookie, sizeof cookie);
  return ControlResult{
      .error = ERROR_IO_PENDING, .pending = true, .parksRegistration = std::pair{cookie, event}};
}

ControlResult stopNotification(const void* input, DWORD inputSize) {
  if (inputSize != ZQXALT_STOP_NOTIFICATION_REQUEST_SIZE || input == nullptr)
    return failure(ERROR_INVALID_PARAMETER);
  return ControlResult{.succeeded = true, .endsRegistration = readU64(input, 0)};
}

}  // namespace

ControlResult emulateControl(Machine& machine, int deviceIndex, DriverInterface interface,
                             DWORD code, const void* input, DWORD inputSize, void* output,
                             DWORD outputSize) {
  std::lock_guard lock(machine.mutex);
  Device& device = machine.devices[deviceIndex];
  if (machineLog().recordsRequests())
    machineLog().recordRequest(RequestRecord{
        device.instanceId, interface == DriverInterface::Enumerator ? "enumerator" : "element",
        code, hexOf(input, inputSize)});
  if (code == ZQXALT_IOCTL_START_NOTIFICATION) return startNotification(machine, input, inputSize);
  if (code == ZQXALT_IOCTL_STOP_NOTIFICATION) return stopNotification(input, inputSize);

  const MethodShape* methods =
      interface == DriverInterface::Enumerator ? kEnumeratorMethods : kElementMethods;
  const uint32_t methodCount = interface == DriverInterface::Enumerator
                                   ? ZQLYXDRV_ENUMERATOR_METHODS
                                   : ZQLYXDRV_ELEMENT_METHODS;
  const DriverInterface other = interface == DriverInterface::Enumerator
                                    ? DriverInterface::Element
                                    : DriverInterface::Enumerator;
  if (code < kDriverCodeBase || (code - kDriverCodeBase) % 4 != 0 ||
      (code - kDriverCodeBase) / 4 >= methodCount ||
      (!isMethodOf(interface, code, inputSize) && isMethodOf(other, code, inputSize)))
    return failure(ERROR_INVALID_FUNCTION);
  const uint32_t method = (code - kDriverCodeBase) / 4;
  const MethodShape& shape = methods[method];
  if (inputSize != shape.requestSize) return failure(ERROR_INVALID_PARAMETER);
  if (outputSize < shape.responseSize) return failure(ERROR_INSUFFICIENT_BUFFER);

  const Fault* fault = matchFault(device, interface, method, shape, input);
  if (fault != nullptr && (fault->pending || fault->late))
    return ControlResult{.error = ERROR_IO_PENDING,
                         .pending = true,
                         .lateResponseSize = fault->late ? shape.responseSize : 0};
  if (fault != nullptr && fault->windowsError) return failure(*fault->windowsError);

  Request request(machine, deviceIndex, input, output);
  int32_t status = interface == DriverInterface::Enumerator ? request.enumerator(method)
                                                            : request.element(method);
  if (request.storageError() != ERROR_SUCCESS) return failure(request.storageError());
  if (fault != nullptr && fault->status) status = *fault->status;
  writeU32(output, shape.responseSize - 4, static_cast<uint32_t>(status));
  return ControlResult{
      .succeeded = true,
      .bytesReturned = fault != nullptr && fault->bytes ? *fault->bytes : shape.responseSize};
}

}  // namespace zqplatform::sim
