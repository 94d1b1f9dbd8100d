// The layout of the "UserElements" bag and the typed view that writes and reads its lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

#include "vexacpp/propbag/PropertyBagHandle.h"
#include "zqlyxVexaExpert/windows/ElementValues.h"

namespace zqlyxVexaExpert {

// Tags of the "UserElements" bag. Families marked "+ i" hold entry i of a list.
namespace tags {
constexpr ULONG kFixedBool1 = 0x1001000;       // Bool false
constexpr ULONG kFixedInt1 = 0x101C000;        // Int32 1
constexpr ULONG kItemName = 0x101D000;         // String "UserElements"
constexpr ULONG kFixedInt2 = 0x1023000;        // Int32 1
constexpr ULONG kFixedBool2 = 0x1028000;       // Bool false
constexpr ULONG kFixedInt100 = 0x102A000;      // Int32 100
constexpr ULONG kFixedBool3 = 0x1038000;       // Bool true
constexpr ULONG kUInt32ListCount = 0x1039000;  // Int32 count of the list below
constexpr ULONG kUInt32List = 0x103A000;       // UInt32 + i
constexpr ULONG kEmptyString1 = 0x103C000;     // String ""
constexpr ULONG kEmptyString2 = 0x103D000;     // String ""
constexpr ULONG kMultiStateCount = 0x107B000;  // Int32 n
constexpr ULONG kMultiStateName = 0x107C000;   // String + i
constexpr ULONG kMultiStateValue = 0x107D000;  // UInt32 + i: 0 off, 1 green, 2 yellow
constexpr ULONG kBinaryCount = 0x107E000;      // Int32 m
constexpr ULONG kBinaryName = 0x107F000;       // String + i
constexpr ULONG kBinaryValue = 0x1080000;      // UInt32 + i: 0 or 1
}  // namespace tags

// Writes one element list in the bag's layout: the count, every name, then every value, which is
// ascending tag order. `bag` is a bag handle or a builder, `writeName(bag, nameBase, i, entry)`
// writes entry i's name; entries carry a `value`. Entry 4095 raises FailException.
template <class Bag, class Entry, class WriteName>
void writeElementList(Bag& bag, ULONG countTag, ULONG nameBase, ULONG valueBase,
                      const std::vector<Entry>& entries, WriteName writeName) {
  bag.setInt32(countTag, static_cast<LONG>(entries.size()));
  for (uint32_t i = 0; i < entries.size(); ++i) writeName(bag, nameBase, i, entries[i]);
  for (uint32_t i = 0; i < entries.size(); ++i)
    bag.setUInt32At(valueBase, i, static_cast<ULONG>(entries[i].value));
}

// Room on the caller's stack for the multi-state list of a chassis of up to 32 lights, so that an
// operation that reads a host's list takes no memory from the heap for it; a longer list, or a
// second one while the first holds the room, takes its memory from the heap.
class tListRoom final : public std::pmr::memory_resource {
 public:
  tListRoom() = default;
  tListRoom(const tListRoom&) = delete;
  tListRoom& operator=(const tListRoom&) = delete;

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* block, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  alignas(tElementValue) std::array<std::byte, 32 * sizeof(tElementValue)> bytes_;
  bool lent_ = false;
};

class UserElementsBag : public virtual vexacpp::PropertyBagHandle {
 public:
  explicit UserElementsBag(const vexacpp::PropertyBagHandle& bag)
      : vexacpp::PropertyBagHandle(bag) {}

  void setUInt32List(const std::vector<uint32_t>& values) const;
  void setMultiStateElements(const std::vector<tElementValue>& elements) const;
  void setBinaryElements(const std::vector<tElementValue>& elements) const;
  // Reads the multi-state list back from any handle, which stays as it is (no view is made of
  // it), into memory of `room`: the count as Int32, then names and UInt32 values; every missing
  // or wrongly typed tag raises the bag's HRESULT, entry 4095 raises FailException.
  static std::pmr::vector<tElementValue> getMultiStateElements(
      const vexacpp::PropertyBagHandle& bag,
      std::pmr::memory_resource* room = std::pmr::get_default_resource());
};

}  // namespace zqlyxVexaExpert
