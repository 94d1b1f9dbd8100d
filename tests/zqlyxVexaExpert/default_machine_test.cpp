// The built-in default chassis, as a process sees it that loads no machine of its own.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"

namespace {

TEST(DefaultMachine, OffersLightsAnOnOffElementAHiddenOneAndAnotherKind) {
  zqlyxVexaExpert::zqlyxdrvAccessor accessor;
  EXPECT_GE(accessor.getMultiStateValues().size(), 2u);
  EXPECT_GE(accessor.getBinaryValues().size(), 1u);
  bool hidden = false, otherKind = false;
  for (const auto& record : accessor.elements()) {
    hidden = hidden || !record.description.isUser();
    otherKind = otherKind || (record.description.kind() != 1 && record.description.kind() != 2);
    if (record.description.kind() == 2 && record.description.isUser()) {
      EXPECT_EQ(record.description.stateName(0), u"off");
      EXPECT_EQ(record.description.stateName(1), u"green");
      EXPECT_EQ(record.description.stateName(2), u"yellow");
    }
  }
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(otherKind);
  EXPECT_EQ(zqtest::machineReport()["devices"].size(), 1u);
}

}  // namespace
