// Property writes: which modified tags of a host bag the expert accepts, and applying them.
#include "zqlyxVexaExpert/zqlyxVexaExpert.h"

namespace zqlyxVexaExpert {

void zqlyxVexaExpert::validateProperties(const std::string&, const vexacpp::PropertyBagHandle& bag,
                                         std::set<ULONG>& accepted, std::string&) {
  zqlyxdrvAccessor& accessor = factory_.accessor();
  const uint32_t count = accessor.multiStateElementCount();
  ZQComPtr<IqvSysEnumPropertyTag> modified;
  bag.get()->EnumModifiedTags(modified.put());
  if (!modified) return;
  const UserElementsBag view(bag);
  ULONG tag = 0;
  while (modified->Next(1, &tag, nullptr) == S_OK) {
    const std::vector<tElementValue> list = view.getMultiStateElements();
    bool accept = false;
    if (tag >= tags::kMultiStateValue && tag - tags::kMultiStateValue < count) {
      accept = true;
      for (const tElementValue& entry : list)
        accept = accept && entry.value >= 0 && entry.value <= 2 && accessor.hasElement(entry.name);
    } else if (tag == tags::kMultiStateCount) {
      accept = list.size() == count;
    }
    if (accept) accepted.insert(tag);
  }
}

void zqlyxVexaExpert::applyProperties(const std::string&, const vexacpp::PropertyBagHandle& bag, bool& flag,
                                      std::string&) {
  flag = false;
  factory_.accessor().setMultiStateValues(UserElementsBag(bag));
}

}  // namespace zqlyxVexaExpert
