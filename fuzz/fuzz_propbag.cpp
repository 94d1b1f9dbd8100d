// Random sequences of property bag calls against a reference model of what the bag must hold.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "vexacpp/host/qvSysResults.h"
#include "vexacpp/propbag/CqvDynamicPropertyBag.h"

namespace {

using Value = std::variant<bool, LONG, ULONG, std::u16string>;

// The alternative a Value holds is the kind of its tag. The tags in modified are also keys of
// values: a set adds to both, and a removal erases from both.
struct Model {
  std::map<ULONG, Value> values;
  std::set<ULONG> modified;
};

void require(bool condition) {
  if (!condition) std::abort();
}

// A tag keeps the kind of its first set until it is removed. After SetInt32 on tag 3, SetUInt32 on
// 3 must give QV_E_WRONG_KIND and change neither value nor mark. Setting an equal value again
// still marks the tag.
template <class T>
HRESULT expectedSet(Model& model, ULONG tag, const Value& value) {
  auto found = model.values.find(tag);
  if (found != model.values.end() && !std::holds_alternative<T>(found->second))
    return QV_E_WRONG_KIND;
  model.values[tag] = value;
  model.modified.insert(tag);
  return S_OK;
}

// Predicts only the result code; the callers compare the value themselves after S_OK.
template <class T>
HRESULT expectedGet(const Model& model, ULONG tag) {
  auto found = model.values.find(tag);
  if (found == model.values.end()) return QV_E_NO_SUCH_TAG;
  return std::holds_alternative<T>(found->second) ? S_OK : QV_E_WRONG_KIND;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexacpp::PropertyBagObject* object = nullptr;
  if (vexacpp::PropertyBagObject::CreateInstance(&object) != S_OK) return 0;
  IqvSysPropertyBag4* bag = object;
  // This is the reference that the last Release gives back, which must bring the count to 0.
  bag->AddRef();
  Model model;
  // Each step takes three bytes and a shorter tail is ignored: 7 bytes make two steps. Writing i +
  // 2 < size avoids the wrap of size - 2 on tiny inputs.
  for (size_t i = 0; i + 2 < size; i += 3) {
    const uint8_t operation = data[i] % 11;
    // Few tags make the steps meet the same ones often, so that kind conflicts and removals
    // happen.
    const ULONG tag = data[i + 1] % 16;
    const uint8_t argument = data[i + 2];
    switch (operation) {
      case 0:
        require(bag->SetBool(tag, argument) == expectedSet<bool>(model, tag, argument != 0));
        break;
      case 1:
        require(bag->SetInt32(tag, -argument) ==
                expectedSet<LONG>(model, tag, static_cast<LONG>(-argument)));
        break;
      case 2:
        require(bag->SetUInt32(tag, argument) ==
                expectedSet<ULONG>(model, tag, static_cast<ULONG>(argument)));
        break;
      case 3: {
        // Argument 7 gives "hh" (length 7 % 5, letter 'a' + 7). Multiples of 5 give the empty
        // string, which must be stored like any other.
        const std::u16string text(argument % 5, static_cast<char16_t>(u'a' + argument % 26));
        require(bag->SetString(tag, text.c_str()) == expectedSet<std::u16string>(model, tag, text));
        break;
      }
      case 4: {
        LONG value = 0;
        const HRESULT result = bag->GetInt32(tag, &value);
        require(result == expectedGet<LONG>(model, tag));
        // The lookup by [] can't add a tag here, since S_OK was expected only for one the model
        // holds.
        if (result == S_OK) require(value == std::get<LONG>(model.values[tag]));
        break;
      }
      case 5: {
        BSTR value = nullptr;
        const HRESULT result = bag->GetString(tag, &value);
        require(result == expectedGet<std::u16string>(model, tag));
        if (result == S_OK)
          require(std::u16string(value) == std::get<std::u16string>(model.values[tag]));
        SysFreeString(value);
        break;
      }
      case 6: {
        const bool present = model.values.erase(tag) != 0;
        model.modified.erase(tag);
        require(bag->RemoveTag(tag) == (present ? S_OK : QV_E_NO_SUCH_TAG));
        break;
      }
      case 7:
        // The expectation reads the marks, so the model is cleared only afterwards.
        require(bag->ClearModifiedTags() == (model.modified.empty() ? S_FALSE : S_OK));
        model.modified.clear();
        break;
      case 8: {
        const bool present = model.values.count(tag) != 0;
        const bool marked = model.modified.erase(tag) != 0;
        // 2 is neither FALSE nor TRUE, so the bag must write the answer even when the tag is
        // missing. With 1 and 2 marked, clearing 1 gives S_OK and TRUE; clearing it again gives
        // S_FALSE and TRUE.
        BOOL any = 2;
        require(bag->ClearModifiedTag(tag, &any) == (!present ? QV_E_NO_SUCH_TAG
                                                     : marked ? S_OK
                                                              : S_FALSE));
        require(any == (model.modified.empty() ? FALSE : TRUE));
        break;
      }
      case 9: {
        IqvSysPropertyBag* clone = nullptr;
        require(bag->Clone(&clone) == S_OK);
        IqvSysPropertyBag4* copy = nullptr;
        clone->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(&copy));
        // A clone has the tags but starts with no marks, even when the original has some.
        require(copy->ClearModifiedTags() == S_FALSE);
        for (const auto& [key, value] : model.values) require(copy->HasTag(key) == S_OK);
        copy->Release();
        clone->Release();
        break;
      }
      default: {
        IqvSysEnumPropertyTag* tags = nullptr;
        const HRESULT result = bag->EnumModifiedTags(&tags);
        require(result == (model.modified.empty() ? S_FALSE : S_OK));
        // A set, because the order of the enumeration is not part of what is checked.
        std::set<ULONG> listed;
        ULONG next = 0;
        while (tags != nullptr && tags->Next(1, &next, nullptr) == S_OK) listed.insert(next);
        require(listed == model.modified);
        if (tags != nullptr) tags->Release();
      }
    }
  }
  require(bag->Release() == 0);
  return 0;
}
