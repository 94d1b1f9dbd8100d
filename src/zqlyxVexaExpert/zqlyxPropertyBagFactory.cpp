// The "UserElements" bag: fixed item properties and the element lists.
#include "zqlyxVexaExpert/zqlyxPropertyBagFactory.h"

#include "vexacpp/HResultException.h"
#include "vexacpp/propbag/PropertyBagBuilder.h"
#include "zqlyxVexaExpert/UserElementsBag.h"

namespace zqlyxVexaExpert {

// The bag is built whole from the readings, in ascending tag order, before anyone holds it; the
// element names are the texts that the accessor made once.
std::vector<vexacpp::PropertyBagHandle> zqlyxPropertyBagFactory::createPropertyBags(const std::vector<std::string>&) {
  const std::vector<tElementReading> lights = accessor_.readMultiStateElements();
  const std::vector<tElementReading> switches = accessor_.readBinaryElements();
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
  auto sharedName = [](vexacpp::PropertyBagBuilder& to, ULONG base, uint32_t i, const tElementReading& reading) {
    to.setTextAt(base, i, reading.record->wideName);
  };
  writeElementList(bag, tags::kMultiStateCount, tags::kMultiStateName, tags::kMultiStateValue, lights, sharedName);
  writeElementList(bag, tags::kBinaryCount, tags::kBinaryName, tags::kBinaryValue, switches, sharedName);
  std::vector<vexacpp::PropertyBagHandle> bags;
  bags.push_back(bag.build());
  return bags;
}

}  // namespace zqlyxVexaExpert
