// The accessor's writes: applying the multi-state values that a host bag asks for.
#include <string_view>
#include <unordered_map>

#include "zqlyxVexaExpert/StateNames.h"
#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"

namespace zqlyxVexaExpert {
namespace {

using namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000;

}  // namespace

uint32_t zqlyxdrvAccessor::stateIndexForValue(int32_t value, const tElementDescription& description) {
  if (!description.isUser() || description.kind() != kElementKindMultiState) return 0;
  const zq::vul::WideText& target = value == kValueGreen ? stateNames().green
                                 : value == kValueYellow ? stateNames().yellow
                                                         : stateNames().off;
  for (uint32_t state = 0, count = description.stateCount(); state < count; ++state)
    if (description.stateName(state) == target) return state;
  return 0;
}

void zqlyxdrvAccessor::writeStates(const std::vector<tElementValue>& values, bool switchOn) {
  // The entries of each name, in list order, so that every record finds its own at once.
  std::unordered_map<std::string_view, std::vector<const tElementValue*>> entriesByName;
  for (const tElementValue& entry : values) entriesByName[entry.name].push_back(&entry);
  for (const tElementRecord& record : elements_) {
    if (!record.description.isUser() || record.description.kind() != kElementKindMultiState) continue;
    auto named = entriesByName.find(record.name);
    if (named == entriesByName.end()) continue;
    for (const tElementValue* entry : named->second) {
      nZQXALT000::tCheckedStatus status;
      element_.setElementState(record.index, stateIndexForValue(entry->value, record.description),
                               switchOn && entry->value > 0 ? 1 : 0, status);
      nZQXALT000::checkStatus(status);
    }
  }
}

void zqlyxdrvAccessor::switchOffMultiStateElements() {
  Gorsk::CzqAutoLock held(lock_);
  writeStates(getMultiStateValues(), false);
}

void zqlyxdrvAccessor::setMultiStateValues(const UserElementsBag& bag) {
  Gorsk::CzqAutoLock held(lock_);
  const std::vector<tElementValue> requested = bag.getMultiStateElements();
  switchOffMultiStateElements();
  writeStates(requested, true);
}

}  // namespace zqlyxVexaExpert
