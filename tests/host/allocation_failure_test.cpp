// A whole host round with its k-th allocation failed, for k = 1, 2, 3, ... until a round meets no
// failure: no crash, no exception out of a COM method, every call answers success or
// E_OUTOFMEMORY with its out pointers cleared, nothing leaks or stays open, the lights are what
// the requests that reached the driver made them and what the round's re-read shows, and the
// next round without a failure succeeds in the same process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "FailingAllocator.h"
#include "MachineBuilder.h"
#include "PluginLibrary.h"
#include "vexacpp/host/IqvSysExpert.h"
#include "vexacpp/host/qvSysResults.h"

using namespace zqtest;

namespace {

// A sink that allocates nothing of its own, so that every allocation counted is the system's.
class CountingSink final : public IqvSysExpertPlugPlaySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IqvSysExpertPlugPlaySink))
      return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Notify(IUnknown*, ULONG, IqvSysEnumStringList* names) override {
    BSTR name = nullptr;
    while (names != nullptr && names->Next(1, &name, nullptr) == S_OK) SysFreeString(name);
    ++received;
    return S_OK;
  }
  std::atomic<int> received{0};
};

// What one step of a round answered; fixed size, so that recording it allocates nothing.
struct Step {
  const char* name = nullptr;
  HRESULT result = S_OK;
  bool outCleared = true;  // on failure, the out pointer is null
};

constexpr int kLights = 2;

struct Round {
  Step steps[24];
  int count = 0;
  bool refreshed = false;  // RefreshPropertyBag succeeded
  bool notified = false;
  bool reread = false;  // the re-read bag's values could be read
  ULONG rereadValues[kLights] = {};

  // Makes the call, then looks at its out pointer: the pointer is read only after the call.
  template <class Call, class Out>
  bool record(const char* name, Call call, Out*& out) {
    const HRESULT result = call();
    steps[count++] = Step{name, result, SUCCEEDED(result) || out == nullptr};
    return SUCCEEDED(result);
  }
  template <class Call>
  bool record(const char* name, Call call) {
    const HRESULT result = call();
    steps[count++] = Step{name, result, true};
    return SUCCEEDED(result);
  }
  bool allSucceeded() const {
    for (int i = 0; i < count; ++i)
      if (FAILED(steps[i].result)) return false;
    return true;
  }
};

