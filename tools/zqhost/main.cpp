// zqhost: a command-line host that loads the chassis-features plug-in by its export, as the
// configuration host does, and shows and switches the chassis' lights.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "BagWalk.h"
#include "HResultNames.h"
#include "Host.h"
#include "Options.h"
#include "Version.h"
#include "vexacpp/host/qvSysResults.h"
#include "Serve.h"

using namespace zqhost;
using nlohmann::json;

namespace {

// Decided once, at the first call, and kept for the whole run. NO_COLOR counts when it is set at
// all, even to an empty value.
bool colourful() {
  static const bool painted = printsToTerminal() && std::getenv("NO_COLOR") == nullptr;
  return painted;
}

// Lights are bold green for 1, bold yellow for 2 and dim for anything else; an on/off element is
// bold when on and dim when off. The escape codes add to the text's length, so padding has to be
// done before painting.
std::string paint(const std::string& text, uint32_t value, bool isLight) {
  if (!colourful()) return text;
  const char* code = !isLight     ? (value != 0 ? "1" : "2")
                     : value == 1 ? "1;32"
                     : value == 2 ? "1;33"
                                  : "2";
  return std::string("\033[") + code + "m" + text + "\033[0m";
}

const char* onOffName(uint32_t value) { return value != 0 ? "on" : "off"; }

// Text that already fills the width is returned whole, never cut.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The position in the table is the kind's number, so the order must stay: 3 gives "UInt32". Kind 0
// and anything from 8 on give "?".
const char* kindName(ULONG kind) {
  static const char* kNames[] = {"?",      "Bool", "Int32",  "UInt32",
                                 "Double", "Guid", "String", "TimestampUTC"};
  return kind < 8 ? kNames[kind] : "?";
}

// A tag's value as JSON: null for a kind that the walk does not read.
json jsonOf(const hostsupport::TagValue& value) {
  // The lambda is compiled once for each type the value can hold. `if constexpr` drops the
  // branches that do not fit, without which c_str() would have to compile for numbers too.
  return std::visit(
      [](const auto& held) -> json {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>)
          return nullptr;
        else if constexpr (std::is_same_v<Held, std::basic_string<OLECHAR>>)
          return utf8(held.c_str());
        else
          return held;
      },
      value);
}

json allTags(IqvSysPropertyBag* bag) {
  json tags = json::array();
  hostsupport::forEachTag(bag, [&](ULONG tag, ULONG kind, const hostsupport::TagValue& value) {
    char hex[16];
    // At least seven digits, padded with zeros. The longest 32-bit tag takes ten characters and
    // the terminator, which fits the buffer.
    std::snprintf(hex, sizeof hex, "0x%07X", static_cast<unsigned>(tag));
    tags.push_back({{"tag", hex}, {"kind", kindName(kind)}, {"value", jsonOf(value)}});
  });
  return tags;
}

// Both forms print from the one bag that is passed in, so they show a single reading. JSON carries
// the names as read and leaves the escaping to dump(); the text form passes them through
// escaped().
void show(IqvSysPropertyBag* bag, const Options& options) {
  const UserElements elements = readUserElements(bag);
  if (options.asJson) {
    json out = {{"item", kItem}, {"lights", json::array()}, {"onOff", json::array()}};
    for (const Element& light : elements.lights)
      out["lights"].push_back({{"name", light.name}, {"colour", stateName(light.value)}});
    for (const Element& element : elements.switches)
      out["onOff"].push_back({{"name", element.name}, {"on", element.value != 0}});
    if (options.all) out["properties"] = allTags(bag);
    std::cout << out.dump(2) << "\n";
    return;
  }
  // One width serves both lists, so that their values line up in the same column. It is measured
  // on the escaped names, since those are what gets printed, and is at least 4.
  size_t width = 4;
  for (const auto* list : {&elements.lights, &elements.switches})
    for (const Element& element : *list) width = std::max(width, escaped(element.name).size());
  std::cout << "Lights\n";
  if (elements.lights.empty()) std::cout << "  (none)\n";
  for (const Element& light : elements.lights)
    std::cout << "  " << padded(escaped(light.name), width) << "  "
              << paint(stateName(light.value), light.value, true) << "\n";
  std::cout << "On/off elements\n";
  if (elements.switches.empty()) std::cout << "  (none)\n";
  for (const Element& element : elements.switches)
    std::cout << "  " << padded(escaped(element.name), width) << "  "
              << paint(onOffName(element.value), element.value, false) << "\n";
  if (options.all) {
    std::cout << "Properties of " << kItem << "\n";
    // dump() prints the value as JSON, so a string appears in quotes with its control characters
    // escaped and a value that was not read appears as null.
    for (const json& entry : allTags(bag))
      std::cout << "  " << entry["tag"].get<std::string>() << "  " << padded(entry["kind"], 7)
                << "  " << entry["value"].dump() << "\n";
  }
}

