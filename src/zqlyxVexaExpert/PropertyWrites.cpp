// Property writes: which modified tags of a host bag the expert accepts, and applying them.
#include "zqlyxVexaExpert/zqlyxVexaExpert.h"
#include "zqlyxVexaExpert/UserElementsBag.h"

namespace zqlyxVexaExpert {

void zqlyxVexaExpert::validateProperties(const std::string&, const vexacpp::PropertyBagHandle& bag,
                                         vexacpp::TagSet& accepted, std::string&) {
  zqlyxdrvAccessor& accessor = factory_.accessor();
  const uint32_t count = accessor.multiStateElementCount();
  // The list decides alike for every modified tag, so it is read and judged once, at the first
  // modified tag: a failure to read it ends the operation there, as it would at any tag.
  bool judged = false, valuesValid = true, countMatches = false;
  auto judge = [&](ULONG tag) {
    if (!judged) {
      // At most the N value tags and the count tag are accepted: room for them at once, rather
      // than the set growing step by step.
      accepted.reserve(count + 1);
      tListRoom room;
      const std::pmr::vector<tElementValue> list =
          UserElementsBag::getMultiStateElements(bag, &room);
      // A value is accepted only where the light has its state: an apply would otherwise write
      // the light's first state as on in its place.
      for (size_t i = 0; i < list.size() && valuesValid; ++i)
        valuesValid = list[i].value >= 0 && list[i].value <= 2 &&
                      accessor.hasElement(list[i].name, i) &&
                      accessor.offersValue(list[i].name, i, list[i].value);
      countMatches = list.size() == count;
      judged = true;
    }
    const bool accept = tag >= tags::kMultiStateValue && tag - tags::kMultiStateValue < count
                            ? valuesValid
                        : tag == tags::kMultiStateCount ? countMatches
                                                        : false;
    if (accept) vexacpp::insertTag(accepted, tag);
  };
  const vexacpp::PropertyBagHandle::Pass pass(bag);
  if (const vexacpp::TagSet* modified = pass.ownModifiedTags()) {
    // A bag of this plug-in's own is walked in place, under the pass's hold, without an enumerator
    // and its copy of the tags; nobody changes them meanwhile.
    for (ULONG tag : *modified) judge(tag);
    return;
  }
  ZQComPtr<IqvSysEnumPropertyTag> modified;
  bag.get()->EnumModifiedTags(modified.put());
  if (!modified) return;
  ULONG tag = 0;
  while (modified->Next(1, &tag, nullptr) == S_OK) judge(tag);
}

void zqlyxVexaExpert::applyProperties(const std::string&, const vexacpp::PropertyBagHandle& bag,
                                      bool& flag, std::string&) {
  flag = false;
  tListRoom room;
  factory_.accessor().setMultiStateValues(UserElementsBag::getMultiStateElements(bag, &room));
}

}  // namespace zqlyxVexaExpert
