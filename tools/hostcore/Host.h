// The host side: loads the plug-in by its export and drives the expert through its COM
// interfaces only.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "Ref.h"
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

using hostsupport::Ref;

struct Element {
  std::string name;
  uint32_t value;
};

struct UserElements {
  std::vector<Element> lights;    // 0 off, 1 green, 2 yellow
  std::vector<Element> switches;  // 0 or 1
};

// One line for a failed call: the platform's own word on the cause where it has one (a state
// file that could not be written), else the HRESULT's plain sentence; then what it left behind.
std::string failureLine(const HostError& error);

// Throws HostError when the call failed.
void check(HRESULT result, const std::string& action);

class Plugin {
 public:
  explicit Plugin(const std::string& path) : library_(path) {}

  // A new expert object with one reference.
  Ref<IqvSysExpertInfo> createExpert() const;

 private:
  hostsupport::PluginLibrary library_;
};

template <class Interface>
Ref<Interface> query(IUnknown* object, const IID& iid, const char* name) {
  Ref<Interface> result;
  check(object->QueryInterface(iid, reinterpret_cast<void**>(result.put())),
        std::string("asking for ") + name);
  return result;
}

std::string utf8(const WCHAR* text);
zq::vul::WideText utf16(const std::string& text);
std::string takeBstr(BSTR text);  // frees it

UserElements readUserElements(IqvSysPropertyBag* bag);
std::string stateName(uint32_t value);

// The item that holds the lights, and the tags of its lists.
inline constexpr char kItem[] = "UserElements";
inline constexpr ULONG kLightCountTag = 0x107B000;
inline constexpr ULONG kLightValueBase = 0x107D000;

// The loaded plug-in with its expert started, shut down when destroyed. Its methods may be called
// from several threads at once, as the expert's host interface allows.
class ExpertSession {
 public:
  // An empty path loads the plug-in built beside the program.
  explicit ExpertSession(const std::string& pluginPath);
  ExpertSession(const ExpertSession&) = delete;
  ExpertSession& operator=(const ExpertSession&) = delete;
  ~ExpertSession();

  IqvSysExpert2* expert() const { return expert_.get(); }
  IqvSysExpertInfo* info() const { return info_.get(); }

  // The item as the expert holds it.
  Ref<IqvSysPropertyBag> bag() const;
  // The item read again from the hardware.
  Ref<IqvSysPropertyBag> refresh() const;
  // The colours (0 off, 1 green, 2 yellow) that the expert accepts for light `light`: the only
  // way a host learns which states a light has.
  std::vector<uint32_t> acceptedColours(size_t light) const;
  // The same for each of the first `lights` lights, asked of all of them at once (one check a
  // colour rather than three a light), and of a light on its own where that check refused it.
  std::vector<std::vector<uint32_t>> acceptedColoursOfAll(size_t lights) const;
  // Sets the lights of `bag` named by index to their values and has the expert check the change,
  // without applying it; returns the indices that it refused.
  std::vector<size_t> refusedLights(IqvSysPropertyBag* bag,
                                    const std::map<size_t, uint32_t>& values) const;
  // Sets the lights of `bag` named by index to their values and has the expert check the change;
  // when it accepts every changed light, applies the bag. Returns the indices it refused (then
  // nothing was switched). The caller holds SwitchingLock from reading `bag` until this returns.
  std::vector<size_t> switchLights(IqvSysPropertyBag* bag,
                                   const std::map<size_t, uint32_t>& values) const;

 private:
  Plugin plugin_;
  Ref<IqvSysExpertInfo> info_;
  Ref<IqvSysExpert2> expert_;
};

}  // namespace zqhost
