/*
 * Starts the expert from the plug-in, reads its item into plain lists, and checks or applies new
 * light states. Light values are first written into a property bag, which the expert then
 * validates; switchLights applies the bag only when no light was refused, while the colour queries
 * stop after the check. Failed HRESULTs become a HostError through check(), and failureLine turns
 * that into one line for the user.
 */
#include "Host.h"

#include "HResultNames.h"
#include "Options.h"
#include "zq/vul/utf.h"

namespace zqhost {

// Action and HRESULT are kept beside the finished text so that failureLine can build another line
// from them when it knows a cause.
HostError::HostError(const std::string& what, HRESULT failure, const std::string& meaning)
    : std::runtime_error(
          (meaning.empty() ? explainHResult(failure, what) : what + ": " + meaning + ".") + " [" +
          describeHResult(failure) + "]"),
      action(what),
      result(failure) {}

std::string failureLine(const HostError& error) {
  // The error's own cause comes first, and then the platform is not asked. Asking takes the
  // pending state problem away, so a second call for the same error can give a different line.
  const std::string cause = !error.cause.empty() ? error.cause : takeStateProblem();
  const std::string line =
      cause.empty() ? error.what()
                    : error.action + ": " + cause + " [" + describeHResult(error.result) + "]";
  return error.after.empty() ? line : line + "; " + error.after;
}

void check(HRESULT result, const std::string& action) {
  // FAILED holds for negative HRESULTs only, so S_FALSE and other success codes pass.
  if (FAILED(result)) throw HostError(action, result);
}

Ref<IqvSysExpertInfo> Plugin::createExpert() const {
  void* object = nullptr;
  check(library_.create()(&object), "creating the expert");
  // A static_cast from void* adjusts no address, so the object must have been handed out as an
  // IqvSysExpertInfo pointer.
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

// A list is spread over parallel tag ranges: element i has its name at nameBase + i and its value
// at valueBase + i. Light 2 is thus named at 0x107C002 and valued at 0x107D002. A count of zero or
// less gives an empty list.
std::vector<Element> readList(IqvSysPropertyBag* bag, ULONG countTag, ULONG nameBase,
                              ULONG valueBase) {
  LONG count = 0;
  check(bag->GetInt32(countTag, &count), "reading the number of elements");
  std::vector<Element> list;
  for (LONG i = 0; i < count; ++i) {
    BSTR name = nullptr;
    check(bag->GetString(nameBase + static_cast<ULONG>(i), &name), "reading an element's name");
    ULONG value = 0;
    // The name is copied and freed here, before the next check can throw.
    const std::string text = takeBstr(name);
    check(bag->GetUInt32(valueBase + static_cast<ULONG>(i), &value), "reading an element's value");
    list.push_back(Element{text, value});
  }
  return list;
}

}  // namespace

UserElements readUserElements(IqvSysPropertyBag* bag) {
  return UserElements{readList(bag, kLightCountTag, 0x107C000, kLightValueBase),
                      readList(bag, 0x107E000, 0x107F000, 0x1080000)};
}

// Members are built in the order they are declared and released in reverse, so the library is
// still loaded while the two references go. When starting fails, the constructor throws and the
// destructor, with its Shutdown, does not run.
ExpertSession::ExpertSession(const std::string& pluginPath)
    : plugin_(pluginPath.empty() ? defaultPluginPath() : pluginPath),
      info_(plugin_.createExpert()),
      expert_(query<IqvSysExpert2>(info_.get(), IID_IqvSysExpert2, "IqvSysExpert2")) {
  const HRESULT started = expert_->Initialize();
  if (started == E_FAIL)
    throw HostError("starting the expert", started,
                    "no chassis driver is present or it does not answer");
  check(started, "starting the expert");
}

ExpertSession::~ExpertSession() { expert_->Shutdown(); }

Ref<IqvSysPropertyBag> ExpertSession::bag() const {
  Ref<IqvSysPropertyBag> result;
  const zq::vul::WideText item = utf16(kItem);
  check(expert_->GetPropertyBag(item.c_str(), result.put()), "reading the item UserElements");
  return result;
}

Ref<IqvSysPropertyBag> ExpertSession::refresh() const {
  Ref<IqvSysPropertyBag> result;
  const zq::vul::WideText item = utf16(kItem);
  const ULONG tag = kLightCountTag;
  check(expert_->RefreshPropertyBag(item.c_str(), 1, &tag, FALSE, result.put()),
        "re-reading the item UserElements");
  return result;
}

std::vector<size_t> ExpertSession::refusedLights(IqvSysPropertyBag* bag,
                                                 const std::map<size_t, uint32_t>& values) const {
  for (const auto& [index, value] : values)
    check(bag->SetUInt32(kLightValueBase + static_cast<ULONG>(index), value), "changing a light");
  const zq::vul::WideText item = utf16(kItem);
  Ref<IqvSysEnumPropertyTag> accepted;
  BSTR message = nullptr;
  const HRESULT validated =
      expert_->ValidateProperties(item.c_str(), bag, accepted.put(), &message);
  // Freed before the check, which may throw.
  SysFreeString(message);
  check(validated, "checking the requested states");
  // Starts with every requested light and strikes out those the expert lists as accepted, so a
  // light it leaves out counts as refused. With no list at all, all of them do.
  std::map<size_t, uint32_t> unaccepted = values;
  ULONG tag = 0;
  // Tag 0x107D002 strikes out light 2. Tags below the base are passed over, since the subtraction
  // would wrap.
  while (accepted.get() != nullptr && accepted->Next(1, &tag, nullptr) == S_OK)
    if (tag >= kLightValueBase) unaccepted.erase(tag - kLightValueBase);
  std::vector<size_t> refused;
  for (const auto& entry : unaccepted) refused.push_back(entry.first);
  return refused;
}

std::vector<uint32_t> ExpertSession::acceptedColours(size_t light) const {
  // Each colour asked on its own bag, so that a refusal tells of that colour alone.
  std::vector<uint32_t> colours;
  for (uint32_t colour = 0; colour < 3; ++colour)
    if (refusedLights(bag().get(), {{light, colour}}).empty()) colours.push_back(colour);
  return colours;
}

// Makes three checks over all lights, plus one for each refusal. If yellow is refused for light 1
// of 3, lights 0 and 2 get it at once and light 1 is asked alone.
std::vector<std::vector<uint32_t>> ExpertSession::acceptedColoursOfAll(size_t lights) const {
  std::vector<std::vector<uint32_t>> colours(lights);
  for (uint32_t colour = 0; colour < 3; ++colour) {
    std::map<size_t, uint32_t> all;
    for (size_t light = 0; light < lights; ++light) all.emplace_hint(all.end(), light, colour);
    // One refusal can keep the expert from accepting the other lights of the same check, so a
    // light refused among all is asked again on its own.
    const std::vector<size_t> refused = refusedLights(bag().get(), all);
    size_t next = 0;  // refused is in ascending order
    for (size_t light = 0; light < lights; ++light) {
      // Both sequences ascend, so one index into refused is enough and no search is needed.
      const bool amongRefused = next < refused.size() && refused[next] == light;
      if (amongRefused) ++next;
      if (!amongRefused || refusedLights(bag().get(), {{light, colour}}).empty())
        colours[light].push_back(colour);
    }
  }
  return colours;
}

std::vector<size_t> ExpertSession::switchLights(IqvSysPropertyBag* bag,
                                                const std::map<size_t, uint32_t>& values) const {
  std::vector<size_t> refused = refusedLights(bag, values);
  // A single refusal stops the whole change. The bag still carries the requested values then, so
  // read a new one before trying again.
  if (!refused.empty()) return refused;
  const zq::vul::WideText item = utf16(kItem);
  BOOL flag = FALSE;
  check(expert_->ApplyProperties(item.c_str(), bag, &flag), "switching the lights");
  return refused;
}

std::string stateName(uint32_t value) {
  // The bound keeps the index inside the three names; 7 gives "value 7".
  return value < 3 ? kColourNames[value] : "value " + std::to_string(value);
}

}  // namespace zqhost
