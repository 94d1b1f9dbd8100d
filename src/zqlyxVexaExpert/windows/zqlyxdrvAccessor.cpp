// Driver accessor.
#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"

#include <algorithm>
#include <memory>
#include <new>

#include "zq/vul/BadAllocation.h"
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

// The value that a state of this name stands for.
int32_t valueOfStateNamed(const zq::vul::WideText& name) {
  if (name == stateNames().green) return kValueGreen;
  if (name == stateNames().yellow) return kValueYellow;
  return kValueOff;
}

// The state a value addresses: "green" for 1, "yellow" for 2, "off" otherwise; 0 when the element
// has no such state or is no user multi-state element.
uint32_t stateIndexForValue(int32_t value, const tElementRecord& record) {
  if (!record.isUserElementOfKind(kElementKindMultiState)) return 0;
  const zq::vul::WideText& target = value == kValueGreen    ? stateNames().green
                                    : value == kValueYellow ? stateNames().yellow
                                                            : stateNames().off;
  const auto& names = record.states->names;
  const auto found = std::find(names.begin(), names.end(), target);
  return found != names.end() ? static_cast<uint32_t>(found - names.begin()) : 0;
}

}  // namespace

const tStateTable* zqlyxdrvAccessor::stateTableOf(const tElementDescription& description) {
  tStateTable table;
  const uint32_t states = description.stateCount();  // the states that the bytes hold
  table.names.reserve(states);
  for (uint32_t state = 0; state < states; ++state)
    table.names.push_back(description.stateName(state));
  auto found = stateTables_.find(table);
  if (found == stateTables_.end()) {
    table.valueOfStateAt.reserve(states);
    for (const zq::vul::WideText& name : table.names)
      table.valueOfStateAt.push_back(valueOfStateNamed(name));
    found = stateTables_.insert(std::move(table)).first;
  }
  return &*found;
}

tElementRecord zqlyxdrvAccessor::recordOf(uint32_t index, const tElementDescription& description) {
  const zq::vul::WideText name = description.name();
  tElementRecord record{index,
                        description.kind(),
                        description.isUser(),
                        zq::vul::WideToUtf8(name.data(), name.size()),
                        std::make_shared<const zq::vul::WideText>(name),
                        stateTableOf(description),
                        {}};
  for (int32_t value : {kValueOff, kValueGreen, kValueYellow})
    record.stateOfValue[value] = stateIndexForValue(value, record);
  return record;
}

zqlyxdrvAccessor::zqlyxdrvAccessor() {
  const nZQXALT000::tBasicString anyDevice;
  nZQXALT000::nXALTDevice::openDeviceInterface(kElementEnumeratorInterfaceClass, anyDevice,
                                               enumerator_, tCheckedStatus());
  nZQXALT000::nXALTDevice::openDeviceInterface(kElementInterfaceClass, anyDevice, element_,
                                               tCheckedStatus());
  uint32_t count;
  {
    tCheckedStatus status;
    count = enumerator_.getElementCount(status);
    checkStatus(status);
  }
  if (count > kMaxElements) throw zq::vul::BadAllocation();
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
    std::unique_ptr<uint8_t[]> buffer(
        size <= kMaxDescriptionBytes ? new (std::nothrow) uint8_t[size]() : nullptr);
    if (!buffer) throw zq::vul::BadAllocation();
    if (answered) {
      tCheckedStatus status;
      enumerator_.getElementDescription(i, reinterpret_cast<uintptr_t>(buffer.get()), status);
      checkStatus(status);
    }
    const tElementDescription description(std::vector<uint8_t>(buffer.get(), buffer.get() + size));
    elements_.push_back(recordOf(i, description));
    if (elements_.back().isUserElementOfKind(kElementKindMultiState)) ++multiStateElementCount_;
  }
  // Indexes over the records, which stay as they are from here on.
  names_.reserve(elements_.size());
  std::unordered_set<std::string_view> multiStateNames;
  for (const tElementRecord& record : elements_) {
    names_.insert(record.name);
    if (!record.isUserElementOfKind(kElementKindMultiState)) continue;
    multiStateRecords_.push_back(&record);
    multiStateNamesUnique_ = multiStateNamesUnique_ && multiStateNames.insert(record.name).second;
  }
}

