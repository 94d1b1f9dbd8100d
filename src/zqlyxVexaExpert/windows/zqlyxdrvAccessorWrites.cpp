// The accessor's writes: switching the user multi-state elements to the values of a list.
#include <algorithm>
#include <string_view>
#include <vector>

#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"

namespace zqlyxVexaExpert {
namespace {

// The name of an entry of a list to write.
std::string_view nameOf(const tElementValue& entry) { return entry.name; }
std::string_view nameOf(const tElementReading& entry) { return entry.record->name; }

}  // namespace

void zqlyxdrvAccessor::writeState(const tElementRecord& record, int32_t value, bool switchOn,
                                  nZQXALT000::tStatus& status) {
  // An element of no states is off and has nothing that could be switched.
  if (record.stateCount() == 0) return;
  // The state that the value addresses, as the record keeps it.
  const uint32_t state =
      record.stateOfValue[value == kValueGreen || value == kValueYellow ? value : kValueOff];
  element_.setElementState(record.index, state, switchOn && value > 0 ? 1 : 0, &status);
  nZQXALT000::checkStatus(&status);
}

// The usual list names each user multi-state element once, in element order (the current values,
// or a bag that this expert handed out): with names that no two of them share, entry i then
// belongs to element i alone.
bool zqlyxdrvAccessor::inElementOrder(std::span<const tElementValue> values) const {
  bool inOrder = multiStateNamesUnique_ && values.size() == multiStateRecords_.size();
  for (size_t i = 0; inOrder && i < values.size(); ++i)
    inOrder = values[i].name == multiStateRecords_[i]->name;
  return inOrder;
}

// Readings are made one per element in element order, so their names need no comparing.
bool zqlyxdrvAccessor::inElementOrder(std::span<const tElementReading> readings) const {
  return multiStateNamesUnique_ && readings.size() == multiStateRecords_.size();
}

template <class Entry>
void zqlyxdrvAccessor::writeStates(std::span<const Entry> values, bool switchOn,
                                   nZQXALT000::tStatus& status) {
  if (!inElementOrder(values)) return writeStatesByName(values, switchOn, status);
  for (size_t i = 0; i < values.size(); ++i)
    writeState(*multiStateRecords_[i], values[i].value, switchOn, status);
}

template <class Entry>
void zqlyxdrvAccessor::writeStatesByName(std::span<const Entry> values, bool switchOn,
                                         nZQXALT000::tStatus& status) {
  // The entries ordered by name and, within a name, by their place in the list, so that every
  // record finds its own at once and writes them in list order.
  std::vector<uint32_t> byName(values.size());
  for (uint32_t i = 0; i < byName.size(); ++i) byName[i] = i;
  std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) {
    return nameOf(values[a]) != nameOf(values[b]) ? nameOf(values[a]) < nameOf(values[b]) : a < b;
  });
  for (const tElementRecord* record : multiStateRecords_) {
    auto entry = std::lower_bound(
        byName.begin(), byName.end(), record->name,
        [&](uint32_t position, std::string_view name) { return nameOf(values[position]) < name; });
    for (; entry != byName.end() && nameOf(values[*entry]) == record->name; ++entry)
      writeState(*record, values[*entry].value, switchOn, status);
  }
}

void zqlyxdrvAccessor::switchOffMultiStateElements(nZQXALT000::tStatus& status) {
  const tLentReadings shown(shownStates_);
  readMultiStateElements(shown.get(), status);
  status.restart();
  writeStates(std::span<const tElementReading>(shown.get()), false, status);
}

void zqlyxdrvAccessor::setMultiStateValues(std::span<const tElementValue> requested) {
  Gorsk::CzqAutoLock held(lock_);
  // One record serves the three groups of requests, each starting it anew: a record that holds
  // success costs nothing to start again, where a new one would be laid out each time.
  nZQXALT000::tStatus status;
  switchOffMultiStateElements(status);
  status.restart();
  writeStates(requested, true, status);
}

}  // namespace zqlyxVexaExpert
