// The platform's growable byte string.
#include <gtest/gtest.h>

#include "zqxalt/tBasicString.h"

using namespace nZQXALT000;

namespace {

TEST(BasicString, GrowsToExactlyTheSizeAskedFor) {
  tBasicString text;
  EXPECT_STREQ(text.c_str(), "");
  tStatus status;
  text.append("PCI", &status);
  // Capacity counts the terminating zero: three characters need 4, and the six of "PCI#12" need 7
  // below.
  EXPECT_EQ(text.capacity(), 4u);
  text.append('#', &status);
  text.append("12", &status);
  EXPECT_EQ(text.view(), "PCI#12");
  EXPECT_EQ(text.capacity(), 7u);
  EXPECT_EQ(status.code, 0);
  text.clear();
  EXPECT_TRUE(text.empty());
  // Clearing drops the text but keeps the buffer.
  EXPECT_EQ(text.capacity(), 7u);
}

TEST(BasicString, AFailedGrowthSetsTheFlagAndLaterAppendsStoreOutOfMemory) {
  tBasicString text;
  tStatus status;
  text.append("kept", &status);
  EXPECT_FALSE(text.reserve(uint64_t{1} << 33));
  EXPECT_TRUE(text.allocationFailed());
  EXPECT_EQ(text.view(), "kept");
  // The earlier failure is remembered, so even one more byte is refused, while the text stored
  // before it survives.
  text.append("x", &status);
  EXPECT_EQ(status.code, kStatusOutOfMemory);
  EXPECT_EQ(text.view(), "kept");
}

}  // namespace