int runShow(const Options& options) {
  ExpertSession session(options.plugin);
  show(session.bag().get(), options);
  return 0;
}

// A command that asks for what the chassis does not have: exit 2, nothing switched.
class RefusedRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string namesOf(const std::vector<Element>& elements) {
  std::string names;
  for (const Element& element : elements)
    names += (names.empty() ? "" : ", ") + shownName(element.name);
  return names.empty() ? "(none)" : names;
}

// Returns a pointer into the caller's list, valid only while that list lives unchanged;
// switchAsked() also derives the light's index from it. With equal names the first one wins, and
// null means that there is none.
const Element* find(const std::vector<Element>& elements, const std::string& name) {
  for (const Element& element : elements)
    if (element.name == name) return &element;
  return nullptr;
}

// Refuses, before anything is switched, what is no light's colour: a name that is no light, an
// on/off element, a colour that is none of the three. A colour that the light lacks the expert
// refuses when the switch is checked (refusal()).
void checkRequests(const UserElements& current, const Options& options) {
  // All assignments are checked before any is acted on, so one bad request among several good ones
  // stops them all.
  for (const Assignment& assignment : options.assignments) {
    const bool isLight = find(current.lights, assignment.light) != nullptr;
    if (!isLight && find(current.switches, assignment.light) != nullptr)
      throw RefusedRequest(
          shownName(assignment.light) +
          " is an on/off element: on/off elements are read, not switched. Nothing was switched.");
    // Comes before the test for an unknown name, so a request wrong in both is refused for its
    // colour. It also keeps kUnknownColour from reaching refusal(), which uses the colour as an
    // index into kColourNames.
    if (assignment.colour == kUnknownColour) throw RefusedRequest(unknownColour(assignment));
    if (!isLight)
      throw RefusedRequest("no light is called \"" + shownName(assignment.light) +
                           "\"; the lights are: " + namesOf(current.lights) +
                           ". Nothing was switched.");
  }
}

// The refusal of a colour that light `index` lacks, naming the colours it has (the ones that the
// expert accepts for it).
RefusedRequest refusal(const ExpertSession& session, const UserElements& current, size_t index,
                       uint32_t colour) {
  const std::vector<uint32_t> offered = session.acceptedColours(index);
  std::string names;
  for (uint32_t accepted : offered)
    names += std::string(names.empty() ? "" : ", ") + kColourNames[accepted];
  return RefusedRequest(shownName(current.lights[index].name) + " has no " + kColourNames[colour] +
                        " state; the expert takes " + (names.empty() ? "no colour" : names) +
                        " for it. Nothing was switched.");
}

// What the lights show now against `before`, for the message of a failed switch.
std::string switchedSince(const ExpertSession& session, const UserElements& before) {
  // Runs while another failure is being handled. Whatever goes wrong in this second reading
  // becomes a sentence, so that it does not replace the failure that the user has to hear about.
  try {
    const UserElements now = readUserElements(session.refresh().get());
    std::string switched;
    // Lights are matched by name, and one that was not in the earlier reading is left out. A light
    // that went from 1 to 0 is listed with its new state.
    for (const Element& light : now.lights)
      if (const Element* earlier = find(before.lights, light.name);
          earlier != nullptr && earlier->value != light.value)
        switched +=
            (switched.empty() ? "" : ", ") + shownName(light.name) + " " + stateName(light.value);
    return switched.empty() ? "nothing was switched" : "switched before the failure: " + switched;
  } catch (const std::exception&) {
    return "the lights could not be read again, so what was switched before the failure is not "
           "known";
  }
}

