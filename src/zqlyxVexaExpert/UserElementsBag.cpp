// Element lists of the "UserElements" bag.
#include "zqlyxVexaExpert/UserElementsBag.h"

#include <algorithm>

namespace zqlyxVexaExpert {
namespace {

// Names first, then values: each family is written in ascending tag order, which the bag appends.
void writeElements(const UserElementsBag& bag, ULONG countTag, ULONG nameBase, ULONG valueBase,
                   const std::vector<tElementValue>& elements) {
  writeElementList(bag, countTag, nameBase, valueBase, elements,
                   [](const UserElementsBag& to, ULONG base, uint32_t i,
                      const tElementValue& entry) { to.setStringAt(base, i, entry.name); });
}

}  // namespace

void* tListRoom::do_allocate(size_t bytes, size_t alignment) {
  if (lent_ || bytes > bytes_.size() || alignment > alignof(tElementValue))
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  lent_ = true;
  return bytes_.data();
}

void tListRoom::do_deallocate(void* block, size_t bytes, size_t alignment) {
  if (block == bytes_.data())
    lent_ = false;
  else
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
}

void UserElementsBag::setUInt32List(const std::vector<uint32_t>& values) const {
  setInt32(tags::kUInt32ListCount, static_cast<LONG>(values.size()));
  for (uint32_t i = 0; i < values.size(); ++i) setUInt32At(tags::kUInt32List, i, values[i]);
}

void UserElementsBag::setMultiStateElements(const std::vector<tElementValue>& elements) const {
  writeElements(*this, tags::kMultiStateCount, tags::kMultiStateName, tags::kMultiStateValue,
                elements);
}

void UserElementsBag::setBinaryElements(const std::vector<tElementValue>& elements) const {
  writeElements(*this, tags::kBinaryCount, tags::kBinaryName, tags::kBinaryValue, elements);
}

std::pmr::vector<tElementValue> UserElementsBag::getMultiStateElements(
    const vexacpp::PropertyBagHandle& bag, std::pmr::memory_resource* room) {
  const Pass pass(bag);
  const auto count = static_cast<uint32_t>(pass.getInt32(tags::kMultiStateCount));
  std::pmr::vector<tElementValue> elements(room);
  // The count comes from the host; entries end at the index limit whatever it says. The list
  // has room for the entry at the limit too, whose name raises FailException before it is read,
  // so that the list never grows: each entry is read in its place.
  elements.reserve(std::min(count, kIndexLimit + 1));
  for (uint32_t i = 0; i < count; ++i) {
    tElementValue& element = elements.emplace_back();
    pass.getStringAt(tags::kMultiStateName, i, element.name);
    element.value = static_cast<int32_t>(pass.getUInt32At(tags::kMultiStateValue, i));
  }
  return elements;
}

}  // namespace zqlyxVexaExpert
