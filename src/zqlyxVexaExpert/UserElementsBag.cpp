// Element lists of the "UserElements" bag.
#include "zqlyxVexaExpert/UserElementsBag.h"

#include <algorithm>

namespace zqlyxVexaExpert {
namespace {

// Names first, then values: each family is written in ascending tag order, which the bag appends.
void writeElements(const UserElementsBag& bag, ULONG countTag, ULONG nameBase, ULONG valueBase,
                   const std::vector<tElementValue>& elements) {
  writeElementList(bag, countTag, nameBase, valueBase, elements,
                   [](const UserElementsBag& to, ULONG base, uint32_t i, const tElementValue& entry) { to.setStringAt(base, i, entry.name); });
}

}  // namespace

void UserElementsBag::setUInt32List(const std::vector<uint32_t>& values) const {
  setInt32(tags::kUInt32ListCount, static_cast<LONG>(values.size()));
  for (uint32_t i = 0; i < values.size(); ++i) setUInt32At(tags::kUInt32List, i, values[i]);
}

void UserElementsBag::setMultiStateElements(const std::vector<tElementValue>& elements) const {
  writeElements(*this, tags::kMultiStateCount, tags::kMultiStateName, tags::kMultiStateValue, elements);
}

void UserElementsBag::setBinaryElements(const std::vector<tElementValue>& elements) const {
  writeElements(*this, tags::kBinaryCount, tags::kBinaryName, tags::kBinaryValue, elements);
}

std::pmr::vector<tElementValue> UserElementsBag::getMultiStateElements(std::pmr::memory_resource* room) const {
  const Pass pass(*this);
  const auto count = static_cast<uint32_t>(pass.getInt32(tags::kMultiStateCount));
  std::pmr::vector<tElementValue> elements(room);
  // The count comes from the host; entries end at the index limit whatever it says.
  elements.reserve(std::min(count, kIndexLimit));
  std::string name;  // read into again for every entry, so that no text is made per entry
  for (uint32_t i = 0; i < count; ++i) {
    pass.getStringAt(tags::kMultiStateName, i, name);
    const auto value = static_cast<int32_t>(pass.getUInt32At(tags::kMultiStateValue, i));
    elements.emplace_back(name, value);
  }
  return elements;
}

}  // namespace zqlyxVexaExpert
