// Driver call protocol.
#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"

#include <array>
#include <cstring>

namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000 {
namespace {

// One request buffer laid out field by field.
template <size_t Size>
struct Request {
  std::array<uint8_t, Size> bytes{};
  void u32(size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
  void u64(size_t offset, uint64_t value) { std::memcpy(bytes.data() + offset, &value, 8); }
};

template <size_t Size>
struct Response {
  std::array<uint8_t, Size> bytes{};  // cleared, so a pending request reads as zeros
  uint32_t u32(size_t offset) const {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  }
  uint64_t u64(size_t offset) const {
    uint64_t value;
    std::memcpy(&value, bytes.data() + offset, 8);
    return value;
  }
  int32_t driverStatus() const { return static_cast<int32_t>(u32(Size - 4)); }
};

// Sends the request; true when the driver answered. A failed request merges the transport's
// status into the caller's; a warning (a request left pending) travels too. A driver that
// completes the request with fewer bytes than the response holds has not answered: the fields it
// left out would read as zeros, a driver status of success among them. A caller's record that
// holds success takes the transport's status as it is, which is what the merge would make of it;
// only one that holds a warning needs a record of the transport's own, which is rare enough to be
// kept apart, so that the usual request keeps no room for that record.
[[gnu::cold]] uint32_t issueBesideWarning(iInterfaceProxy& transport, uint32_t code,
                                          const void* request, uint32_t requestSize, void* response,
                                          uint32_t responseSize, tStatus* status,
                                          int32_t* transportCode) {
  tStatus transportStatus;
  const uint32_t answered = transport.deviceIoControl(code, request, requestSize, response,
                                                      responseSize, &transportStatus);
  *transportCode = transportStatus.code;
  if (*transportCode != 0) nZQXALT000::mergeStatus(status, &transportStatus);
  return answered;
}

template <size_t RequestSize, size_t ResponseSize>
bool send(iInterfaceProxy& transport, uint32_t slot, Request<RequestSize>& request,
          Response<ResponseSize>& response, tStatus* status) {
  const uint32_t code = controlCodeOfMethod(slot);
  int32_t transportCode;
  uint32_t answered;
  if (status->code == 0) {
    answered = transport.deviceIoControl(code, request.bytes.data(), RequestSize,
                                         response.bytes.data(), ResponseSize, status);
    transportCode = status->code;
  } else {
    answered = issueBesideWarning(transport, code, request.bytes.data(), RequestSize,
                                  response.bytes.data(), ResponseSize, status, &transportCode);
  }
  if (transportCode < 0) return false;
  if (transportCode == 0 && answered < ResponseSize) {
    ZQ_SET_STATUS(status, nZQXALT000::kStatusSystemError);
    return false;
  }
  return true;
}

// The common shape: u32 arguments followed by the caller's status code. True when the driver
// answered; the caller then takes its outputs and stores the driver's status.
template <const uint32_t* RequestSizes, uint32_t Slot, size_t ResponseSize, class... Arguments>
bool exchange(iInterfaceProxy& transport, Response<ResponseSize>& response, tStatus* status,
              Arguments... arguments) {
  static_assert(RequestSizes[Slot] == 4 * (sizeof...(Arguments) + 1),
                "the arguments and the status fill the request");
  Request<RequestSizes[Slot]> request;
  size_t offset = 0;
  ((request.u32(offset, arguments), offset += 4), ...);
  request.u32(offset, static_cast<uint32_t>(status->code));
  return send(transport, Slot, request, response, status);
}

// The response of a method, sized by the protocol.
template <const uint32_t* ResponseSizes, uint32_t Slot>
using ResponseOf = Response<ResponseSizes[Slot]>;

}  // namespace

// Stores the driver's status code with this file's location.
#define STORE_DRIVER_STATUS(status, response) ZQ_SET_STATUS((status), (response).driverStatus())

uint32_t tInterfaceProxy_tPhysicalInterfaceElementEnumerator::getElementCount(tStatus* status) {
  if (status->isError()) return 0;
  ResponseOf<kEnumeratorResponseSizes, ZQLYXDRV_GET_ELEMENT_COUNT> response;
  if (!exchange<kEnumeratorRequestSizes, ZQLYXDRV_GET_ELEMENT_COUNT>(*this, response, status))
    return 0;
  STORE_DRIVER_STATUS(status, response);
  return response.u32(0);
}

void tInterfaceProxy_tPhysicalInterfaceElementEnumerator::getElementDescriptionSize(
    uint32_t element, uint32_t* size, tStatus* status) {
  if (status->isError()) return;
  ResponseOf<kEnumeratorResponseSizes, ZQLYXDRV_GET_ELEMENT_DESCRIPTION_SIZE> response;
  if (!exchange<kEnumeratorRequestSizes, ZQLYXDRV_GET_ELEMENT_DESCRIPTION_SIZE>(*this, response,
                                                                                status, element))
    return;
  *size = response.u32(0);
  STORE_DRIVER_STATUS(status, response);
}

void tInterfaceProxy_tPhysicalInterfaceElementEnumerator::getElementDescription(
    uint32_t element, uint64_t bufferAddress, tStatus* status) {
  if (status->isError()) return;
  Request<kEnumeratorRequestSizes[ZQLYXDRV_GET_ELEMENT_DESCRIPTION]>
      request;  // index, padding, the buffer's address, the status, padding
  request.u32(0, element);
  request.u64(8, bufferAddress);
  request.u32(16, static_cast<uint32_t>(status->code));
  ResponseOf<kEnumeratorResponseSizes, ZQLYXDRV_GET_ELEMENT_DESCRIPTION> response;
  if (!send(*this, ZQLYXDRV_GET_ELEMENT_DESCRIPTION, request, response, status)) return;
  STORE_DRIVER_STATUS(status, response);
}

uint32_t tInterfaceProxy_tPhysicalInterfaceElement::getElementState(uint32_t element,
                                                                    uint32_t state,
                                                                    tStatus* status) {
  if (status->isError()) return 0;
  ResponseOf<kElementResponseSizes, ZQLYXDRV_GET_ELEMENT_STATE> response;
  if (!exchange<kElementRequestSizes, ZQLYXDRV_GET_ELEMENT_STATE>(*this, response, status, element,
                                                                  state))
    return 0;
  STORE_DRIVER_STATUS(status, response);
  return response.u32(0);
}

void tInterfaceProxy_tPhysicalInterfaceElement::setElementState(uint32_t element, uint32_t state,
                                                                uint32_t on, tStatus* status) {
  if (status->isError()) return;
  ResponseOf<kElementResponseSizes, ZQLYXDRV_SET_ELEMENT_STATE> response;
  if (!exchange<kElementRequestSizes, ZQLYXDRV_SET_ELEMENT_STATE>(*this, response, status, element,
                                                                  state, on))
    return;
  STORE_DRIVER_STATUS(status, response);
}

void tInterfaceProxy_tPhysicalInterfaceElement::elementOperation2(uint32_t first, uint32_t second,
                                                                  tStatus* status) {
  if (status->isError()) return;
  ResponseOf<kElementResponseSizes, ZQLYXDRV_ELEMENT_OPERATION_2> response;
  if (!exchange<kElementRequestSizes, ZQLYXDRV_ELEMENT_OPERATION_2>(*this, response, status, first,
                                                                    second))
    return;
  STORE_DRIVER_STATUS(status, response);
}

void tInterfaceProxy_tPhysicalInterfaceElement::elementOperation3(tStatus* status) {
  if (status->isError()) return;
  ResponseOf<kElementResponseSizes, ZQLYXDRV_ELEMENT_OPERATION_3> response;
  if (!exchange<kElementRequestSizes, ZQLYXDRV_ELEMENT_OPERATION_3>(*this, response, status))
    return;
  STORE_DRIVER_STATUS(status, response);
}

void tInterfaceProxy_tPhysicalInterfaceElement::elementOperation4(uint32_t argument,
                                                                  tStatus* status) {
  if (status->isError()) return;
  ResponseOf<kElementResponseSizes, ZQLYXDRV_ELEMENT_OPERATION_4> response;
  if (!exchange<kElementRequestSizes, ZQLYXDRV_ELEMENT_OPERATION_4>(*this, response, status,
                                                                    argument))
    return;
  STORE_DRIVER_STATUS(status, response);
}

void tInterfaceProxy_tPhysicalInterfaceElement::elementOperation5(uint32_t argument,
                                                                  uint64_t* value,
                                                                  tStatus* status) {
  if (status->isError()) return;
  ResponseOf<kElementResponseSizes, ZQLYXDRV_ELEMENT_OPERATION_5> response;
  if (!exchange<kElementRequestSizes, ZQLYXDRV_ELEMENT_OPERATION_5>(*this, response, status,
                                                                    argument))
    return;
  *value = response.u64(0);
  STORE_DRIVER_STATUS(status, response);
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000
