// The host side: loads the plug-in by its export and drives the expert through its COM
// interfaces only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "Ref.h"
#include "ToolPlatform.h"
#include "zq/vul/utf.h"
#include "vexacpp/host/IqvSysExpert.h"

namespace zqhost {

// A failed call: what was attempted and the HRESULT.
class HostError : public std::runtime_error {
 public:
  HostError(const std::string& action, HRESULT result);
  HRESULT result;
};

using hostsupport::Ref;

struct Element {
  std::string name;
  uint32_t value;
};

struct UserElements {
  std::vector<Element> lights;    // 0 off, 1 green, 2 yellow
  std::vector<Element> switches;  // 0 or 1
};

// Throws HostError when the call failed.
void check(HRESULT result, const std::string& action);

class Plugin {
 public:
  explicit Plugin(const std::string& path) : library_(path) {}

  // A new expert object with one reference.
  Ref<IqvSysExpertInfo> createExpert() const;

 private:
  PluginLibrary library_;
};

template <class Interface>
Ref<Interface> query(IUnknown* object, const IID& iid, const char* name) {
  Ref<Interface> result;
  check(object->QueryInterface(iid, reinterpret_cast<void**>(result.put())), std::string("asking for ") + name);
  return result;
}

std::string utf8(const WCHAR* text);
zq::vul::WideText utf16(const std::string& text);
std::string takeBstr(BSTR text);  // frees it

UserElements readUserElements(IqvSysPropertyBag* bag);
std::string stateName(uint32_t value);

}  // namespace zqhost
