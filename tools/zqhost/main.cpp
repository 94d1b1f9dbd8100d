// zqhost: a command-line host that loads the chassis-features plug-in by its export, as the
// configuration host does, and shows and switches the chassis' lights.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "HResultNames.h"
#include "Host.h"
#include "Options.h"
#include "vexacpp/host/qvSysResults.h"
#ifdef ZQHOST_SERVES
#include "Serve.h"
#endif

using namespace zqhost;
using nlohmann::json;

namespace {

bool colourful() { return printsToTerminal() && std::getenv("NO_COLOR") == nullptr; }

std::string paint(const std::string& text, uint32_t value, bool isLight) {
  if (!colourful()) return text;
  const char* code = !isLight ? (value != 0 ? "1" : "2") : value == 1 ? "1;32" : value == 2 ? "1;33" : "2";
  return std::string("\033[") + code + "m" + text + "\033[0m";
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

const char* kindName(ULONG kind) {
  static const char* kNames[] = {"?", "Bool", "Int32", "UInt32", "Double", "Guid", "String", "TimestampUTC"};
  return kind < 8 ? kNames[kind] : "?";
}

json valueOf(IqvSysPropertyBag* bag, ULONG tag, ULONG kind) {
  switch (kind) {
    case 1: {
      BOOL value = 0;
      bag->GetBool(tag, &value);
      return value != 0;
    }
    case 2: {
      LONG value = 0;
      bag->GetInt32(tag, &value);
      return value;
    }
    case 3: {
      ULONG value = 0;
      bag->GetUInt32(tag, &value);
      return value;
    }
    case 4: {
      double value = 0;
      bag->GetDouble(tag, &value);
      return value;
    }
    case 6: {
      BSTR value = nullptr;
      bag->GetString(tag, &value);
      return takeBstr(value);
    }
    default:
      return nullptr;
  }
}

json allTags(IqvSysPropertyBag* bag) {
  json tags = json::array();
  Ref<IqvSysEnumPropertyTag> enumerator;
  if (bag->EnumTags(enumerator.put()) != S_OK) return tags;
  ULONG tag = 0;
  while (enumerator->Next(1, &tag, nullptr) == S_OK) {
    ULONG kind = 0;
    bag->GetValueKind(tag, &kind);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%07X", static_cast<unsigned>(tag));
    tags.push_back({{"tag", hex}, {"kind", kindName(kind)}, {"value", valueOf(bag, tag, kind)}});
  }
  return tags;
}

void show(IqvSysPropertyBag* bag, const Options& options) {
  const UserElements elements = readUserElements(bag);
  if (options.asJson) {
    json out = {{"item", kItem}, {"lights", json::array()}, {"onOff", json::array()}};
    for (const Element& light : elements.lights) out["lights"].push_back({{"name", light.name}, {"colour", stateName(light.value)}});
    for (const Element& element : elements.switches) out["onOff"].push_back({{"name", element.name}, {"on", element.value != 0}});
    if (options.all) out["properties"] = allTags(bag);
    std::cout << out.dump(2) << "\n";
    return;
  }
  size_t width = 4;
  for (const auto* list : {&elements.lights, &elements.switches})
    for (const Element& element : *list) width = std::max(width, element.name.size());
  std::cout << "Lights\n";
  if (elements.lights.empty()) std::cout << "  (none)\n";
  for (const Element& light : elements.lights)
    std::cout << "  " << padded(light.name, width) << "  " << paint(stateName(light.value), light.value, true) << "\n";
  std::cout << "On/off elements\n";
  if (elements.switches.empty()) std::cout << "  (none)\n";
  for (const Element& element : elements.switches)
    std::cout << "  " << padded(element.name, width) << "  " << paint(element.value != 0 ? "on" : "off", element.value, false) << "\n";
  if (options.all) {
    std::cout << "Properties of " << kItem << "\n";
    for (const json& entry : allTags(bag))
      std::cout << "  " << entry["tag"].get<std::string>() << "  " << padded(entry["kind"], 7) << "  " << entry["value"].dump() << "\n";
  }
}

int runShow(const Options& options) {
  ExpertSession session(options.plugin);
  show(session.bag().get(), options);
  return 0;
}

int runSet(const Options& options) {
  const SwitchingLock oneAtATime;
  ExpertSession session(options.plugin);
  Ref<IqvSysPropertyBag> bag = session.bag();
  const UserElements current = readUserElements(bag.get());
  std::map<std::string, uint32_t> wanted;
  for (const Assignment& assignment : options.assignments) {
    bool known = false;
    for (const Element& light : current.lights) known = known || light.name == assignment.light;
    if (!known) {
      std::string names;
      for (const Element& light : current.lights) names += (names.empty() ? "" : ", ") + light.name;
      std::cerr << "zqhost: no light is called \"" << shownName(assignment.light) << "\"; the lights are: "
                << (names.empty() ? "(none)" : names) << ". Nothing was switched.\n";
      return 1;
    }
    wanted[assignment.light] = assignment.colour;
  }
  std::map<size_t, uint32_t> byIndex;
  for (size_t i = 0; i < current.lights.size(); ++i)
    if (auto found = wanted.find(current.lights[i].name); found != wanted.end()) byIndex[i] = found->second;
  const std::vector<size_t> refused = session.switchLights(bag.get(), byIndex);
  if (!refused.empty()) {
    for (size_t index : refused) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%07X", static_cast<unsigned>(kLightValueBase + index));
      std::cerr << "zqhost: the expert refused property " << hex << " (the state of " << current.lights[index].name << ")\n";
    }
    std::cerr << "zqhost: nothing was switched.\n";
    return 1;
  }
  show(session.refresh().get(), options);
  return 0;
}

class PrintingSink final : public IqvSysExpertPlugPlaySink {
 public:
  explicit PrintingSink(bool asJson) : asJson_(asJson) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IqvSysExpertPlugPlaySink)) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE Notify(IUnknown*, ULONG kind, IqvSysEnumStringList* names) override {
    std::vector<std::string> items;
    BSTR name = nullptr;
    while (names != nullptr && names->Next(1, &name, nullptr) == S_OK) items.push_back(takeBstr(name));
    std::lock_guard lock(mutex_);
    if (asJson_) {
      std::cout << json{{"notification", kind}, {"items", items}}.dump() << std::endl;
    } else {
      std::cout << "notification " << kind << ":";
      for (const std::string& item : items) std::cout << " " << item;
      std::cout << std::endl;
    }
    ++received_;
    return S_OK;
  }
  unsigned received() const { return received_.load(); }

 private:
  std::atomic<ULONG> references_{0};
  std::atomic<unsigned> received_{0};
  std::mutex mutex_;
  bool asJson_;
};

