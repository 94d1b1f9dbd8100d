// The driver accessor's readings and failures.
#include <gtest/gtest.h>

#include <new>

#include "MachineBuilder.h"
#include "errors/Exception.h"
#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"

using namespace zqtest;
using zqlyxVexaExpert::tElementValue;
using zqlyxVexaExpert::zqlyxdrvAccessor;

namespace {

TEST(Accessor, ReadsUserElementsInOrder) {
  json unnamedState = {
      {"name", "Odd"}, {"kind", 2}, {"user", true}, {"states", {"off", "Green"}}, {"active", {1}}};
  json noStates = elementWithoutStates("Empty", 2, true);
  json hidden = light("Hidden", {2});
  hidden["user"] = false;
  loadMachine(machineOf({chassisDevice({light("A", {1}), light("B", {2}), unnamedState, noStates,
                                        hidden, onOff("Buzzer", true), onOff("Horn", false)})}));
  zqlyxdrvAccessor accessor;
  zqsim_clear_log();
  EXPECT_EQ(accessor.getMultiStateValues(),
            (std::vector<tElementValue>{{"A", 1}, {"B", 2}, {"Odd", 0}, {"Empty", 0}}));
  EXPECT_EQ(accessor.getBinaryValues(),
            (std::vector<std::pair<std::string, bool>>{{"Buzzer", true}, {"Horn", false}}));
  EXPECT_EQ(accessor.multiStateElementCount(), 4u);
  EXPECT_TRUE(accessor.hasElement("Hidden"));
  EXPECT_FALSE(accessor.hasElement("hidden"));
  // Elements whose states bear the same names keep them once.
  const auto& records = accessor.elements();
  EXPECT_EQ(records[0].states, records[1].states);
  EXPECT_EQ(records[0].states, records[4].states) << "the hidden light's states";
  EXPECT_NE(records[0].states, records[2].states);
  EXPECT_EQ(records[2].states->valueOfStateAt, (std::vector<int32_t>{0, 0}))
      << "\"Green\" is no state name";
  // Requests: A stops at state 1, B at 2, Odd at 1, Empty sends none, Hidden none; binaries state 0.
  std::vector<std::string> inputs;
  for (const auto& request : requests()) inputs.push_back(request["input"]);
  EXPECT_EQ(inputs.size(), 2u + 3 + 2 + 2);
  EXPECT_EQ(inputs[7], "050000000000000000000000");
}

TEST(Accessor, TheLowestActiveStateDecides) {
  // The active states are given in descending order to show that the order of asking decides, not
  // the order of this list.
  loadMachine(machineOf({chassisDevice({light("A", {2, 1})})}));
  zqlyxdrvAccessor accessor;
  EXPECT_EQ(accessor.getMultiStateValues()[0].value, 1);
}

TEST(Accessor, NoElements) {
  loadMachine(machineOf({chassisDevice({})}));
  zqlyxdrvAccessor accessor;
  EXPECT_TRUE(accessor.elements().empty());
  EXPECT_TRUE(accessor.getMultiStateValues().empty());
  EXPECT_TRUE(accessor.getBinaryValues().empty());
}

// Gives the code of the status exception, or 0 if nothing was thrown, so a missing failure never
// matches a negative code. Other exception types pass through and fail the test.
int32_t statusThrownBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const zqerr::Exception& error) {
    return error.code();
  }
  return 0;
}

TEST(Accessor, AMissingElementInterfaceLeavesNoHandleOpen) {
  json device = chassisDevice({light("A")});
  // Leaves the device only its enumerator interface, so construction gets partway and must close
  // whatever it opened before it throws.
  device["interfaces"] = json::array({{{"class", kEnumeratorClass}}});
  loadMachine(machineOf({device}));
  EXPECT_EQ(statusThrownBy([] { zqlyxdrvAccessor accessor; }), -88705);
  EXPECT_EQ(machineReport()["openHandles"], 0);
}