// Switches the lights that `options` asks for; the item read again after the switch. The caller
// holds SwitchingLock from before the session was made.
Ref<IqvSysPropertyBag> switchAsked(const ExpertSession& session, const Options& options) {
  Ref<IqvSysPropertyBag> bag = session.bag();
  const UserElements current = readUserElements(bag.get());
  checkRequests(current, options);
  // From a light's index in `current.lights` to its colour. checkRequests() has made sure that
  // each find() below succeeds, so the subtraction gives a valid index. If a light is named twice,
  // the later colour replaces the earlier one.
  std::map<size_t, uint32_t> wanted;
  for (const Assignment& assignment : options.assignments)
    wanted[static_cast<size_t>(find(current.lights, assignment.light) - current.lights.data())] =
        assignment.colour;
  std::vector<size_t> refused;
  try {
    refused = session.switchLights(bag.get(), wanted);
  } catch (HostError& failure) {
    // The apply switches every light off before it switches the new states on, and the lights
    // keep each request, so a failure part-way can leave some switched.
    failure.cause = takeStateProblem();
    failure.after = switchedSince(session, current);
    // Rethrows the same object, which was caught by reference, so the cause and the aftermath
    // added above reach the handler in main().
    throw;
  }
  // A refused colour switched nothing; the light is named with the colours it has.
  if (!refused.empty()) throw refusal(session, current, refused.front(), wanted[refused.front()]);
  // Read anew, so that what is printed is what the expert reports after the switch and not what
  // was asked for.
  return session.refresh();
}

int runSet(const Options& options) {
  // Taken before the session exists, so that the lights are read under the lock. The optional
  // allows an early release on success; when something throws, the session is destroyed first and
  // the lock after it.
  std::optional<SwitchingLock> oneAtATime(
      std::in_place, std::chrono::milliseconds(options.wait),
      [](const std::string& what) { std::cerr << "zqhost: " << what << std::endl; });
  ExpertSession session(options.plugin);
  const Ref<IqvSysPropertyBag> after = switchAsked(session, options);
  // Let go before the printing, which the next writer need not wait for.
  oneAtATime.reset();
  show(after.get(), options);
  return 0;
}

// Keeps the notifications that the expert's workers deliver, for the main thread to print.
class RecordingSink final : public IqvSysExpertPlugPlaySink {
 public:
  struct Notification {
    ULONG kind;
    std::vector<std::string> items;
  };

  // `*out` is cleared before the interface is looked up, as COM asks, so a caller that is refused
  // holds a null pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IqvSysExpertPlugPlaySink))
      return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  // The count is kept for COM's sake only. Reaching zero deletes nothing, because the sink is a
  // local of runWatch() and lives as long as that call.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  // Called on the expert's threads while the main thread may be in take(). The names are fetched
  // before the lock is taken, so that calls into the expert never run under it. A null list gives
  // a notification without items.
  HRESULT STDMETHODCALLTYPE Notify(IUnknown*, ULONG kind, IqvSysEnumStringList* names) override {
    Notification notification{kind, {}};
    BSTR name = nullptr;
    while (names != nullptr && names->Next(1, &name, nullptr) == S_OK)
      notification.items.push_back(takeBstr(name));
    {
      std::lock_guard lock(mutex_);
      arrived_.push_back(std::move(notification));
    }
    changed_.notify_all();
    return S_OK;
  }

  // The notifications that arrived since the last call, waiting up to `patience` for the first.
  std::vector<Notification> take(std::chrono::milliseconds patience) {
    // The predicate makes the wait return at once when something has arrived already, and go on
    // after a wake-up without cause. When the time runs out, the result is empty.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return !arrived_.empty(); });
    // Emptied under the same lock as it is read, so no notification is lost or handed out twice.
    return std::exchange(arrived_, {});
  }

 private:
  std::atomic<ULONG> references_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: Notify() appends to it and take() empties it.
  std::vector<Notification> arrived_;
};

// Keeps the raw values; `isLight` decides whether valueName() words them as a colour or as on and
// off.
struct Change {
  std::string name;
  bool isLight;
  uint32_t from, to;
};