int runWatch(const Options& options) {
  ExpertSession session(options.plugin);
  PrintingSink sink(options.asJson);
  Ref<IqvSysExpertPlugPlay> plugPlay = query<IqvSysExpertPlugPlay>(session.info(), IID_IqvSysExpertPlugPlay, "IqvSysExpertPlugPlay");
  check(plugPlay->SetSink(&sink), "registering for notifications");
  if (!options.asJson) std::cout << "watching " << kItem << (options.interval == 0 ? " (press Enter to re-read)" : "") << std::endl;
  for (long round = 0; options.count == 0 || round < options.count; ++round) {
    if (options.interval == 0) {
      std::string line;
      if (!std::getline(std::cin, line)) break;
    } else if (round > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.interval));
    }
    session.refresh();
  }
  // Notifications come from the expert's workers; wait for the ones these re-reads caused.
  for (int i = 0; i < 200 && options.count != 0 && sink.received() < static_cast<unsigned>(options.count); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  plugPlay->SetSink(nullptr);
  return 0;
}

// The interfaces that the expert object answers, asked before the expert is started.
std::vector<std::string> answeredInterfaces(const Options& options) {
  struct Named {
    const IID* iid;
    const char* name;
  };
  static constexpr Named kInterfaces[] = {{&IID_IqvSysExpertInfo, "IqvSysExpertInfo"},
                                          {&IID_IqvSysExpert, "IqvSysExpert"},
                                          {&IID_IqvSysExpert2, "IqvSysExpert2"},
                                          {&IID_IqvSysExpertPlugPlay, "IqvSysExpertPlugPlay"},
                                          {&IID_IqvSysExpertDiagnostic, "IqvSysExpertDiagnostic"}};
  const Plugin plugin(options.plugin.empty() ? defaultPluginPath() : options.plugin);
  Ref<IqvSysExpertInfo> object = plugin.createExpert();
  std::vector<std::string> answered;
  for (const Named& wanted : kInterfaces) {
    Ref<IUnknown> pointer;
    if (object->QueryInterface(*wanted.iid, reinterpret_cast<void**>(pointer.put())) == S_OK) answered.push_back(wanted.name);
  }
  return answered;
}

int runInfo(const Options& options) {
  const std::vector<std::string> interfaces = answeredInterfaces(options);
  if (!options.asJson) {
    std::cout << "interfaces";
    for (const std::string& name : interfaces) std::cout << " " << name;
    std::cout << std::endl;
  }
  ExpertSession session(options.plugin);
  GUID id{};
  check(session.info()->GetId(&id), "reading the expert's id");
  BSTR name = nullptr, version = nullptr, prefix = nullptr;
  check(session.info()->GetName(&name), "reading the expert's name");
  check(session.info()->GetVersion(&version), "reading the expert's version");
  check(session.info()->GetPrefix(&prefix), "reading the expert's prefix");
  char idText[40];
  std::snprintf(idText, sizeof idText, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id.Data1), id.Data2, id.Data3,
                id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  std::vector<std::string> items;
  Ref<IqvSysEnumStringList> names;
  if (session.expert()->GetItemNames(names.put()) == S_OK) {
    BSTR item = nullptr;
    while (names->Next(1, &item, nullptr) == S_OK) items.push_back(takeBstr(item));
  }
  const json out = {{"id", idText},       {"name", takeBstr(name)},   {"version", takeBstr(version)},
                    {"prefix", takeBstr(prefix)}, {"items", items}, {"interfaces", interfaces}};
  if (options.asJson) {
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << "id       " << idText << "\nname     " << out["name"].get<std::string>() << "\nversion  "
              << out["version"].get<std::string>() << "\nprefix   " << out["prefix"].get<std::string>() << "\nitems   ";
    for (const std::string& item : items) std::cout << " " << item;
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "zqhost: " << error.what() << " (zqhost --help shows how to use it)\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  if (options.command == "serve") {
#ifdef ZQHOST_SERVES
    // zqhost --leds serve: the service's chassis is this computer's LEDs.
    try {
      if (options.leds) useLedChassis();
    } catch (const std::exception& error) {
      std::cerr << "zqhost: " << error.what() << "\n";
      return 1;
    }
    return zqserve::runServe(options.serveArguments, options.plugin, options.machine);
#else
    std::cerr << "zqhost: this build has no Redfish service (build it after scripts/httplib-source)\n";
    return 1;
#endif
  }
  try {
    if (!options.machine.empty()) useMachineDescription(options.machine);
    if (options.leds) useLedChassis();
    if (options.command == "show") return runShow(options);
    if (options.command == "set") return runSet(options);
    if (options.command == "watch") return runWatch(options);
    return runInfo(options);
  } catch (const std::exception& error) {
    std::cerr << "zqhost: " << error.what() << "\n";
    return 1;
  }
}
