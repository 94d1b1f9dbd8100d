// The expert's operations through the host interfaces: the "UserElements" bag, re-reads with
// their notification, validation and application of light states, driver faults and several
// host threads at once.
#include <functional>
#include <thread>

#include "DeviceSupport.h"
#include "BagWalk.h"
#include "HostFixture.h"
#include "vexacpp/propbag/CqvDynamicPropertyBag.h"

using namespace zqtest;

namespace {

using ExpertOperations = PluginHost;

// Every tag of the bag under its number, as {kind: value}.
json bagAsJson(IqvSysPropertyBag4* bag) {
  json tags = json::object();
  // A value holds one alternative of the variant, so one of the four branches fills the entry. The
  // kind is stored beside the number because an Int32 1 and a UInt32 1 would otherwise look the
  // same in a comparison.
  hostsupport::forEachTag(bag, [&](ULONG tag, ULONG, const hostsupport::TagValue& value) {
    char key[16];
    // Seven upper-case hex digits, as the expected tables spell their keys: 0x107B000 becomes
    // "107B000".
    std::snprintf(key, sizeof key, "%07X", tag);
    if (const bool* flag = std::get_if<bool>(&value)) tags[key] = {{"Bool", *flag}};
    if (const LONG* number = std::get_if<LONG>(&value)) tags[key] = {{"Int32", *number}};
    if (const ULONG* number = std::get_if<ULONG>(&value)) tags[key] = {{"UInt32", *number}};
    if (const auto* text = std::get_if<std::basic_string<OLECHAR>>(&value))
      tags[key] = {{"String", zq::vul::WideToUtf8(text->c_str())}};
  });
  return tags;
}

// The tags that stay the same whatever elements the machine has. Tests copy this table and add the
// counts, names and values of their own machine, so that a comparison also catches a tag too many.
const json kFixedTags = {
    {"1001000", {{"Bool", false}}},
    {"101C000", {{"Int32", 1}}},
    {"101D000", {{"String", "UserElements"}}},
    {"1023000", {{"Int32", 1}}},
    {"1028000", {{"Bool", false}}},
    {"102A000", {{"Int32", 100}}},
    {"1038000", {{"Bool", true}}},
    {"1039000", {{"Int32", 1}}},
    {"103A000", {{"UInt32", 4}}},
    {"103C000", {{"String", ""}}},
    {"103D000", {{"String", ""}}},
};

// Which elements get into the bag and how they are numbered. Hidden (not for users) and Temp
// (another kind) are left out, and the lists count the remaining entries: B is element 4 of the
// device but entry 1 of the lights, so its name is tag 107C001 and its value 107D001. Lights and
// on/off elements have separate lists, each with its own count tag.
TEST_F(ExpertOperations, TheUserElementsBagTagByTag) {
  json hidden = light("Hidden", {1});
  hidden["user"] = false;
  json other = {{"name", "Temp"}, {"kind", 3}, {"user", true}, {"states", {"a"}}};
  loadMachine(machineOf(
      {chassisDevice({light("A", {1}), hidden, other, onOff("Buzzer", true), light("B", {2})})}));
  auto expert = newExpert();
  auto bag = bagOf(expert.get());
  json expected = kFixedTags;
  expected.update({{"107B000", {{"Int32", 2}}},
                   {"107C000", {{"String", "A"}}},
                   {"107C001", {{"String", "B"}}},
                   {"107D000", {{"UInt32", 1}}},
                   {"107D001", {{"UInt32", 2}}},
                   {"107E000", {{"Int32", 1}}},
                   {"107F000", {{"String", "Buzzer"}}},
                   {"1080000", {{"UInt32", 1}}}});
  EXPECT_EQ(bagAsJson(bag.get()), expected);
  Ref<IqvSysEnumPropertyTag> modified;
  EXPECT_EQ(bag->EnumModifiedTags(modified.put()), S_FALSE)
      << "the host gets a clone with nothing marked";
}

// Empty lists keep their count tags with the value 0 and have no name or value tags at all.
TEST_F(ExpertOperations, ABagWithoutUserElements) {
  loadMachine(machineOf({chassisDevice({})}));
  auto expert = newExpert();
  auto bag = bagOf(expert.get());
  json expected = kFixedTags;
  expected.update({{"107B000", {{"Int32", 0}}}, {"107E000", {{"Int32", 0}}}});
  EXPECT_EQ(bagAsJson(bag.get()), expected);
  Ref<IqvSysPropertyBag> none;
  EXPECT_EQ(expert->GetPropertyBag(u"Other", none.put()), QV_E_ITEM_NOT_EXIST);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(ExpertOperations, RefreshRereadsTheHardwareAndNotifiesOnce) {
  loadMachine(machineOf({chassisDevice({light("A", {1})})}));
  auto expert = newExpert();
  // Has to come before the hardware is changed: the cache is filled on this first query, and a
  // later one would already read the new state.
  bagOf(expert.get());  // loads the cache
  Ref<IqvSysExpertPlugPlay> plugPlay;
  ASSERT_EQ(
      expert->QueryInterface(IID_IqvSysExpertPlugPlay, reinterpret_cast<void**>(plugPlay.put())),
      S_OK);
  TestSink sink;
  ASSERT_EQ(plugPlay->SetSink(&sink), S_OK);

  // The hardware changes behind the cache's back: only a re-read shows it.
  switchState(0, 2, true);
  ULONG value = 0;
  bagOf(expert.get())->GetUInt32(0x107D000, &value);
  EXPECT_EQ(value, 1u) << "queries answer from the cache";
  const ULONG tags[] = {0x107B000, 0x107D000};
  Ref<IqvSysPropertyBag> bag;
  ASSERT_EQ(expert->RefreshPropertyBag(u"UserElements", 2, tags, FALSE, bag.put()), S_OK);
  bag->GetUInt32(0x107D000, &value);
  EXPECT_EQ(value, 2u) << "the re-read sees the hardware";
  ASSERT_EQ(plugPlay->SetSink(nullptr), S_OK) << "clearing waits for a delivery in progress";
  ASSERT_EQ(plugPlay->SetSink(&sink), S_OK);
  expert->Shutdown();  // drains the workers: every queued delivery has run
  const auto received = sink.notifications();
  // Clearing the sink right after the re-read can overtake the queued delivery, so none or one may
  // have arrived. The test that waits for its delivery checks the exact number.
  ASSERT_LE(received.size(), 1u);
  for (const auto& notification : received) {
    EXPECT_EQ(notification.kind, 3u);
    EXPECT_EQ(notification.names, (std::vector<std::string>{"UserElements"}));
    // The delivery runs on a worker of the expert, not on the thread that asked for the re-read.
    EXPECT_NE(notification.threadId, GetCurrentThreadId());
  }
  EXPECT_EQ(sink.references, 0u) << "Shutdown dropped the sink";
}

// Each re-read answers what the hardware shows then, whichever element changed since the last one
// and whatever the host wrote into the bags it was handed.
TEST_F(ExpertOperations, EveryRefreshShowsTheHardwareOfItsMoment) {
  loadMachine(machineOf({chassisDevice({light("A", {1}), onOff("B", true)})}));
  auto expert = newExpert();
  // One change to the hardware or to a bag, made before a re-read, and the values that the re-read
  // must then show for the light and the on/off element.
  struct Step {
    const char* what;
    std::function<void()> change;
    ULONG light, onOff;
  };
  // The bag of the previous step, kept alive for a step that writes into it. That step therefore
  // cannot be the first, as there would be no bag yet.
  Ref<IqvSysPropertyBag> handedOut;
  const Step steps[] = {
      {"nothing changed", [] {}, 1, 1},
      {"the host wrote into its bag",
       [&] {
         Ref<IqvSysPropertyBag4> latest;
         ASSERT_EQ(handedOut->QueryInterface(IID_IqvSysPropertyBag4,
                                             reinterpret_cast<void**>(latest.put())),
                   S_OK);
         // Writes 2 into the host's copy while the hardware stays at 1. The step expects 1, so a
         // bag that shared its values with the cache would be noticed.
         ASSERT_EQ(latest->SetUInt32(0x107D000, 2), S_OK);
       },
       1, 1},
      {"the light turned yellow", [] { switchState(0, 1, false), switchState(0, 2, true); }, 2, 1},
      {"the on/off element went off", [] { switchState(1, 0, false); }, 2, 0},
      {"both as at first",
       [] { switchState(0, 2, false), switchState(0, 1, true), switchState(1, 0, true); }, 1, 1},
  };
  const ULONG tag = 0x107B000;
  for (const Step& step : steps) {
    step.change();
    Ref<IqvSysPropertyBag> bag;
    ASSERT_EQ(expert->RefreshPropertyBag(u"UserElements", 1, &tag, FALSE, bag.put()), S_OK)
        << step.what;
    // 9 is no value of a light or an on/off element, so a read that left the variable alone fails
    // the comparison.
    ULONG light = 9, onOff = 9;
    bag->GetUInt32(0x107D000, &light);
    bag->GetUInt32(0x1080000, &onOff);
    EXPECT_EQ(light, step.light) << step.what;
    EXPECT_EQ(onOff, step.onOff) << step.what;
    // A plain query after the re-read has to give the same value, so the re-read must have
    // replaced the cached one too.
    ULONG cached = 9;
    bagOf(expert.get())->GetUInt32(0x107D000, &cached);
    EXPECT_EQ(cached, step.light) << step.what << ": the cache holds what the re-read read";
    handedOut = std::move(bag);
  }
}

// The inner block makes the order certain: the host's references go at its end, and the sink,
// declared outside, outlives the expert and can be looked at afterwards.
TEST_F(ExpertOperations, RefreshWithASinkDeliversExactlyOneNotification) {
  loadMachine(machineOf({chassisDevice({light("A", {1})})}));
  TestSink sink;
  {
    auto expert = newExpert();
    Ref<IqvSysExpertPlugPlay> plugPlay;
    expert->QueryInterface(IID_IqvSysExpertPlugPlay, reinterpret_cast<void**>(plugPlay.put()));
    plugPlay->SetSink(&sink);
    Ref<IqvSysPropertyBag> bag;
    const ULONG tag = 0x107B000;
    ASSERT_EQ(expert->RefreshPropertyBag(u"UserElements", 1, &tag, FALSE, bag.put()), S_OK);
    // The refused re-read of an unknown item must not notify; the total of one below covers that
    // as well.
    Ref<IqvSysPropertyBag> unknown;
    EXPECT_EQ(expert->RefreshPropertyBag(u"Nothing", 1, &tag, FALSE, unknown.put()),
              QV_E_ITEM_NOT_EXIST);
    // Wait for the one delivery without guessing a time: releasing the object drains the queue
    // only after the sink was dropped, so poll the sink for a bounded number of rounds.
    for (int i = 0; i < 5000 && sink.notifications().empty(); ++i) std::this_thread::yield();
  }
  EXPECT_EQ(sink.notifications().size(), 1u);
  // The expert has given back its references to the sink by the time it is destroyed.
  EXPECT_EQ(sink.references, 0u);
}

TEST_F(ExpertOperations, RefreshChecksItsTags) {
  loadMachine(machineOf({chassisDevice({light("A")})}));
  auto expert = newExpert();
  struct Case {
    std::vector<ULONG> tags;
    bool nullTags;
    HRESULT result;
    bool bag;
  };
  // The answer depends on how many of the tags exist: S_OK for all of them, S_FALSE for some,
  // QV_E_NO_SUCH_TAG for none. A null array is refused even with a count of 0, while an empty list
  // behind a valid pointer is fine.
  const Case cases[] = {
      {{}, true, E_POINTER, false},
      {{}, false, S_OK, true},
      {{0x107B000, 0x107D000}, false, S_OK, true},
      {{0x107B000, 0x1}, false, S_FALSE, true},
      {{0x1, 0x2}, false, QV_E_NO_SUCH_TAG, true},
  };
  for (const Case& c : cases) {
    Ref<IqvSysPropertyBag> bag;
    // data() of an empty vector may be null, which would turn the empty case into the null case.
    // The dummy gives a valid address that goes with a count of 0.
    const ULONG dummy = 0;
    const ULONG* tags = c.nullTags ? nullptr : c.tags.empty() ? &dummy : c.tags.data();
    EXPECT_EQ(expert->RefreshPropertyBag(u"UserElements", static_cast<ULONG>(c.tags.size()), tags,
                                         FALSE, bag.put()),
              c.result);
    EXPECT_EQ(bag.get() != nullptr, c.bag)
        << "the bag is handed out even when every tag is missing";
  }
}

// The requests that switch states, as "element:state:on" from the request log.
std::vector<std::string> switchRequests() {
  std::vector<std::string> result;
  for (const auto& request : requests()) {
    if (request["interface"] != "element" || request["code"] != 0x80012004u) continue;
    const std::string input = request["input"];
    auto field = [&](int i) {
      // A field is a 32-bit little-endian number, eight hex digits long, and its first two digits
      // are the lowest byte. That is enough for the small numbers here: "000000000200000001000000"
      // gives 0, 2 and 1, written as "0:2:1".
      return std::to_string(std::stoul(input.substr(8 * i, 2), nullptr, 16));
    };
    result.push_back(field(0) + ":" + field(1) + ":" + field(2));
  }
  return result;
}

TEST_F(ExpertOperations, ApplySwitchesEveryLightOffThenTheRequestedOnesOn) {
  loadMachine(
      machineOf({chassisDevice({light("A", {1}), light("B", {2}), onOff("Buzzer", true)})}));
  auto expert = newExpert();
  auto bag = bagOf(expert.get());
  ASSERT_EQ(bag->SetUInt32(0x107D000, 2), S_OK);  // A: yellow
  // Drops B from the request: its value tag goes, and the count set next ends the list after A.
  ASSERT_EQ(bag->RemoveTag(0x107D001), S_OK);
  bag->SetInt32(0x107B000, 1);  // the list names only A
  // The requests that filled the bag are dropped from the log, so what follows in it belongs to
  // the apply, including requests()[0].
  zqsim_clear_log();
  // Neither TRUE nor FALSE, so the check below shows that the apply wrote the flag.
  BOOL flag = 7;
  ASSERT_EQ(expert->ApplyProperties(u"UserElements", bag.get(), &flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  // First the states that were shown are switched off, A's green (0:1:0) and B's yellow (1:2:0),
  // and then A's yellow is switched on (0:2:1). Element 2, the buzzer, gets no request.
  EXPECT_EQ(switchRequests(), (std::vector<std::string>{"0:1:0", "1:2:0", "0:2:1"}));
  EXPECT_EQ(activeStates(0), json::array({2}));
  EXPECT_EQ(activeStates(1), json::array()) << "a light the request does not name stays off";
  EXPECT_EQ(activeStates(2), json::array({0})) << "on/off elements are read-only";
  const std::string first = requests()[0]["input"];
  EXPECT_EQ(first, "000000000000000000000000") << "the current state is read first, byte for byte";
}

// A request left pending is a warning that the later requests of its group carry in their status
// field, and only those: an apply's reads, its writes that switch off and its writes that switch
// on each start with success.
TEST_F(ExpertOperations, APendingRequestsWarningTravelsOnlyWithinItsGroup) {
  // One fault of the driver and the whole traffic of the apply that meets it. Method 0 reads a
  // state and method 1 writes one; whether a write switches on or off is not part of the text, but
  // its place shows it.
  struct Case {
    const char* name;
    json fault;
    std::vector<std::string> requests;  // "method:element:state:status" of the apply, in order
  };
  // Both lists have the same shape: four reads, two writes that switch off, two that switch on. A
  // light's reads stop at state 1, since green is found active there. In the first case the
  // matching read also happens once when the bag is fetched, so "after" lets that one pass and the
  // fault falls on the apply's first read. The request left pending still shows 0 itself; 52011
  // appears from the next one to the end of its group.
  const Case cases[] = {
      {"a read of the shown states",
       {{"interface", "element"},
        {"method", 0},
        {"element", 0},
        {"state", 0},
        {"pending", true},
        {"after", 1},
        {"times", 1}},
       {"0:0:0:0", "0:0:1:52011", "0:1:0:52011", "0:1:1:52011", "1:0:1:0", "1:1:1:0", "1:0:2:0",
        "1:1:1:0"}},
      {"a write that switches off",
       {{"interface", "element"}, {"method", 1}, {"element", 0}, {"pending", true}, {"times", 1}},
       {"0:0:0:0", "0:0:1:0", "0:1:0:0", "0:1:1:0", "1:0:1:0", "1:1:1:52011", "1:0:2:0",
        "1:1:1:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadMachine(
        machineOf({chassisDevice({light("A", {1}), light("B", {1})}, json::array({c.fault}))}));
    auto expert = newExpert();
    auto bag = bagOf(expert.get());
    ASSERT_EQ(bag->SetUInt32(0x107D000, 2), S_OK);  // A: yellow, B stays green
    // The reads that filled the bag are not part of the expected list.
    zqsim_clear_log();
    BOOL flag = FALSE;
    ASSERT_EQ(expert->ApplyProperties(u"UserElements", bag.get(), &flag), S_OK);
    std::vector<std::string> seen;
    for (const auto& request : requests()) {
      const std::string input = request["input"];
      auto field = [&](size_t i) {
        uint32_t value = 0;
        // Puts the little-endian field together from its highest byte down, since a status does
        // not fit in one byte: "2BCB0000" gives 0x0000CB2B, which is 52011.
        for (int byte = 3; byte >= 0; --byte)
          value = value << 8 | std::stoul(input.substr(8 * i + 2 * byte, 2), nullptr, 16);
        return std::to_string(value);
      };
      // Codes of neighbouring methods lie 4 apart, as the two lowest bits hold the transfer type:
      // 0x80012004 gives 4 / 4 = 1.
      const uint32_t method = (request["code"].get<uint32_t>() - 0x80012000u) / 4;
      // The status is the last field of the input: the third of a read and the fourth of a write,
      // which also carries on or off.
      seen.push_back(std::to_string(method) + ":" + field(0) + ":" + field(1) + ":" +
                     field(input.size() / 8 - 1));
    }
    EXPECT_EQ(seen, c.requests);
  }
}

// Lights that share a name each take every entry of that name, in list order, both when they
// are switched off and when the requested states are written.
TEST_F(ExpertOperations, LightsThatShareANameTakeEveryEntryOfIt) {
  loadMachine(machineOf({chassisDevice({light("A", {1}), light("A", {2}), light("B", {1})})}));
  auto expert = newExpert();
  auto bag = bagOf(expert.get());
  // The list now asks for A: 2, A: 2, B: 0. The second A entry already held 2 and is left as it
  // was.
  ASSERT_EQ(bag->SetUInt32(0x107D000, 2), S_OK);
  ASSERT_EQ(bag->SetUInt32(0x107D002, 0), S_OK);
  zqsim_clear_log();
  BOOL flag = FALSE;
  ASSERT_EQ(expert->ApplyProperties(u"UserElements", bag.get(), &flag), S_OK);
  // Switching off uses the states shown before, 1 and 2 under the name A, so elements 0 and 1 are
  // both sent both of them. Switching on uses the requested list, where both A entries say 2, so
  // the same write goes out twice per light. B's value 0 ends as a write of state 0 with off.
  EXPECT_EQ(switchRequests(),
            (std::vector<std::string>{"0:1:0", "0:2:0", "1:1:0", "1:2:0", "2:1:0",  // off
                                      "0:2:1", "0:2:1", "1:2:1", "1:2:1", "2:0:0"}));
}

// A value is accepted only where the light has its state: an apply would otherwise write the
// light's first state as on. Off is always accepted (it switches the light off). Lights that
// share a name must all have the state.
TEST_F(ExpertOperations, ValidateRefusesAStateTheLightLacks) {
  // A light with a state list of its own; the other properties stay as light() sets them.
  auto withStates = [](const char* name, json states) {
    json element = light(name);
    element["states"] = std::move(states);
    return element;
  };
  loadMachine(machineOf({chassisDevice({light("Full"), withStates("Dim", {"off", "green"}),
                                        withStates("Bare", {"lit"}), light("Twin"),
                                        withStates("Twin", {"off", "yellow"})})}));
  auto expert = newExpert();
  struct Case {
    ULONG entry;
    ULONG value;
    bool accepted;
  };
  // States are matched by their names, not their positions. The second Twin has yellow in place 1:
  // value 2 is accepted for the pair, while value 1 is refused because that light has no green.
  // Bare has neither colour, so 0 is the one value it takes.
  const Case cases[] = {{0, 1, true},  {0, 2, true}, {1, 0, true},  {1, 1, true},
                        {1, 2, false}, {2, 0, true}, {2, 1, false}, {2, 2, false},
                        {3, 1, false}, {3, 2, true}, {4, 0, true},  {4, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " value " + std::to_string(c.value));
    // A new bag for each case, so that the tag set next is the one modified tag in it.
    auto bag = bagOf(expert.get());
    ASSERT_EQ(bag->SetUInt32(0x107D000 + c.entry, c.value), S_OK);
    Ref<IqvSysEnumPropertyTag> tags;
    // S_FALSE, the answer when no tag is accepted, counts as success here; the enumerator tells
    // the cases apart.
    ASSERT_TRUE(
        SUCCEEDED(expert->ValidateProperties(u"UserElements", bag.get(), tags.put(), nullptr)));
    ULONG tag = 0;
    const bool accepted =
        tags.get() != nullptr && tags->Next(1, &tag, nullptr) == S_OK && tag == 0x107D000 + c.entry;
    EXPECT_EQ(accepted, c.accepted);
  }
}

// A bag of another type than the plug-in's, as a host may hand one in, holding the values of
// `bag` with no tag modified: the expert reads it through its interface alone.
class HostMadeBag final : public vexacpp::PropertyBagObject {};

Ref<IqvSysPropertyBag4> hostMadeCopyOf(IqvSysPropertyBag4* bag) {
  IqvSysPropertyBag4* made =
      new HostMadeBag();  // a count of 0, whose first reference the holder takes
  // Raises the count to 1, the reference that the holder on the next line takes over.
  made->AddRef();
  Ref<IqvSysPropertyBag4> copy(made);
  hostsupport::forEachTag(bag, [&](ULONG tag, ULONG, const hostsupport::TagValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) copy->SetBool(tag, *flag ? TRUE : FALSE);
    if (const LONG* number = std::get_if<LONG>(&value)) copy->SetInt32(tag, *number);
    if (const ULONG* number = std::get_if<ULONG>(&value)) copy->SetUInt32(tag, *number);
    if (const auto* text = std::get_if<std::basic_string<OLECHAR>>(&value))
      copy->SetString(tag, text->c_str());
  });
  // The setters above mark what they write. Without this the copy would start with its tags
  // modified, unlike the bag that the expert hands out.
  copy->ClearModifiedTags();
  return copy;
}

// The plug-in's own bag is walked in place and a host's through its enumerator: both accept alike.
TEST_F(ExpertOperations, ValidateAcceptsModifiedValueAndCountTags) {
  loadMachine(machineOf({chassisDevice({light("A", {1}), light("B")})}));
  auto expert = newExpert();
  // Runs the validation and collects the accepted tags in the order in which they are listed,
  // together with the HRESULT.
  auto accepted = [&](IqvSysPropertyBag4* bag) {
    Ref<IqvSysEnumPropertyTag> tags;
    const HRESULT result = expert->ValidateProperties(u"UserElements", bag, tags.put(), nullptr);
    std::vector<ULONG> list;
    ULONG tag = 0;
    while (tags.get() != nullptr && tags->Next(1, &tag, nullptr) == S_OK) list.push_back(tag);
    return std::make_pair(result, list);
  };
  auto own = bagOf(expert.get());
  const auto hostMade = hostMadeCopyOf(own.get());
  // The changes below add up within one pass, so each expectation rests on the steps before it and
  // their order matters.
  for (IqvSysPropertyBag4* bag : {own.get(), hostMade.get()}) {
    SCOPED_TRACE(bag == own.get() ? "own bag" : "host-made bag");
    EXPECT_EQ(accepted(bag), std::make_pair(S_FALSE, std::vector<ULONG>{})) << "nothing modified";
    bag->SetUInt32(0x107D000, 2);
    bag->SetUInt32(0x107D001, 0);
    // Entry 2 does not exist in a list of two lights, so this tag is missing from the expected
    // answer; so is the name tag set below, although it is modified too.
    bag->SetUInt32(0x107D002, 1);
    bag->SetInt32(0x107B000, 2);
    bag->SetString(0x107C000, u"A");
    EXPECT_EQ(accepted(bag),
              std::make_pair(S_OK, std::vector<ULONG>{0x107B000, 0x107D000, 0x107D001}));
    bag->SetUInt32(0x107D001, 3);  // an invalid value refuses every value tag
    EXPECT_EQ(accepted(bag), std::make_pair(S_OK, std::vector<ULONG>{0x107B000}));
    bag->SetString(0x107C001, u"Nobody");
    // The value is valid again, so the unknown name alone now keeps the value tags out. The count
    // tag is still accepted.
    bag->SetUInt32(0x107D001, 1);
    EXPECT_EQ(accepted(bag), std::make_pair(S_OK, std::vector<ULONG>{0x107B000}));
    bag->RemoveTag(0x107B000);
    // Makes sure that a modified value tag is left to check, for which the list is needed.
    bag->MarkTagModified(0x107D000);
    EXPECT_EQ(accepted(bag).first, QV_E_NO_SUCH_TAG)
        << "a bag without the list fails with its HRESULT";
  }

  Ref<IqvSysEnumPropertyTag> tags;
  EXPECT_EQ(expert->ValidateProperties(u"UserElements", nullptr, tags.put(), nullptr), E_POINTER);
  BOOL flag = FALSE;
  // The two calls answer a null bag differently: the validation says E_POINTER, the apply
  // E_UNEXPECTED.
  EXPECT_EQ(expert->ApplyProperties(u"UserElements", nullptr, &flag), E_UNEXPECTED);
  // The bag has lost its count tag in the loop above, yet the answer is about the null flag.
  EXPECT_EQ(expert->ApplyProperties(u"UserElements", own.get(), nullptr), E_POINTER);
}

TEST_F(ExpertOperations, DriverFaultsReachTheHostAsHResults) {
  // Where a fault shows: one in the enumerator stops Initialize, while one in an element's read is
  // met when the first query loads the cache. Initialize then still succeeds.
  struct Case {
    json fault;
    HRESULT atInitialize;
    HRESULT atQuery;
  };
  const Case cases[] = {
      {{{"interface", "enumerator"}, {"method", 0}, {"windowsError", 31}}, E_FAIL, S_OK},
      {{{"interface", "element"}, {"method", 0}, {"status", -52010}},
       S_OK,
       static_cast<HRESULT>(0x80040383)},
      {{{"interface", "element"}, {"method", 0}, {"status", -52020}},
       S_OK,
       static_cast<HRESULT>(0x80040383)},
      {{{"interface", "element"}, {"method", 0}, {"windowsError", 5}},
       S_OK,
       static_cast<HRESULT>(0x80040383)},
      {{{"interface", "element"}, {"method", 0}, {"status", -52008}}, S_OK, E_FAIL},
      {{{"interface", "element"}, {"method", 0}, {"status", -52006}}, S_OK, QV_E_ITEM_NOT_EXIST},
      {{{"interface", "element"}, {"method", 0}, {"status", -52002}}, S_OK, E_NOTIMPL},
      {{{"interface", "element"}, {"method", 0}, {"status", -52027}},
       S_OK,
       static_cast<HRESULT>(0x80040382)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    loadMachine(machineOf({chassisDevice({light("A")}, {c.fault})}));
    auto expert = newExpert(false);
    EXPECT_EQ(expert->Initialize(), c.atInitialize);
    // An Initialize that failed must have closed what it opened. There is no expert to query, so
    // the case ends here.
    if (c.atInitialize != S_OK) {
      EXPECT_EQ(machineReport()["openHandles"], 0);
      continue;
    }
    Ref<IqvSysPropertyBag> bag;
    EXPECT_EQ(expert->GetPropertyBag(u"UserElements", bag.put()), c.atQuery);
    EXPECT_EQ(bag.get(), nullptr);
  }
  loadMachine(machineOf({}));
  EXPECT_EQ(newExpert(false)->Initialize(), E_FAIL) << "no chassis driver at all";
}

TEST_F(ExpertOperations, SeveralHostThreadsAtOnce) {
  loadMachine(machineOf({chassisDevice({light("A", {1}), light("B", {2}), onOff("C", false)})}));
  auto expert = newExpert();
  TestSink sink;
  Ref<IqvSysExpertPlugPlay> plugPlay;
  expert->QueryInterface(IID_IqvSysExpertPlugPlay, reinterpret_cast<void**>(plugPlay.put()));
  plugPlay->SetSink(&sink);
  // The threads count their failures here, and the test looks at the sum once they have been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Threads 0, 2 and 4 query the cache and 1, 3 and 5 re-read the hardware, 40 times each.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Ref<IqvSysPropertyBag> bag;
        const ULONG tag = 0x107B000;
        const HRESULT result =
            t % 2 == 0 ? expert->GetPropertyBag(u"UserElements", bag.put())
                       : expert->RefreshPropertyBag(u"UserElements", 1, &tag, FALSE, bag.put());
        LONG count = 0;
        // The number of lights stays 2 while thread 5 changes their states, so it can be checked
        // whatever the order in which the threads run.
        if (FAILED(result) || bag->GetInt32(0x107B000, &count) != S_OK || count != 2) ++failures;
        // Applies at i = 0, 10, 20 and 30, with the values 0, 1, 2 and 0 for the first light.
        if (t == 5 && i % 10 == 0) {
          Ref<IqvSysPropertyBag4> latest;
          bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
          latest->SetUInt32(0x107D000, static_cast<ULONG>(i % 3));
          BOOL flag = FALSE;
          if (FAILED(expert->ApplyProperties(u"UserElements", latest.get(), &flag))) ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  expert->Shutdown();
  // Three re-reading threads with 40 rounds each make at most 120 notifications. Fewer are
  // accepted, since the test does not wait for them before Shutdown.
  EXPECT_LE(sink.notifications().size(), 120u);
  EXPECT_EQ(machineReport()["openHandles"], 0);
}

}  // namespace
