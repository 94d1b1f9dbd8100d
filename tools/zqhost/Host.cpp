/*
 * Turns the plug-in's COM conventions into C++ ones. Each HRESULT goes through check(), which
 * throws a HostError on failure, and strings that the expert hands out go through takeBstr(),
 * which copies and frees them. readUserElements() rests on both: it reads a property bag into
 * plain lists, which hold nothing of the bag afterwards.
 */
#include "Host.h"

#include "HResultNames.h"
#include "Options.h"
#include "zq/vul/utf.h"

namespace zqhost {

HostError::HostError(const std::string& what, HRESULT failure, const std::string& meaning)
    : std::runtime_error((meaning.empty() ? explainHResult(failure, what) : what + ": " + meaning + ".") + " [" +
                         describeHResult(failure) + "]"),
      action(what),
      result(failure) {}

// FAILED() is true for negative results only, so S_FALSE passes as success.
void check(HRESULT result, const std::string& action) {
  if (FAILED(result)) throw HostError(action, result);
}

Ref<IqvSysExpertInfo> Plugin::createExpert() const {
  void* object = nullptr;
  check(library_.create()(&object), "creating the expert");
  return Ref<IqvSysExpertInfo>(static_cast<IqvSysExpertInfo*>(object));
}

std::string utf8(const WCHAR* text) { return zq::vul::WideToUtf8(text); }

zq::vul::WideText utf16(const std::string& text) { return zq::vul::Utf8ToWide(text); }

std::string takeBstr(BSTR text) {
  std::string result = utf8(text);
  SysFreeString(text);
  return result;
}

namespace {

// Name and value of element i lie at the same offset from their bases: light 2 is at 0x107C002 and
// 0x107D002. A count of zero or less gives an empty list.
std::vector<Element> readList(IqvSysPropertyBag* bag, ULONG countTag, ULONG nameBase, ULONG valueBase) {
  LONG count = 0;
  check(bag->GetInt32(countTag, &count), "reading the number of elements");
  std::vector<Element> list;
  for (LONG i = 0; i < count; ++i) {
    BSTR name = nullptr;
    check(bag->GetString(nameBase + static_cast<ULONG>(i), &name), "reading an element's name");
    ULONG value = 0;
    // The name is freed before the value is read, so a failed read of the value leaves no string
    // behind.
    const std::string text = takeBstr(name);
    check(bag->GetUInt32(valueBase + static_cast<ULONG>(i), &value), "reading an element's value");
    list.push_back(Element{text, value});
  }
  return list;
}

}  // namespace

UserElements readUserElements(IqvSysPropertyBag* bag) {
  return UserElements{readList(bag, 0x107B000, 0x107C000, 0x107D000), readList(bag, 0x107E000, 0x107F000, 0x1080000)};
}

std::string stateName(uint32_t value) { return value < 3 ? kColourNames[value] : "value " + std::to_string(value); }

}  // namespace zqhost
