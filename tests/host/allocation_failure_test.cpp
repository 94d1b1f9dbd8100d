// A whole host round with its k-th allocation failed, for k = 1, 2, 3, ... until a round meets no
// failure: no crash, no exception out of a COM method, every call answers success or
// E_OUTOFMEMORY with its out pointers cleared, nothing leaks or stays open, and the next round
// without a failure succeeds in the same process.
#include <dlfcn.h>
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
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IqvSysExpertPlugPlaySink)) return E_NOINTERFACE;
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

struct Round {
  Step steps[16];
  int count = 0;
  bool refreshed = false;  // RefreshPropertyBag succeeded
  bool notified = false;

  template <class Out>
  bool record(const char* name, HRESULT result, Out* out) {
    steps[count++] = Step{name, result, SUCCEEDED(result) || out == nullptr};
    return SUCCEEDED(result);
  }
};

template <class Interface>
void release(Interface*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

using CreateFunction = HRESULT (*)(void**);
constexpr void* kNoOut = nullptr;  // a step without an out pointer

// One round of a host's work; it allocates nothing itself.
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
  BSTR message = nullptr;
  if (!round.record("createZqlyxVexaExpert", create(&object), static_cast<IUnknown*>(object))) return round;
  auto* unknown = static_cast<IUnknown*>(object);
  round.record("QueryInterface", unknown->QueryInterface(IID_IqvSysExpert2, reinterpret_cast<void**>(&expert)), expert);
  round.record("QueryInterface", unknown->QueryInterface(IID_IqvSysExpertPlugPlay, reinterpret_cast<void**>(&plugPlay)), plugPlay);
  unknown->Release();
  if (expert != nullptr && plugPlay != nullptr && round.record("SetSink", plugPlay->SetSink(&sink), kNoOut) &&
      round.record("Initialize", expert->Initialize(), kNoOut)) {
    if (round.record("GetItemNames", expert->GetItemNames(&items), items)) {
      BSTR name = nullptr;
      while (items->Next(1, &name, nullptr) == S_OK) SysFreeString(name);
    }
    if (round.record("GetPropertyBag", expert->GetPropertyBag(item, &bag), bag)) {
      if (round.record("EnumTags", bag->EnumTags(&tags), tags)) {
        ULONG tag = 0;
        while (tags->Next(1, &tag, nullptr) == S_OK) {
        }
      }
      if (round.record("SetUInt32", bag->SetUInt32(0x107D001, 2), kNoOut) &&
          round.record("ValidateProperties", expert->ValidateProperties(item, bag, &accepted, &message), accepted)) {
        BOOL flag = FALSE;
        round.record("ApplyProperties", expert->ApplyProperties(item, bag, &flag), kNoOut);
      }
    }
    const int before = sink.received.load();
    const ULONG countTag = 0x107B000;
    if (round.record("RefreshPropertyBag", expert->RefreshPropertyBag(item, 1, &countTag, FALSE, &refreshed), refreshed)) {
      // The notification comes from the expert's worker; it is not waited for without an end.
      for (int i = 0; i < 2000 && sink.received.load() == before; ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
      round.refreshed = true;
      round.notified = sink.received.load() > before;
    }
    round.record("SetSink", plugPlay->SetSink(nullptr), kNoOut);
    round.record("Shutdown", expert->Shutdown(), kNoOut);
  }
  SysFreeString(message);
  release(refreshed);
  release(accepted);
  release(tags);
  release(bag);
  release(items);
  release(plugPlay);
  release(expert);
  return round;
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
  const int length = std::snprintf(text, sizeof text, "\nround %ld did not end: a lock was left held\n", currentK.load());
  if (write(2, text, static_cast<size_t>(length)) < 0) _exit(3);
  _exit(3);
}

TEST(AllocationFailure, EveryAllocationOfAHostRoundFailsCleanly) {
  void* library = dlopen(ZQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<CreateFunction>(dlsym(library, "createZqlyxVexaExpert"));
  ASSERT_NE(create, nullptr);
  loadMachine(machineOf({chassisDevice({light("A", {1}), light("B", {2}), onOff("C", true)})}));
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
      EXPECT_TRUE(allowed(step))
          << "k = " << k << ": " << step.name << " answered 0x" << std::hex << static_cast<uint32_t>(step.result);
      EXPECT_TRUE(step.outCleared) << "k = " << k << ": " << step.name << " failed and left its out pointer set";
    }
  };
  // Steady state: caches of the C library and the stand-in are warm.
  allocation::prepare();
  for (int warm = 0; warm < 3; ++warm) check(hostRound(create, sink), 0);
  zqsim_clear_log();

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
    zqsim_clear_log();
    // Threads of the round free what they hold as they end.
    for (int i = 0; i < 400 && allocation::liveBlocks() != liveBefore; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(allocation::liveBlocks(), liveBefore) << "k = " << k << ": blocks leaked";
    check(round, k);
    const json report = machineReport();
    EXPECT_EQ(report["openHandles"], 0) << "k = " << k;
    EXPECT_TRUE(report["threadNames"].empty()) << "k = " << k << ": " << report["threadNames"].dump();
    if (!injected) {
      EXPECT_TRUE(round.notified) << "a round without a failure is notified";
      break;
    }
    bool anyFailed = false;
    for (int i = 0; i < round.count; ++i) anyFailed = anyFailed || FAILED(round.steps[i].result);
    failedRounds += anyFailed;
    lostNotifications += round.refreshed && !round.notified;
    // The next round without a failure succeeds in the same process.
    const Round clean = hostRound(create, sink);
    for (int i = 0; i < clean.count; ++i) EXPECT_TRUE(SUCCEEDED(clean.steps[i].result)) << "after k = " << k << ": " << clean.steps[i].name;
    EXPECT_TRUE(clean.notified) << "after k = " << k;
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "the allocation failed at k = %ld was made at:\n", k);
      allocation::printFailedAllocation();
      break;
    }
  }
  alarm(0);
  // A failure in the worker that delivers a notification, after RefreshPropertyBag has returned,
  // drops that notification: counted, not failed.
  std::printf("allocation points covered: %ld (rounds with a failed step: %ld; notifications not delivered: %ld)\n", k - 1,
              failedRounds, lostNotifications);
  dlclose(library);
}

}  // namespace
