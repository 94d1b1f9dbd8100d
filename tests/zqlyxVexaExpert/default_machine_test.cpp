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
    hidden = hidden || !record.user;
    otherKind = otherKind || (record.kind != 1 && record.kind != 2);
    if (record.isUserElementOfKind(2)) {
      EXPECT_EQ(record.states->names,
                (std::vector<zq::vul::WideText>{u"off", u"green", u"yellow"}));
    }
  }
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(otherKind);
  EXPECT_EQ(zqtest::machineReport()["devices"].size(), 1u);
}

}  // namespace
