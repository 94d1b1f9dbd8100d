// The "UserElements" bag: fixed item properties and the element lists.
#include "zqlyxVexaExpert/zqlyxPropertyBagFactory.h"

#include "vexacpp/HResultException.h"
#include "vexacpp/propbag/CqvDynamicPropertyBag.h"

namespace zqlyxVexaExpert {

std::vector<vexacpp::PropertyBagHandle> zqlyxPropertyBagFactory::createPropertyBags(const std::vector<std::string>&) {
  vexacpp::PropertyBagObject* created = nullptr;
  const HRESULT result = vexacpp::PropertyBagObject::CreateInstance(&created);
  if (FAILED(result)) vexacpp::throwBareHResult(result);
  const ZQComPtr<IqvSysPropertyBag4> held(created);  // owns the new bag until the list does
  std::vector<vexacpp::PropertyBagHandle> bags;
  bags.emplace_back(held.get());
  const UserElementsBag bag(bags.back());
  bag.setBool(tags::kFixedBool1, false);
  bag.setBool(tags::kFixedBool2, false);
  bag.setBool(tags::kFixedBool3, true);
  bag.setUInt32List({4});
  bag.setString(tags::kEmptyString1, "");
  bag.setString(tags::kEmptyString2, "");
  bag.setString(tags::kItemName, kItemName);
  bag.setInt32(tags::kFixedInt100, 100);
  bag.setInt32(tags::kFixedInt2, 1);
  bag.setInt32(tags::kFixedInt1, 1);
  bag.setMultiStateElements(accessor_.getMultiStateValues());
  std::vector<tElementValue> binary;
  for (auto& [name, on] : accessor_.getBinaryValues()) binary.push_back(tElementValue{std::move(name), on ? 1 : 0});
  bag.setBinaryElements(binary);
  return bags;
}

}  // namespace zqlyxVexaExpert
