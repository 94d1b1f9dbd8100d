// The host side: loads the plug-in by its export and drives the expert through its COM
// interfaces only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ToolPlatform.h"
#include "zq/vul/utf.h"
#include "vexacpp/host/IqvSysExpert.h"

namespace zqhost {

// A failed call: what was attempted and the HRESULT. `meaning` replaces the HRESULT's usual
// plain sentence where the action tells more.
class HostError : public std::runtime_error {
 public:
  HostError(const std::string& action, HRESULT result, const std::string& meaning = "");
  std::string action;
  HRESULT result;
  std::string cause;  // what the platform says went wrong, when it can tell
  std::string after;  // what the failure left behind, when that matters
};

// An interface pointer the host holds one reference on.
template <class Interface>
class Ref {
 public:
  Ref() = default;
  explicit Ref(Interface* pointer) : pointer_(pointer) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }
  ~Ref() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  Interface** put() { return &pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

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
