// The expert's one point of contact with the driver: opens both interfaces, keeps every
// element's description and reads the current values of the user elements. Every driver or
// transport error leaves an operation as a zqerr::Exception.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zqlyxVexaExpert/windows/ElementValues.h"
#include "zqlyxdrv/tElementDescription.h"
#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"
#include "zqxalt/CzqCS.h"

namespace zqlyxVexaExpert {

// The states of an element as its description names them, with the value that each stands for.
// Elements whose states bear the same names share one table: a chassis of many lights keeps the
// names "off", "green" and "yellow" once.
struct tStateTable {
  std::vector<zq::vul::WideText> names;
  std::vector<int32_t> valueOfStateAt;
  friend bool operator<(const tStateTable& a, const tStateTable& b) { return a.names < b.names; }
};

// What the accessor keeps of an element's description: taken from it once, so that reading and
// writing states builds no text, and the description itself is not kept.
struct tElementRecord {
  uint32_t index;
  uint32_t kind;
  bool user;         // a description shorter than its fixed part marks no user element
  std::string name;  // UTF-8
  std::shared_ptr<const zq::vul::WideText> wideName;  // the name as bags keep it
  const tStateTable* states;                          // the accessor's, shared
  uint32_t stateOfValue[3] = {};                      // for kValueOff, kValueGreen, kValueYellow

  // The declared count, cut to the states whose entries the description held.
  uint32_t stateCount() const { return static_cast<uint32_t>(states->names.size()); }
  bool isUserElementOfKind(uint32_t ofKind) const { return user && kind == ofKind; }
};

// The current value of a user element, beside its record.
struct tElementReading {
  const tElementRecord* record;
  int32_t value;
};

// A list of readings kept from one operation to the next, lent to one operation: it is emptied
// when the operation ends, however it ends. The room of a few dozen readings stays, so that a
// small chassis, whose operations make a handful of requests, allocates nothing; a larger list
// gives its room back, since its allocation is lost among its requests and its room would
// otherwise stay with the expert for good.
class tLentReadings {
 public:
  explicit tLentReadings(std::vector<tElementReading>& readings) : readings_(readings) {}
  tLentReadings(const tLentReadings&) = delete;
  tLentReadings& operator=(const tLentReadings&) = delete;
  ~tLentReadings() {
    constexpr size_t kKeptReadings = 64;
    if (readings_.capacity() > kKeptReadings)
      std::vector<tElementReading>().swap(readings_);
    else
      readings_.clear();
  }
  std::vector<tElementReading>& get() const { return readings_; }

 private:
  std::vector<tElementReading>& readings_;
};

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
  // Both readings at once, into lists that the caller keeps, whose room is used again.
  void readUserElements(std::vector<tElementReading>& lights,
                        std::vector<tElementReading>& switches);
  // Whether any element, user flag set or not, has exactly this name.
  bool hasElement(const std::string& name) const;
  // The same for the name of entry `position` of a multi-state list: the name of the user
  // multi-state element at that place, as in a list that this expert made, is found at once.
  bool hasElement(const std::string& name, size_t position) const {
    return (position < multiStateRecords_.size() && multiStateRecords_[position]->name == name) ||
           hasElement(name);
  }

  // Whether every user multi-state element called `name` has a state for `value` (1 green,
  // 2 yellow); 0 is always written as off. `position` is the entry's place in the list, as above.
  bool offersValue(const std::string& name, size_t position, int32_t value) const;

  // Switches every user multi-state element off, then switches on the values of `requested`.
  void setMultiStateValues(std::span<const tElementValue> requested);
  const std::vector<tElementRecord>& elements() const { return elements_; }
  uint32_t multiStateElementCount() const { return multiStateElementCount_; }
  Gorsk::CzqCS& lock() { return lock_; }

 private:
  // The record of element `index`, and the shared table of its states.
  tElementRecord recordOf(
      uint32_t index, const nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tElementDescription& description);
  const tStateTable* stateTableOf(
      const nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tElementDescription& description);
  // The readings into `readings`, through one status record for all the requests.
  void readMultiStateElements(std::vector<tElementReading>& readings, nZQXALT000::tStatus& status);
  void readBinaryElements(std::vector<tElementReading>& readings, nZQXALT000::tStatus& status);
  // One of the two above under the accessor lock, into a new list.
  using ReadInto = void (zqlyxdrvAccessor::*)(std::vector<tElementReading>&, nZQXALT000::tStatus&);
  std::vector<tElementReading> readAlone(ReadInto read);
  // Writes the value of every entry named like a user multi-state element to it. The entries are
  // the host's list (tElementValue) or the accessor's readings (tElementReading), taken as they are.
  // One record for every write of the list: each error is thrown at once, and a warning changes
  // no write.
  template <class Entry>
  void writeStates(std::span<const Entry> values, bool switchOn, nZQXALT000::tStatus& status);
  // The same for a list in another order, apart from the usual one so that it costs that one nothing.
  template <class Entry>
  [[gnu::cold]] void writeStatesByName(std::span<const Entry> values, bool switchOn,
                                       nZQXALT000::tStatus& status);
  // Whether entry i of the list belongs to element i alone: each element named once, in order.
  bool inElementOrder(std::span<const tElementValue> values) const;
  bool inElementOrder(std::span<const tElementReading> readings) const;
  void writeState(const tElementRecord& record, int32_t value, bool switchOn,
                  nZQXALT000::tStatus& status);
  // Switches off the state that each user multi-state element shows now; the caller holds the lock.
  // The reads take `status` as it comes, a new record; the writes start it anew.
  void switchOffMultiStateElements(nZQXALT000::tStatus& status);

  nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElementEnumerator
      enumerator_;
  nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElement element_;
  std::set<tStateTable> stateTables_;  // one of each, which the records point into
  std::vector<tElementRecord> elements_;
  std::unordered_set<std::string_view> names_;            // of every element, viewing elements_
  std::vector<const tElementRecord*> multiStateRecords_;  // the user multi-state elements, in order
  std::vector<tElementReading>
      shownStates_;  // an apply's readings before it switches off, lent through tLentReadings
  bool multiStateNamesUnique_ = true;  // no two of them share a name
  uint32_t multiStateElementCount_ = 0;
  Gorsk::CzqCS lock_;
};

}  // namespace zqlyxVexaExpert
