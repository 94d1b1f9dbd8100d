#include "Host.h"

#include <dlfcn.h>

#include "HResultNames.h"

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

std::string utf8(const char16_t* text) {
  std::string result;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
    const uint32_t unit = *p;
    if (unit < 0x80) {
      result.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      result.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      result.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return result;
}

std::u16string utf16(const std::string& text) {
  std::u16string result;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    uint32_t unit = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
    for (size_t k = 1; k < length && i + k < text.size(); ++k) unit = (unit << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    result.push_back(static_cast<char16_t>(unit));
    i += length;
  }
  return result;
}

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
