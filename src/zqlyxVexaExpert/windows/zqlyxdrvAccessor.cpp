// Driver accessor.
#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"

#include <algorithm>
#include <memory>
#include <new>

#include "vexacpp/HResultException.h"
#include "zqlyxVexaExpert/StateNames.h"
#include "zq/vul/utf.h"
#include "zqxalt/nXALTDevice.h"

namespace zqlyxVexaExpert {
namespace {

using namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000;
using nZQXALT000::checkStatus;
using nZQXALT000::tCheckedStatus;

// Descriptions above this size, and counts above this many elements, are refused like a failed
// allocation: both come from the driver, no description of up to 4095 states comes near the
// size, and a bag lists at most 4095 lights and 4095 on/off elements.
constexpr uint32_t kMaxDescriptionBytes = 1u << 20;
constexpr uint32_t kMaxElements = 1u << 16;

bool isUserElementOfKind(const tElementRecord& record, uint32_t kind) {
  return record.description.isUser() && record.description.kind() == kind;
}

tElementRecord recordOf(uint32_t index, tElementDescription description) {
  const zq::vul::WideText name = description.name();
  tElementRecord record{index, zq::vul::WideToUtf8(name.data(), name.size()), std::move(description), {}, {}, {}};
  record.wideName = std::make_shared<const zq::vul::WideText>(name.c_str());
  const uint32_t states = record.description.stateCount();  // the states that the bytes hold
  record.valueOfStateAt.reserve(states);
  for (uint32_t state = 0; state < states; ++state)
    record.valueOfStateAt.push_back(zqlyxdrvAccessor::valueOfState(true, state, record.description));
  for (int32_t value : {kValueOff, kValueGreen, kValueYellow})
    record.stateOfValue[value] = zqlyxdrvAccessor::stateIndexForValue(value, record.description);
  return record;
}

}  // namespace

zqlyxdrvAccessor::zqlyxdrvAccessor() {
  const nZQXALT000::tBasicString anyDevice;
  nZQXALT000::nXALTDevice::openDeviceInterface(kElementEnumeratorInterfaceClass, anyDevice, enumerator_, tCheckedStatus());
  nZQXALT000::nXALTDevice::openDeviceInterface(kElementInterfaceClass, anyDevice, element_, tCheckedStatus());
  uint32_t count;
  {
    tCheckedStatus status;
    count = enumerator_.getElementCount(status);
    checkStatus(status);
  }
  if (count > kMaxElements) VEXACPP_THROW(OutOfMemoryException);
  elements_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    bool answered;
    {
      tCheckedStatus status;
      enumerator_.getElementDescriptionSize(i, &size, status);
      checkStatus(status);
      answered = status.code == 0;
    }
    // The driver writes as many bytes as it reported into the buffer; a size that came with a
    // warning (a request left pending) is no answer, so no buffer is handed out for it and the
    // element is listed with an empty description.
    if (!answered) size = 0;
    std::unique_ptr<uint8_t[]> buffer(size <= kMaxDescriptionBytes ? new (std::nothrow) uint8_t[size]() : nullptr);
    if (!buffer) VEXACPP_THROW(OutOfMemoryException);
    if (answered) {
      tCheckedStatus status;
      enumerator_.getElementDescription(i, reinterpret_cast<uintptr_t>(buffer.get()), status);
      checkStatus(status);
    }
    tElementDescription description(std::vector<uint8_t>(buffer.get(), buffer.get() + size));
    if (description.isUser() && description.kind() == kElementKindMultiState) ++multiStateElementCount_;
    elements_.push_back(recordOf(i, std::move(description)));
  }
  // Indexes over the records, which stay as they are from here on.
  names_.reserve(elements_.size());
  std::unordered_set<std::string_view> multiStateNames;
  for (const tElementRecord& record : elements_) {
    names_.insert(record.name);
    if (!isUserElementOfKind(record, kElementKindMultiState)) continue;
    multiStateRecords_.push_back(&record);
    multiStateNamesUnique_ = multiStateNamesUnique_ && multiStateNames.insert(record.name).second;
  }
}

int32_t zqlyxdrvAccessor::valueOfState(bool found, uint32_t state, const tElementDescription& description) {
  if (!found) return kValueOff;
  const zq::vul::WideText name = description.stateName(state);
  if (name == stateNames().green) return kValueGreen;
  if (name == stateNames().yellow) return kValueYellow;
  return kValueOff;
}

std::vector<tElementReading> zqlyxdrvAccessor::readMultiStateElements() {
  Gorsk::CzqAutoLock held(lock_);
  std::vector<tElementReading> readings;
  readings.reserve(multiStateRecords_.size());
  for (const tElementRecord* element : multiStateRecords_) {
    const tElementRecord& record = *element;
    int32_t value = kValueOff;
    for (uint32_t state = 0, states = record.description.stateCount(); state < states; ++state) {
      tCheckedStatus status;
      const uint32_t active = element_.getElementState(record.index, state, status);
      checkStatus(status);
      if (active != 0) {
        value = record.valueOfStateAt[state];
        break;
      }
    }
    readings.push_back(tElementReading{&record, value});
  }
  return readings;
}

std::vector<tElementReading> zqlyxdrvAccessor::readBinaryElements() {
  Gorsk::CzqAutoLock held(lock_);
  std::vector<tElementReading> readings;
  for (const tElementRecord& record : elements_) {
    if (!isUserElementOfKind(record, kElementKindBinary)) continue;
    tCheckedStatus status;
    const uint32_t active = element_.getElementState(record.index, 0, status);
    checkStatus(status);
    readings.push_back(tElementReading{&record, active != 0 ? 1 : 0});
  }
  return readings;
}

std::vector<tElementValue> zqlyxdrvAccessor::getMultiStateValues() {
  std::vector<tElementValue> values;
  for (const tElementReading& reading : readMultiStateElements()) values.push_back(tElementValue{reading.record->name, reading.value});
  return values;
}

std::vector<std::pair<std::string, bool>> zqlyxdrvAccessor::getBinaryValues() {
  std::vector<std::pair<std::string, bool>> values;
  for (const tElementReading& reading : readBinaryElements()) values.emplace_back(reading.record->name, reading.value != 0);
  return values;
}

bool zqlyxdrvAccessor::hasElement(const std::string& name) const { return names_.count(name) != 0; }

bool zqlyxdrvAccessor::offersValue(const std::string& name, size_t position, int32_t value) const {
  if (value == kValueOff) return true;
  auto offers = [value](const tElementRecord& record) {
    return std::find(record.valueOfStateAt.begin(), record.valueOfStateAt.end(), value) != record.valueOfStateAt.end();
  };
  if (multiStateNamesUnique_ && position < multiStateRecords_.size() && multiStateRecords_[position]->name == name)
    return offers(*multiStateRecords_[position]);
  for (const tElementRecord* record : multiStateRecords_)
    if (record->name == name && !offers(*record)) return false;
  return true;
}

}  // namespace zqlyxVexaExpert
