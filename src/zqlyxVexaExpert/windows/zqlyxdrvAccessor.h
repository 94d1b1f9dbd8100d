// The expert's one point of contact with the driver: opens both interfaces, keeps every
// element's description and reads the current values of the user elements. Every driver or
// transport error leaves an operation as a zqerr::Exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zqlyxVexaExpert/UserElementsBag.h"
#include "zqlyxdrv/tElementDescription.h"
#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"
#include "zqxalt/CzqCS.h"

namespace zqlyxVexaExpert {

struct tElementRecord {
  uint32_t index;
  std::string name;  // UTF-8
  nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tElementDescription description;
  // Taken from the description once, so that reading and writing states builds no text: the
  // name as bags keep it, the value that each state stands for, and the state of each value.
  std::shared_ptr<const zq::vul::WideText> wideName;
  std::vector<int32_t> valueOfStateAt;
  uint32_t stateOfValue[3] = {};  // for kValueOff, kValueGreen, kValueYellow
};

// The current value of a user element, beside its record.
struct tElementReading {
  const tElementRecord* record;
  int32_t value;
};

// Values of multi-state elements: 0 "off" (and whatever else applies), 1 "green", 2 "yellow".
enum : int32_t { kValueOff = 0, kValueGreen = 1, kValueYellow = 2 };

class zqlyxdrvAccessor {
 public:
  // Opens the driver and reads every element description; throws on failure, closing what it opened.
  zqlyxdrvAccessor();
  zqlyxdrvAccessor(const zqlyxdrvAccessor&) = delete;
  zqlyxdrvAccessor& operator=(const zqlyxdrvAccessor&) = delete;

  // One entry per user multi-state element, in element order: the lowest active state decides.
  std::vector<tElementValue> getMultiStateValues();
  // One entry per user binary element, in element order: state 0 is its on/off value.
  std::vector<std::pair<std::string, bool>> getBinaryValues();
  // The same readings with the records they belong to (binary values 0 or 1).
  std::vector<tElementReading> readMultiStateElements();
  std::vector<tElementReading> readBinaryElements();
  // Whether any element, user flag set or not, has exactly this name.
  bool hasElement(const std::string& name) const;
  // The same for the name of entry `position` of a multi-state list: the name of the user
  // multi-state element at that place, as in a list that this expert made, is found at once.
  bool hasElement(const std::string& name, size_t position) const {
    return (position < multiStateRecords_.size() && multiStateRecords_[position]->name == name) || hasElement(name);
  }

  // Whether every user multi-state element called `name` has a state for `value` (1 green,
  // 2 yellow); 0 is always written as off. `position` is the entry's place in the list, as above.
  bool offersValue(const std::string& name, size_t position, int32_t value) const;

  static int32_t valueOfState(bool found, uint32_t state, const nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tElementDescription& description);

  // Switches every user multi-state element off, then switches on the values the bag asks for.
  void setMultiStateValues(const UserElementsBag& bag);
  // Switches off the state that each user multi-state element shows now.
  void switchOffMultiStateElements();
  // The state a value addresses: "green" for 1, "yellow" for 2, "off" otherwise; 0 when the
  // description has no such state or is no user multi-state element.
  static uint32_t stateIndexForValue(int32_t value, const nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tElementDescription& description);

  const std::vector<tElementRecord>& elements() const { return elements_; }
  uint32_t multiStateElementCount() const { return multiStateElementCount_; }
  Gorsk::CzqCS& lock() { return lock_; }

 private:
  // An entry of a list to write, naming text that outlives the write.
  struct tNamedValue {
    std::string_view name;
    int32_t value;
  };
  // Writes the value of every entry named like a user multi-state element to it.
  void writeStates(const std::vector<tNamedValue>& values, bool switchOn);
  void writeState(const tElementRecord& record, int32_t value, bool switchOn);

  nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElementEnumerator enumerator_;
  nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElement element_;
  std::vector<tElementRecord> elements_;
  std::unordered_set<std::string_view> names_;  // of every element, viewing elements_
  std::vector<const tElementRecord*> multiStateRecords_;  // the user multi-state elements, in order
  bool multiStateNamesUnique_ = true;  // no two of them share a name
  uint32_t multiStateElementCount_ = 0;
  Gorsk::CzqCS lock_;
};

}  // namespace zqlyxVexaExpert
