#include "Host.h"

#include <dlfcn.h>

#include "HResultNames.h"
#include "zq/vul/utf.h"

namespace zqhost {

HostError::HostError(const std::string& action, HRESULT failure)
    : std::runtime_error(explainHResult(failure, action) + " [" + describeHResult(failure) + "]"), result(failure) {}

void check(HRESULT result, const std::string& action) {
  if (FAILED(result)) throw HostError(action, result);
}

Plugin::Plugin(const std::string& path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw std::runtime_error("cannot load the plug-in " + path + ": " + dlerror());
  create_ = reinterpret_cast<HRESULT (*)(void**)>(dlsym(library_, "createZqlyxVexaExpert"));
  if (create_ == nullptr) throw std::runtime_error("the plug-in " + path + " has no export createZqlyxVexaExpert");
}

Plugin::~Plugin() {
  if (library_ != nullptr) dlclose(library_);
}

Ref<IqvSysExpertInfo> Plugin::createExpert() const {
  void* object = nullptr;
  check(create_(&object), "creating the expert");
  return Ref<IqvSysExpertInfo>(static_cast<IqvSysExpertInfo*>(object));
}

std::string utf8(const char16_t* text) { return zq::vul::WideToUtf8(text); }

std::u16string utf16(const std::string& text) { return zq::vul::Utf8ToWide(text); }

std::string takeBstr(BSTR text) {
  std::string result = utf8(text);
  SysFreeString(text);
  return result;
}

namespace {

std::vector<Element> readList(IqvSysPropertyBag* bag, ULONG countTag, ULONG nameBase, ULONG valueBase) {
  LONG count = 0;
  check(bag->GetInt32(countTag, &count), "reading the number of elements");
  std::vector<Element> list;
  for (LONG i = 0; i < count; ++i) {
    BSTR name = nullptr;
    check(bag->GetString(nameBase + static_cast<ULONG>(i), &name), "reading an element's name");
    ULONG value = 0;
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

std::string stateName(uint32_t value) {
  switch (value) {
    case 0: return "off";
    case 1: return "green";
    case 2: return "yellow";
    default: return "value " + std::to_string(value);
  }
}

}  // namespace zqhost