template <class Interface>
void release(Interface*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

using CreateFunction = CreateZqlyxVexaExpertFunction;

// One round of a host's work; it allocates nothing itself. It switches light 1 from yellow to
// green, then both back with a list in another order than the lights', which the apply writes
// by its slower path: a whole round leaves the lights as it found them.
Round hostRound(CreateFunction create, CountingSink& sink) {
  Round round;
  const char16_t* const item = u"UserElements";
  void* object = nullptr;
  IqvSysExpert2* expert = nullptr;
  IqvSysExpertPlugPlay* plugPlay = nullptr;
  IqvSysEnumStringList* items = nullptr;
  IqvSysPropertyBag* bag = nullptr;
  IqvSysEnumPropertyTag* tags = nullptr;
  IqvSysEnumPropertyTag* accepted = nullptr;
  IqvSysPropertyBag* refreshed = nullptr;
  IqvSysPropertyBag* reordered = nullptr;
  BSTR message = nullptr;
  if (!round.record(
          "createZqlyxVexaExpert", [&] { return create(&object); }, object))
    return round;
  auto* unknown = static_cast<IUnknown*>(object);
  round.record(
      "QueryInterface",
      [&] { return unknown->QueryInterface(IID_IqvSysExpert2, reinterpret_cast<void**>(&expert)); },
      expert);
  round.record(
      "QueryInterface",
      [&] {
        return unknown->QueryInterface(IID_IqvSysExpertPlugPlay,
                                       reinterpret_cast<void**>(&plugPlay));
      },
      plugPlay);
  unknown->Release();
  if (expert != nullptr && plugPlay != nullptr &&
      round.record("SetSink", [&] { return plugPlay->SetSink(&sink); }) &&
      round.record("Initialize", [&] { return expert->Initialize(); })) {
    if (round.record(
            "GetItemNames", [&] { return expert->GetItemNames(&items); }, items)) {
      BSTR name = nullptr;
      while (items->Next(1, &name, nullptr) == S_OK) SysFreeString(name);
    }
    if (round.record(
            "GetPropertyBag", [&] { return expert->GetPropertyBag(item, &bag); }, bag)) {
      if (round.record(
              "EnumTags", [&] { return bag->EnumTags(&tags); }, tags)) {
        ULONG tag = 0;
        while (tags->Next(1, &tag, nullptr) == S_OK) {}
      }
      if (round.record("SetUInt32", [&] { return bag->SetUInt32(0x107D001, 1); }) &&
          round.record(
              "ValidateProperties",
              [&] { return expert->ValidateProperties(item, bag, &accepted, &message); },
              accepted)) {
        BOOL flag = FALSE;
        round.record("ApplyProperties", [&] { return expert->ApplyProperties(item, bag, &flag); });
      }
    }
    // The cached bag still holds the first values: A green, B yellow, listed as B then A.
    if (round.record(
            "GetPropertyBag", [&] { return expert->GetPropertyBag(item, &reordered); },
            reordered) &&
        round.record("SetString", [&] { return reordered->SetString(0x107C000, u"B"); }) &&
        round.record("SetString", [&] { return reordered->SetString(0x107C001, u"A"); }) &&
        round.record("SetUInt32", [&] { return reordered->SetUInt32(0x107D000, 2); }) &&
        round.record("SetUInt32", [&] { return reordered->SetUInt32(0x107D001, 1); })) {
      BOOL flag = FALSE;
      round.record("ApplyProperties",
                   [&] { return expert->ApplyProperties(item, reordered, &flag); });
    }
    const int before = sink.received.load();
    const ULONG countTag = 0x107B000;
    if (round.record(
            "RefreshPropertyBag",
            [&] { return expert->RefreshPropertyBag(item, 1, &countTag, FALSE, &refreshed); },
            refreshed)) {
      // The notification comes from the expert's worker; it is not waited for without an end.
      for (int i = 0; i < 2000 && sink.received.load() == before; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      round.refreshed = true;
      round.notified = sink.received.load() > before;
      round.reread = true;
      for (int light = 0; light < kLights; ++light)
        round.reread = round.reread &&
                       refreshed->GetUInt32(0x107D000 + light, &round.rereadValues[light]) == S_OK;
    }
    round.record("SetSink", [&] { return plugPlay->SetSink(nullptr); });
    round.record("Shutdown", [&] { return expert->Shutdown(); });
  }
  SysFreeString(message);
  release(refreshed);
  release(reordered);
  release(accepted);
  release(tags);
  release(bag);
  release(items);
  release(plugPlay);
  release(expert);
  return round;
}

const json kStartingMachine =
    machineOf({chassisDevice({light("A", {1}), light("B", {2}), onOff("C", true)})});

// The value that a light's active states show: the lowest active state (1 green, 2 yellow), or 0.
ULONG valueOf(const std::vector<bool>& active) {
  for (size_t state = 0; state < active.size(); ++state)
    if (active[state]) return static_cast<ULONG>(state);
  return 0;
}

// The lights as the driver's switch requests in the log make them from the starting machine, as
// hardware keeps each request: on switches a state on and the light's others off, off clears it.
std::vector<ULONG> replayedLights(const json& report) {
  std::vector<std::vector<bool>> active = {{false, true, false}, {false, false, true}};
  for (const json& request : report["requests"]) {
    if (request["interface"] != "element" || request["code"] != 0x80012004u) continue;
    const std::string input = request["input"];
    auto field = [&](int i) { return std::stoul(input.substr(8 * i, 2), nullptr, 16); };
    const size_t light = field(0), state = field(1);
    if (light >= active.size() || state >= 3) continue;
    if (field(2) != 0) active[light].assign(3, false);
    active[light][state] = field(2) != 0;
  }
  std::vector<ULONG> values;
  for (const auto& states : active) values.push_back(valueOf(states));
  return values;
}

// The lights as the machine's report shows them.
std::vector<ULONG> reportedLights(const json& report) {
  std::vector<ULONG> values;
  const json& elements = report["devices"][0]["chassis"]["elements"];
  for (int light = 0; light < kLights; ++light) {
    std::vector<bool> active(3, false);
    for (const json& state : elements[light]["active"]) active[state.get<size_t>()] = true;
    values.push_back(valueOf(active));
  }
  return values;
}

// The live blocks once the threads of earlier rounds have ended: unchanged for 20 ms.
long settledLiveBlocks() {
  long last = allocation::liveBlocks();
  for (int steady = 0, i = 0; steady < 4 && i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long now = allocation::liveBlocks();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// Ends the process with the round's number if a round never ends: a lock left held.
std::atomic<long> currentK{0};
void onAlarm(int) {
  char text[96];
  const int length = std::snprintf(
      text, sizeof text, "\nround %ld did not end: a lock was left held\n", currentK.load());
  if (write(2, text, static_cast<size_t>(length)) < 0) _exit(3);
  _exit(3);
}

TEST(AllocationFailure, EveryAllocationOfAHostRoundFailsCleanly) {
  const hostsupport::PluginLibrary library(ZQ_PLUGIN_PATH);
  const CreateFunction create = library.create();
  loadMachine(kStartingMachine);
  zqsim_set_quiet(1);
  signal(SIGALRM, onAlarm);
  CountingSink sink;

  // A failed first load of the cache leaves it empty until the item is re-read: the item then
  // does not exist for GetPropertyBag.
  auto allowed = [](const Step& step) {
    if (step.result == S_OK || step.result == S_FALSE || step.result == E_OUTOFMEMORY) return true;
    return step.result == QV_E_ITEM_NOT_EXIST && std::strcmp(step.name, "GetPropertyBag") == 0;
  };
  auto check = [&](const Round& round, long k) {
    for (int i = 0; i < round.count; ++i) {
      const Step& step = round.steps[i];
      EXPECT_TRUE(allowed(step)) << "k = " << k << ": " << step.name << " answered 0x" << std::hex
                                 << static_cast<uint32_t>(step.result);
      EXPECT_TRUE(step.outCleared)
          << "k = " << k << ": " << step.name << " failed and left its out pointer set";
    }
  };
  // The lights after a round: what the requests that reached the driver made them (a failed
  // apply leaves them as far as it got, as hardware would), what the round's re-read showed, and
  // after a round without a failure as they were at its start.
  // Returns whether the round's reordered apply failed after it had switched every light off.
  auto checkLights = [&](const Round& round, long k) {
    const json report = machineReport();
    const std::vector<ULONG> lights = reportedLights(report);
    EXPECT_EQ(lights, replayedLights(report))
        << "k = " << k << ": the lights are not what the requests made them";
    if (round.reread) {
      EXPECT_EQ(lights, std::vector<ULONG>(round.rereadValues, round.rereadValues + kLights))
          << "k = " << k << ": the re-read is stale";
    }
    if (round.allSucceeded()) {
      EXPECT_EQ(lights, (std::vector<ULONG>{1, 2}))
          << "k = " << k << ": a whole round restores the lights";
    }
    int applies = 0;
    bool reorderedFailed = false;
    for (int i = 0; i < round.count; ++i)
      if (std::strcmp(round.steps[i].name, "ApplyProperties") == 0 && ++applies == 2)
        reorderedFailed = FAILED(round.steps[i].result);
    return reorderedFailed && lights == std::vector<ULONG>{0, 0};
  };
  // Steady state: caches of the C library and the stand-in are warm.
  allocation::prepare();
  for (int warm = 0; warm < 3; ++warm) {
    const Round round = hostRound(create, sink);
    check(round, 0);
    checkLights(round, 0);
    loadMachine(kStartingMachine);
  }
  long slowPathFailures = 0;  // rounds whose reordered apply failed after switching every light off

  long k = 1;
  long failedRounds = 0, lostNotifications = 0;
  for (;; ++k) {
    currentK = k;
    alarm(30);
    const long liveBefore = settledLiveBlocks();
    allocation::arm(k);
    const Round round = hostRound(create, sink);
    allocation::disarm();
    const bool injected = allocation::injected();
    slowPathFailures += checkLights(round, k);
    zqsim_clear_log();
    // Threads of the round free what they hold as they end.
    for (int i = 0; i < 400 && allocation::liveBlocks() != liveBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(allocation::liveBlocks(), liveBefore) << "k = " << k << ": blocks leaked";
    check(round, k);
    const json report = machineReport();
    EXPECT_EQ(report["openHandles"], 0) << "k = " << k;
    EXPECT_TRUE(report["threadNames"].empty())
        << "k = " << k << ": " << report["threadNames"].dump();
    if (!injected) {
      EXPECT_TRUE(round.notified) << "a round without a failure is notified";
      break;
    }
    bool anyFailed = false;
    for (int i = 0; i < round.count; ++i) anyFailed = anyFailed || FAILED(round.steps[i].result);
    failedRounds += anyFailed;
    lostNotifications += round.refreshed && !round.notified;
    // The next round without a failure succeeds in the same process.
    loadMachine(kStartingMachine);
    const Round clean = hostRound(create, sink);
    for (int i = 0; i < clean.count; ++i)
      EXPECT_TRUE(SUCCEEDED(clean.steps[i].result))
          << "after k = " << k << ": " << clean.steps[i].name;
    EXPECT_TRUE(clean.notified) << "after k = " << k;
    checkLights(clean, k);
    loadMachine(kStartingMachine);
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "the allocation failed at k = %ld was made at:\n", k);
      allocation::printFailedAllocation();
      break;
    }
  }
  alarm(0);
  // A failure in the worker that delivers a notification, after RefreshPropertyBag has returned,
  // drops that notification: counted, not failed.
  EXPECT_GT(slowPathFailures, 0)
      << "no round failed the reordered apply after it had switched the lights off";
  std::printf(
      "allocation points covered: %ld (rounds with a failed step: %ld; notifications not "
      "delivered: %ld; "
      "reordered applies failed with every light off: %ld)\n",
      k - 1, failedRounds, lostNotifications, slowPathFailures);
}

}  // namespace