// Elements are paired by name, so a changed order counts as no change. One that appears in only
// one of the two readings is not reported. Lights come before on/off elements.
std::vector<Change> changesBetween(const UserElements& before, const UserElements& now) {
  std::vector<Change> changes;
  auto compare = [&](const std::vector<Element>& earlier, const std::vector<Element>& later,
                     bool isLight) {
    for (const Element& element : later)
      if (const Element* old = find(earlier, element.name);
          old != nullptr && old->value != element.value)
        changes.push_back(Change{element.name, isLight, old->value, element.value});
  };
  compare(before.lights, now.lights, true);
  compare(before.switches, now.switches, false);
  return changes;
}

std::string valueName(const Change& change, uint32_t value) {
  return change.isLight ? stateName(value) : onOffName(value);
}

void printNotification(const RecordingSink::Notification& notification,
                       const std::vector<Change>& changes, bool asJson) {
  if (asJson) {
    json changed = json::array();
    for (const Change& change : changes)
      changed.push_back({{"name", change.name},
                         {"kind", change.isLight ? "light" : "onOff"},
                         {"from", valueName(change, change.from)},
                         {"to", valueName(change, change.to)}});
    // dump() without an indent keeps each notification on a single line, so a reader can parse the
    // output line by line while the watch goes on.
    std::cout << json{{"notification", notification.kind},
                      {"items", notification.items},
                      {"changed", changed}}
                     .dump()
              << "\n";
  } else {
    std::cout << "notification " << notification.kind << ":";
    for (const std::string& item : notification.items) std::cout << " " << escaped(item);
    std::cout << "\n";
    for (const Change& change : changes)
      std::cout << "  " << escaped(change.name) << " " << valueName(change, change.from) << " → "
                << valueName(change, change.to) << "\n";
  }
}

// Thrown when standard output cannot be written.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Empties the C++ stream first and then the C one beneath it. A full disk or a closed pipe may
// show only at this point, so without the check lost output would pass for success.
void flushOutput() {
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))
    throw OutputError(std::string("cannot write the output: ") + std::strerror(errno));
}

int runWatch(const Options& options) {
  StopRequests stops;
  ExpertSession session(options.plugin);
  RecordingSink sink;
  // Declared after the sink and the session, hence destroyed before both: the registration is
  // cleared first, then this reference is released, then the sink goes and the session last.
  Ref<IqvSysExpertPlugPlay> plugPlay =
      query<IqvSysExpertPlugPlay>(session.info(), IID_IqvSysExpertPlugPlay, "IqvSysExpertPlugPlay");
  check(plugPlay->SetSink(&sink), "registering for notifications");
  // The sink is cleared however the watch ends, before the expert shuts down.
  const std::unique_ptr<IqvSysExpertPlugPlay, void (*)(IqvSysExpertPlugPlay*)> registered(
      plugPlay.get(), [](IqvSysExpertPlugPlay* registration) { registration->SetSink(nullptr); });
  // The baseline for the first round's comparison. It is read after the sink is registered, so
  // notifications that this reading brings about are kept as well.
  UserElements last = readUserElements(session.bag().get());
  if (!options.asJson)
    std::cout << "watching " << kItem << (options.interval == 0 ? " (press Enter to re-read)" : "")
              << "\n";
  flushOutput();
  int stopped = 0;
  // With a count of 3 the rounds are 0, 1 and 2; with 0 only a stop request or the end of the
  // input ends the loop.
  for (long round = 0; stopped == 0 && (options.count == 0 || round < options.count); ++round) {
    // With interval 0 each line of input starts a re-read. Otherwise the first round reads at once
    // and only later rounds wait, so a count of 1 does not wait for the interval at all.
    if (options.interval == 0) {
      std::string line;
      // The end of the input ends the watch normally, unless a stop request had come in, whose
      // code is then returned.
      if (!std::getline(std::cin, line)) {
        stopped = stops.stopped();
        break;
      }
    } else if (round > 0 &&
               (stopped = stops.wait(std::chrono::milliseconds(options.interval))) != 0) {
      break;
    }
    const UserElements now = readUserElements(session.refresh().get());
    std::vector<Change> changes = changesBetween(last, now);
    last = now;
    // The workers deliver the notification that the re-read caused; the changes go with it.
    for (const RecordingSink::Notification& notification : sink.take(std::chrono::seconds(2))) {
      printNotification(notification, changes, options.asJson);
      // The first notification of a round carries the changes; later ones in the same round are
      // printed without them, so no change is shown twice.
      changes.clear();
    }
    flushOutput();
    stopped = stops.stopped();
  }
  // Code 1 stands for a closed standard output and is reported as a failure. Any other code
  // becomes the exit code of the command.
  if (stopped == 1) throw OutputError("cannot write the output: standard output was closed");
  return stopped;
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
  // This expert object serves the questions alone. It is released on return, before runInfo()
  // opens its own session.
  const Plugin plugin(options.plugin.empty() ? defaultPluginPath() : options.plugin);
  Ref<IqvSysExpertInfo> object = plugin.createExpert();
  std::vector<std::string> answered;
  for (const Named& wanted : kInterfaces) {
    // Made anew in each turn, so the reference that a successful query adds is released before the
    // next one. An interface that is not answered is a finding here, not an error, so check() is
    // not used.
    Ref<IUnknown> pointer;
    if (object->QueryInterface(*wanted.iid, reinterpret_cast<void**>(pointer.put())) == S_OK)
      answered.push_back(wanted.name);
  }
  return answered;
}

