// The walk over a property bag's tags as a host makes it: every tag in the bag's order, with its
// kind and its value read by that kind.
#pragma once

#include <string>
#include <variant>

#include "Ref.h"
#include "vexacpp/host/IqvSysPropertyBag.h"
#include "zqwinapi.h"

namespace hostsupport {

// Value kinds as GetValueKind gives them.
enum : ULONG { kKindBool = 1, kKindInt32 = 2, kKindUInt32 = 3, kKindDouble = 4, kKindString = 6 };

// A value read by its kind; std::monostate for a kind that the walk does not read (GUIDs, times).
using TagValue =
    std::variant<std::monostate, bool, LONG, ULONG, double, std::basic_string<OLECHAR>>;

// The value of `tag`, read by `kind`; a getter that fails leaves the value it was given (0 or "").
inline TagValue readTag(IqvSysPropertyBag* bag, ULONG tag, ULONG kind) {
  switch (kind) {
    case kKindBool: {
      BOOL value = 0;
      bag->GetBool(tag, &value);
      return value != 0;
    }
    case kKindInt32: {
      LONG value = 0;
      bag->GetInt32(tag, &value);
      return value;
    }
    case kKindUInt32: {
      ULONG value = 0;
      bag->GetUInt32(tag, &value);
      return value;
    }
    case kKindDouble: {
      double value = 0;
      bag->GetDouble(tag, &value);
      return value;
    }
    case kKindString: {
      BSTR value = nullptr;
      bag->GetString(tag, &value);
      std::basic_string<OLECHAR> text(value != nullptr ? value : ZQ_WIDE_TEXT(""));
      SysFreeString(value);
      return text;
    }
    default:
      return std::monostate{};
  }
}

// Calls visit(tag, kind, value) for every tag of the bag, in the bag's order; false when the bag
// does not enumerate its tags.
template <class Visit>
bool forEachTag(IqvSysPropertyBag* bag, Visit visit) {
  Ref<IqvSysEnumPropertyTag> tags;
  if (bag->EnumTags(tags.put()) != S_OK || tags.get() == nullptr) return false;
  ULONG tag = 0;
  while (tags->Next(1, &tag, nullptr) == S_OK) {
    ULONG kind = 0;
    bag->GetValueKind(tag, &kind);
    visit(tag, kind, readTag(bag, tag, kind));
  }
  return true;
}

}  // namespace hostsupport
