// Makes a property bag whole before anyone holds it, as the cache's bags are made: the values are
// collected in a list of their own and handed to a new bag at the end, with no lock taken, no
// method call per value and no tag marked modified on the way (clones of the bag start with no
// modified tags anyway). Tags are expected in ascending order and are then appended; a tag out of
// order is put in its place, and a repeated tag keeps its last value, as repeated writes would.
#pragma once

#include <utility>
#include <vector>

#include "vexacpp/propbag/CqvPropertyValue.h"
#include "vexacpp/propbag/PropertyBagHandle.h"

namespace vexacpp {

class PropertyBagBuilder {
 public:
  // Room for this many values is taken at once.
  explicit PropertyBagBuilder(size_t expectedValues) { values_.reserve(expectedValues); }

  void setBool(ULONG tag, bool value) { add(tag, CqvPropertyValue(value)); }
  void setInt32(ULONG tag, LONG value) { add(tag, CqvPropertyValue(value)); }
  void setUInt32(ULONG tag, ULONG value) { add(tag, CqvPropertyValue(value)); }
  // A text that bags share as it is.
  void setText(ULONG tag, SharedText text) { add(tag, CqvPropertyValue(std::move(text))); }
  // Entries of indexed families: FailException for an index of PropertyBagHandle::kIndexLimit or more.
  void setUInt32At(ULONG baseTag, uint32_t index, ULONG value) {
    setUInt32(PropertyBagHandle::tagToSet(baseTag, index), value);
  }
  void setTextAt(ULONG baseTag, uint32_t index, SharedText text) {
    setText(PropertyBagHandle::tagToSet(baseTag, index), std::move(text));
  }

  // A new bag that holds the values; the builder is empty afterwards.
  PropertyBagHandle build();

 private:
  using Entry = std::pair<ULONG, CqvPropertyValue>;
  void add(ULONG tag, CqvPropertyValue value);

  std::vector<Entry> values_;
  bool inOrder_ = true;
};

}  // namespace vexacpp