TEST(Accessor, DriverFaultsBecomeStatusExceptions) {
  struct Case {
    json fault;
    int32_t code;
    bool duringConstruction;
  };
  // A driver status reaches the caller unchanged, while a Windows error is translated: 31 becomes
  // -52003 and 5 becomes -52009. The element interface fault shows up only on reading, so its
  // accessor must be constructed successfully first.
  const Case cases[] = {
      {{{"interface", "enumerator"}, {"method", 0}, {"status", -52020}}, -52020, true},
      {{{"interface", "enumerator"}, {"method", 1}, {"windowsError", 31}}, -52003, true},
      {{{"interface", "enumerator"}, {"method", 2}, {"windowsError", 5}}, -52009, true},
      {{{"interface", "element"}, {"method", 0}, {"state", 1}, {"status", -52007}}, -52007, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    loadMachine(machineOf({chassisDevice({light("A", {1})}, {c.fault})}));
    if (c.duringConstruction) {
      EXPECT_EQ(statusThrownBy([] { zqlyxdrvAccessor accessor; }), c.code);
    } else {
      // Lives only in this block, so its handles are closed before the report below is taken.
      zqlyxdrvAccessor accessor;
      EXPECT_EQ(statusThrownBy([&] { accessor.getMultiStateValues(); }), c.code);
    }
    EXPECT_EQ(machineReport()["openHandles"], 0) << "nothing is left open by a failed construction";
  }
}

TEST(Accessor, DescriptionsAreReadOnlyWithinTheirBytes) {
  json truncated = light("Short", {1});
  truncated["size"] = 60;  // shorter than the fixed part: listed, never used
  json fewerStates = light("Cut", {1});
  // Behind the 148 fixed bytes there is room for a single state of 136, so the state count is cut
  // from 3 to 1. The active state 1 is then never asked for, and Cut reads as 0.
  fewerStates["size"] = 148 + 136;  // declares 3 states, holds 1
  json empty = {{"description", ""}, {"size", 0}};
  loadMachine(machineOf({chassisDevice({truncated, fewerStates, empty})}));
  zqlyxdrvAccessor accessor;
  // Unusable descriptions keep their place in the list, so Cut stays at index 1.
  EXPECT_EQ(accessor.elements().size(), 3u);
  EXPECT_TRUE(accessor.hasElement("Short"));
  EXPECT_EQ(accessor.elements()[1].stateCount(), 1u);
  EXPECT_EQ(accessor.getMultiStateValues(), (std::vector<tElementValue>{{"Cut", 0}}));
  EXPECT_EQ(accessor.multiStateElementCount(), 1u);
}

TEST(Accessor, ASizeLeftPendingIsNoAnswer) {
  // The driver would write its full description into a buffer sized from a response it never gave.
  loadMachine(machineOf({chassisDevice(
      {light("A", {1}), light("B", {2})},
      {{{"interface", "enumerator"}, {"method", 1}, {"pending", true}, {"times", 1}}})}));
  zqsim_set_quiet(1);
  zqlyxdrvAccessor accessor;
  zqsim_set_quiet(0);
  ASSERT_EQ(accessor.elements().size(), 2u);
  EXPECT_FALSE(accessor.elements()[0].user) << "listed, never used";
  EXPECT_TRUE(accessor.elements()[0].name.empty());
  EXPECT_EQ(accessor.elements()[0].stateCount(), 0u);
  EXPECT_EQ(accessor.getMultiStateValues(), (std::vector<tElementValue>{{"B", 2}}));
}

TEST(Accessor, AnAbsurdDescriptionSizeOrElementCountIsRefused) {
  json huge = light("Huge");
  // Close to 2 GiB: the size comes from the driver and is refused before it can be used for a
  // description.
  huge["size"] = 0x7FFFFFFF;
  loadMachine(machineOf({chassisDevice({huge})}));
  EXPECT_THROW(zqlyxdrvAccessor accessor, std::bad_alloc);
  EXPECT_EQ(machineReport()["openHandles"], 0);

  // A driver that counts four billion elements would keep the accessor asking for hours; one
  // that counts a few more than it has fails at the first missing one.
  json device = chassisDevice({light("A")});
  device["chassis"]["count"] = 0xFFFFFFFFu;
  loadMachine(machineOf({device}));
  EXPECT_THROW(zqlyxdrvAccessor accessor, std::bad_alloc);
  // 65536 passes the limit on the count, so the listing starts and ends with the driver's own
  // status at index 1, the first element that does not exist.
  device["chassis"]["count"] = 1u << 16;
  loadMachine(machineOf({device}));
  EXPECT_EQ(statusThrownBy([] { zqlyxdrvAccessor accessor; }), -52005);
  EXPECT_EQ(machineReport()["openHandles"], 0);
}

}  // namespace
