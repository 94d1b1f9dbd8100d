// A soak of the plug-in, bounded in iterations: 8 host threads mix reads, re-reads, validation,
// application and sink changes, in rounds separated by Shutdown and Initialize. Every re-read made
// while a sink was set is notified exactly once, the lights hold the last applied states, and no
// handle or thread is left. ZQ_SOAK_ROUNDS sets the number of rounds (default 3).
#include <cstdlib>
#include <thread>

#include "HostFixture.h"

using namespace zqtest;

namespace {

using Soak = PluginHost;

int rounds() {
  const char* value = std::getenv("ZQ_SOAK_ROUNDS");
  return value != nullptr ? std::max(1, std::atoi(value)) : 3;
}

TEST_F(Soak, EightThreadsInRoundsOfShutdownAndInitialize) {
  loadMachine(
      machineOf({chassisDevice({light("A", {1}), light("B", {2}), light("C"), onOff("D", true)})}));
  constexpr int kThreads = 8;
  constexpr int kOperations = 60;
  TestSink first, second;  // the sink changes between the two; both stay valid
  auto expert = newExpert(false);
  Ref<IqvSysExpertPlugPlay> plugPlay;
  ASSERT_EQ(
      expert->QueryInterface(IID_IqvSysExpertPlugPlay, reinterpret_cast<void**>(plugPlay.put())),
      S_OK);
  std::atomic<size_t> refreshes{0};
  std::atomic<int> failures{0};
  uint32_t lastApplied = 1;
  for (int round = 0; round < rounds(); ++round) {
    ASSERT_EQ(expert->Initialize(), S_OK);
    ASSERT_EQ(plugPlay->SetSink(&first), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const ULONG tag = 0x107B000;
        for (int i = 0; i < kOperations; ++i) {
          Ref<IqvSysPropertyBag> bag;
          switch ((t + i) % 5) {
            case 0:
              if (FAILED(expert->GetPropertyBag(u"UserElements", bag.put()))) ++failures;
              break;
            case 1:
              if (FAILED(expert->RefreshPropertyBag(u"UserElements", 1, &tag, FALSE, bag.put())))
                ++failures;
              ++refreshes;
              break;
            case 2: {
              if (FAILED(expert->GetPropertyBag(u"UserElements", bag.put()))) ++failures;
              Ref<IqvSysPropertyBag4> latest;
              bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
              latest->SetUInt32(0x107D001, static_cast<ULONG>(i % 3));
              Ref<IqvSysEnumPropertyTag> accepted;
              if (FAILED(expert->ValidateProperties(u"UserElements", latest.get(), accepted.put(),
                                                    nullptr)))
                ++failures;
              break;
            }
            case 3:
              if (plugPlay->SetSink(i % 2 == 0 ? &first : &second) != S_OK) ++failures;
              break;
            default:
              if (t == 0) {  // one writer, so that the last applied state is known
                if (FAILED(expert->GetPropertyBag(u"UserElements", bag.put()))) ++failures;
                Ref<IqvSysPropertyBag4> latest;
                bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
                lastApplied = static_cast<uint32_t>(1 + (round + i) % 2);
                latest->SetUInt32(0x107D000, lastApplied);
                BOOL flag = FALSE;
                if (FAILED(expert->ApplyProperties(u"UserElements", latest.get(), &flag)))
                  ++failures;
              }
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // Every queued delivery reaches one of the two sinks; wait for them, bounded by rounds of yielding.
    for (long spin = 0; spin < 50'000'000 &&
                        first.notifications().size() + second.notifications().size() < refreshes;
         ++spin)
      std::this_thread::yield();
    EXPECT_EQ(first.notifications().size() + second.notifications().size(), refreshes.load())
        << "round " << round;
    ASSERT_EQ(expert->Shutdown(), S_OK);
    EXPECT_EQ(activeStates(0), json::array({lastApplied}))
        << "the lights hold the last applied state";
    EXPECT_EQ(machineReport()["openHandles"], 0);
    EXPECT_TRUE(machineReport()["threadNames"].empty());
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(first.references + second.references, 0u);
}

}  // namespace