// One status record serves every request of a read: each error is thrown at once, and a warning
// that stays in it changes nothing that a reading takes.
void zqlyxdrvAccessor::readMultiStateElements(std::vector<tElementReading>& readings,
                                              nZQXALT000::tStatus& status) {
  readings.clear();
  readings.reserve(multiStateRecords_.size());
  for (const tElementRecord* element : multiStateRecords_) {
    const tElementRecord& record = *element;
    int32_t value = kValueOff;
    for (uint32_t state = 0, states = record.stateCount(); state < states; ++state) {
      const uint32_t active = element_.getElementState(record.index, state, &status);
      checkStatus(&status);
      if (active != 0) {
        value = record.states->valueOfStateAt[state];
        break;
      }
    }
    readings.push_back(tElementReading{&record, value});
  }
}

void zqlyxdrvAccessor::readBinaryElements(std::vector<tElementReading>& readings,
                                          nZQXALT000::tStatus& status) {
  readings.clear();
  for (const tElementRecord& record : elements_) {
    if (!record.isUserElementOfKind(kElementKindBinary)) continue;
    // An element of no states has no on/off value to ask for: it is off.
    if (record.stateCount() == 0) {
      readings.push_back(tElementReading{&record, 0});
      continue;
    }
    const uint32_t active = element_.getElementState(record.index, 0, &status);
    checkStatus(&status);
    readings.push_back(tElementReading{&record, active != 0 ? 1 : 0});
  }
}

std::vector<tElementReading> zqlyxdrvAccessor::readAlone(ReadInto read) {
  Gorsk::CzqAutoLock held(lock_);
  std::vector<tElementReading> readings;
  nZQXALT000::tStatus status;
  (this->*read)(readings, status);
  return readings;
}

std::vector<tElementReading> zqlyxdrvAccessor::readMultiStateElements() {
  return readAlone(&zqlyxdrvAccessor::readMultiStateElements);
}
std::vector<tElementReading> zqlyxdrvAccessor::readBinaryElements() {
  return readAlone(&zqlyxdrvAccessor::readBinaryElements);
}

void zqlyxdrvAccessor::readUserElements(std::vector<tElementReading>& lights,
                                        std::vector<tElementReading>& switches) {
  Gorsk::CzqAutoLock held(lock_);
  nZQXALT000::tStatus status;
  readMultiStateElements(lights, status);
  readBinaryElements(switches, status);
}

std::vector<tElementValue> zqlyxdrvAccessor::getMultiStateValues() {
  std::vector<tElementValue> values;
  for (const tElementReading& reading : readMultiStateElements())
    values.push_back(tElementValue{reading.record->name, reading.value});
  return values;
}

std::vector<std::pair<std::string, bool>> zqlyxdrvAccessor::getBinaryValues() {
  std::vector<std::pair<std::string, bool>> values;
  for (const tElementReading& reading : readBinaryElements())
    values.emplace_back(reading.record->name, reading.value != 0);
  return values;
}

bool zqlyxdrvAccessor::hasElement(const std::string& name) const { return names_.count(name) != 0; }

bool zqlyxdrvAccessor::offersValue(const std::string& name, size_t position, int32_t value) const {
  if (value == kValueOff) return true;
  auto offers = [value](const tElementRecord& record) {
    const std::vector<int32_t>& values = record.states->valueOfStateAt;
    return std::find(values.begin(), values.end(), value) != values.end();
  };
  if (multiStateNamesUnique_ && position < multiStateRecords_.size() &&
      multiStateRecords_[position]->name == name)
    return offers(*multiStateRecords_[position]);
  for (const tElementRecord* record : multiStateRecords_)
    if (record->name == name && !offers(*record)) return false;
  return true;
}

}  // namespace zqlyxVexaExpert
