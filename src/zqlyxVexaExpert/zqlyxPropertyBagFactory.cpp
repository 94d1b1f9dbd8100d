// The "UserElements" bag: fixed item properties and the element lists.
#include "zqlyxVexaExpert/zqlyxPropertyBagFactory.h"

#include "vexacpp/HResultException.h"
#include "vexacpp/propbag/PropertyBagBuilder.h"
#include "zqlyxVexaExpert/UserElementsBag.h"

namespace zqlyxVexaExpert {

namespace {

// Whether `values` are those of the readings, the lights' first.
bool sameValues(const std::vector<int32_t>& values, const std::vector<tElementReading>& lights,
                const std::vector<tElementReading>& switches) {
  if (values.size() != lights.size() + switches.size()) return false;
  size_t at = 0;
  for (const auto* readings : {&lights, &switches})
    for (const tElementReading& reading : *readings)
      if (values[at++] != reading.value) return false;
  return true;
}

}  // namespace

void zqlyxPropertyBagFactory::createPropertyBags(const std::vector<std::string>&,
                                                 std::vector<vexacpp::PropertyBagHandle>& bags) {
  const tLentReadings lentLights(lightReadings_), lentSwitches(switchReadings_);
  std::vector<tElementReading>& lights = lentLights.get();
  std::vector<tElementReading>& switches = lentSwitches.get();
  accessor_.readUserElements(lights, switches);
  if (!lastBag_ || !sameValues(lastValues_, lights, switches)) {
    // Forgotten first, so that a build that fails leaves no bag of other readings behind.
    lastBag_.reset();
    lastValues_.clear();
    vexacpp::PropertyBagHandle built = build(lights, switches);
    lastValues_.reserve(lights.size() + switches.size());
    for (const auto* readings : {&lights, &switches})
      for (const tElementReading& reading : *readings) lastValues_.push_back(reading.value);
    lastBag_.emplace(std::move(built));
  }
  bags.push_back(*lastBag_);
}

// The bag is built whole from the readings, in ascending tag order, before anyone holds it; the
// element names are the texts that the accessor made once.
vexacpp::PropertyBagHandle zqlyxPropertyBagFactory::build(
    const std::vector<tElementReading>& lights,
    const std::vector<tElementReading>& switches) const {
  vexacpp::PropertyBagBuilder bag(14 + 2 * lights.size() + 2 * switches.size());
  bag.setBool(tags::kFixedBool1, false);
  bag.setInt32(tags::kFixedInt1, 1);
  bag.setText(tags::kItemName, itemName_);
  bag.setInt32(tags::kFixedInt2, 1);
  bag.setBool(tags::kFixedBool2, false);
  bag.setInt32(tags::kFixedInt100, 100);
  bag.setBool(tags::kFixedBool3, true);
  bag.setInt32(tags::kUInt32ListCount, 1);
  bag.setUInt32At(tags::kUInt32List, 0, 4);
  bag.setText(tags::kEmptyString1, empty_);
  bag.setText(tags::kEmptyString2, empty_);
  auto sharedName = [](vexacpp::PropertyBagBuilder& to, ULONG base, uint32_t i,
                       const tElementReading& reading) {
    to.setTextAt(base, i, reading.record->wideName);
  };
  writeElementList(bag, tags::kMultiStateCount, tags::kMultiStateName, tags::kMultiStateValue,
                   lights, sharedName);
  writeElementList(bag, tags::kBinaryCount, tags::kBinaryName, tags::kBinaryValue, switches,
                   sharedName);
  return bag.build();
}

}  // namespace zqlyxVexaExpert