int runInfo(const Options& options) {
  const std::vector<std::string> interfaces = answeredInterfaces(options);
  // Printed and flushed before the session is opened, so this line is out even when starting the
  // expert fails. JSON has to wait, because it is a single object with everything in it.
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
  // The text has 32 digits, four dashes and two braces: 38 characters and the terminator, 39 of
  // the 40 bytes.
  char idText[40];
  std::snprintf(idText, sizeof idText, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  std::vector<std::string> items;
  Ref<IqvSysEnumStringList> names;
  // An expert that gives no item names leaves the list empty; the rest is still printed.
  if (session.expert()->GetItemNames(names.put()) == S_OK) {
    BSTR item = nullptr;
    while (names->Next(1, &item, nullptr) == S_OK) items.push_back(takeBstr(item));
  }
  // takeBstr() frees each string, so it may be called only once for each. The text form below
  // therefore reads them back from `out`.
  const json out = {{"id", idText},
                    {"name", takeBstr(name)},
                    {"version", takeBstr(version)},
                    {"prefix", takeBstr(prefix)},
                    {"items", items},
                    {"interfaces", interfaces}};
  if (options.asJson) {
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << "id       " << idText << "\nname     " << out["name"].get<std::string>()
              << "\nversion  " << out["version"].get<std::string>() << "\nprefix   "
              << out["prefix"].get<std::string>() << "\nitems   ";
    for (const std::string& item : items) std::cout << " " << item;
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 for a failure, 2 for a command line or request that is refused; a
// watch that was stopped returns the code of its stop request.
int main(int argc, char** argv) {
  prepareProcess();
  Options options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "zqhost: " << error.what() << " (zqhost --help shows how to use it)\n";
    return 2;
  }
  // Leaves before the machine description is loaded below, as the service is handed its path
  // instead.
  if (options.command == "serve") {
    // zqhost --leds serve: the service's chassis is this computer's LEDs.
    try {
      if (options.leds) useLedChassis();
    } catch (const std::exception& error) {
      std::cerr << "zqhost: " << error.what() << "\n";
      return 1;
    }
    return zqserve::runServe(options.serveArguments, options.plugin, options.machine);
  }
  try {
    if (options.help || options.version) {
      std::cout << (options.help ? kUsage
                                 : std::string("zqhost ") + zqversion::versionLine() + "\n");
      flushOutput();
      return 0;
    }
    useMachineDescription(options.machine);
    if (options.leds) useLedChassis();
    const int code = options.command == "show"    ? runShow(options)
                     : options.command == "set"   ? runSet(options)
                     : options.command == "watch" ? runWatch(options)
                                                  : runInfo(options);
    // Inside the try block, so that output which cannot be written ends in code 1 even though the
    // command itself succeeded.
    flushOutput();
    return code;
  } catch (const HostError& error) {
    // HostError and RefusedRequest are runtime errors too, so their handlers must stand before the
    // general one. Behind it they would never be reached: the failure's details would be missing
    // and a refusal would exit with 1.
    std::cerr << "zqhost: " << failureLine(error) << std::endl;
    return 1;
  } catch (const RefusedRequest& error) {
    std::cerr << "zqhost: " << error.what() << std::endl;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "zqhost: " << error.what() << std::endl;
    return 1;
  }
}
