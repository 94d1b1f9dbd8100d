// Every driver method of both interfaces with each kind of fault, during Initialize and after
// it: the HRESULT the host gets, the next call succeeding once the fault is gone (no lock is left
// held), and nothing left open.
#include "HostFixture.h"

using namespace zqtest;

namespace {

using FaultMatrix = PluginHost;

enum class Kind { DriverStatus, WindowsError, Pending, Late };
enum class Phase { Initialize, Query, Apply };

struct Case {
  const char* interface;
  int method;
  Kind kind;
  Phase phase;
  HRESULT expected;
};

json faultOf(const Case& c) {
  json fault = {{"interface", c.interface}, {"method", c.method}, {"times", 1}};
  if (c.kind == Kind::DriverStatus) fault["status"] = -52009;
  if (c.kind == Kind::WindowsError) fault["windowsError"] = 31;
  if (c.kind == Kind::Pending) fault["pending"] = true;
  if (c.kind == Kind::Late) fault["late"] = true;
  return fault;
}

// What the host gets: the first Initialize maps a status exception by its type (E_FAIL); the
// expert maps -52009 to 0x80040383 and Windows error 31 (-52003) to E_FAIL; a pending request is
// only a warning, and so is one that the driver ends late after its cancellation (its answer, a
// canary that reads as an active state and a driver status of 0, is taken as it came).
std::vector<Case> cases() {
  const HRESULT denied = static_cast<HRESULT>(0x80040383);
  std::vector<Case> all;
  for (int method = 0; method < 3; ++method) {
    all.push_back({"enumerator", method, Kind::DriverStatus, Phase::Initialize, E_FAIL});
    all.push_back({"enumerator", method, Kind::WindowsError, Phase::Initialize, E_FAIL});
    all.push_back({"enumerator", method, Kind::Pending, Phase::Initialize, S_OK});
    all.push_back({"enumerator", method, Kind::DriverStatus, Phase::Query,
                   S_OK});  // not called after Initialize
  }
  for (int method = 0; method < 6; ++method) {
    const bool read = method == 0, written = method == 1;
    all.push_back({"element", method, Kind::DriverStatus, Phase::Initialize,
                   S_OK});  // not called by Initialize
    all.push_back({"element", method, Kind::DriverStatus, Phase::Query, read ? denied : S_OK});
    all.push_back({"element", method, Kind::WindowsError, Phase::Query, read ? E_FAIL : S_OK});
    all.push_back({"element", method, Kind::Pending, Phase::Query, S_OK});
    all.push_back({"element", method, Kind::Late, Phase::Query, S_OK});
    all.push_back(
        {"element", method, Kind::DriverStatus, Phase::Apply, read || written ? denied : S_OK});
    all.push_back(
        {"element", method, Kind::WindowsError, Phase::Apply, read || written ? E_FAIL : S_OK});
    all.push_back({"element", method, Kind::Pending, Phase::Apply, S_OK});
    all.push_back({"element", method, Kind::Late, Phase::Apply, S_OK});
  }
  return all;
}

HRESULT applyGreen(IqvSysExpert2* expert) {
  Ref<IqvSysPropertyBag> bag;
  const HRESULT read = expert->GetPropertyBag(u"UserElements", bag.put());
  if (FAILED(read)) return read;
  Ref<IqvSysPropertyBag4> latest;
  bag->QueryInterface(IID_IqvSysPropertyBag4, reinterpret_cast<void**>(latest.put()));
  latest->SetUInt32(0x107D000, 1);
  BOOL flag = FALSE;
  return expert->ApplyProperties(u"UserElements", latest.get(), &flag);
}

// Requests of a method that pass before the fault applies, so that it meets the phase: the
// enumerator's requests of Initialize, and the reads of the bag that precede an apply.
uint32_t passingRequests(const Case& c) {
  if (c.phase == Phase::Initialize) return 0;
  if (std::string(c.interface) == "enumerator") return c.method == 0 ? 1 : 2;
  return c.phase == Phase::Apply && c.method == 0 ? 3 : 0;
}

TEST_F(FaultMatrix, EveryMethodEveryFaultKind) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.interface) + " method " + std::to_string(c.method) + " kind " +
                 std::to_string(static_cast<int>(c.kind)) + " phase " +
                 std::to_string(static_cast<int>(c.phase)));
    json fault = faultOf(c);
    fault["after"] = passingRequests(c);
    loadMachine(
        machineOf({chassisDevice({light("A", {1}), onOff("B", true)}, json::array({fault}))}));
    {
      auto expert = newExpert(false);
      const HRESULT initialized = expert->Initialize();
      if (c.phase == Phase::Initialize) {
        EXPECT_EQ(initialized, c.expected);
        if (FAILED(initialized)) {
          EXPECT_EQ(machineReport()["openHandles"], 0)
              << "a failed Initialize closes what it opened";
          EXPECT_EQ(expert->Initialize(), S_OK) << "the next Initialize succeeds";
        }
      } else {
        ASSERT_EQ(initialized, S_OK);
        if (c.phase == Phase::Query) {
          Ref<IqvSysPropertyBag> bag;
          EXPECT_EQ(expert->GetPropertyBag(u"UserElements", bag.put()), c.expected);
        } else {
          EXPECT_EQ(applyGreen(expert.get()), c.expected);
        }
      }
      // Once the fault is spent (a fault on a method the phase never called meets this re-read
      // first) the expert answers again, so no lock was left held.
      const ULONG tag = 0x107B000;
      Ref<IqvSysPropertyBag> again;
      if (FAILED(expert->RefreshPropertyBag(u"UserElements", 1, &tag, FALSE, again.put()))) {
        EXPECT_EQ(expert->RefreshPropertyBag(u"UserElements", 1, &tag, FALSE, again.put()), S_OK);
      }
    }
    const json report = machineReport();
    EXPECT_EQ(report["openHandles"], 0);
    EXPECT_EQ(report["pendingRequests"], 0);
    EXPECT_TRUE(report["threadNames"].empty());
  }
}

}  // namespace
