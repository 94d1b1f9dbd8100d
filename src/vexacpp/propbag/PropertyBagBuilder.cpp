#include "vexacpp/propbag/PropertyBagBuilder.h"

#include <algorithm>

#include "vexacpp/HResultException.h"
#include "vexacpp/propbag/CqvDynamicPropertyBag.h"

namespace vexacpp {

void PropertyBagBuilder::add(ULONG tag, CqvPropertyValue value) {
  if (!values_.empty() && values_.back().first >= tag) inOrder_ = false;
  values_.emplace_back(tag, std::move(value));
}

PropertyBagHandle PropertyBagBuilder::build() {
  if (!inOrder_) {
    // By tag, the last write of a tag first among its equals, then one entry per tag.
    std::stable_sort(values_.begin(), values_.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    std::vector<Entry> unique;
    unique.reserve(values_.size());
    for (Entry& entry : values_) {
      if (!unique.empty() && unique.back().first == entry.first)
        unique.back() = std::move(entry);
      else
        unique.push_back(std::move(entry));
    }
    values_ = std::move(unique);
  }
  PropertyBagObject* created = nullptr;
  const HRESULT result = PropertyBagObject::CreateInstance(&created);
  if (FAILED(result)) throwBareHResult(result);
  const ZQComPtr<IqvSysPropertyBag4> held(created);  // owns the new bag until the handle does
  if (!values_.empty()) created->values_.writable() = std::move(values_);
  values_.clear();
  inOrder_ = true;
  return PropertyBagHandle(held.get());
}

}  // namespace vexacpp
