// Helpers for tests of property bags: new bags and the tags an enumerator lists.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "com/ZQComObject.h"
#include "vexacpp/propbag/CqvDynamicPropertyBag.h"

namespace zqtest {

// A new empty bag with one reference held by the result.
inline ZQComPtr<IqvSysPropertyBag4> newBag() {
  vexacpp::PropertyBagObject* bag = nullptr;
  EXPECT_EQ(vexacpp::PropertyBagObject::CreateInstance(&bag), S_OK);
  return ZQComPtr<IqvSysPropertyBag4>(bag);
}

inline std::vector<ULONG> drain(IqvSysEnumPropertyTag* tags) {
  std::vector<ULONG> result;
  ULONG tag = 0;
  while (tags != nullptr && tags->Next(1, &tag, nullptr) == S_OK) result.push_back(tag);
  return result;
}

inline std::vector<ULONG> tagsOf(HRESULT (IqvSysPropertyBag4::*enumerate)(IqvSysEnumPropertyTag**),
                                 IqvSysPropertyBag4* bag) {
  ZQComPtr<IqvSysEnumPropertyTag> tags;
  (bag->*enumerate)(tags.put());
  return drain(tags.get());
}

inline std::vector<ULONG> allTags(IqvSysPropertyBag4* bag) {
  return tagsOf(&IqvSysPropertyBag4::EnumTags, bag);
}
inline std::vector<ULONG> modifiedTags(IqvSysPropertyBag4* bag) {
  return tagsOf(&IqvSysPropertyBag4::EnumModifiedTags, bag);
}

}  // namespace zqtest
