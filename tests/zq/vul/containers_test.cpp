// The UTF-16 string and vector in COM task memory, and the BSTR holder.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zq/vul/CzqBStr.h"
#include "zq/vul/StringBase.h"
#include "zq/vul/Vector.h"

using namespace zq::vul;

namespace {

// Exercises the three owning text and array types through their sizes, buffer addresses and
// contents, first when memory is available and then when an allocation is refused. Copies must
// have buffers of their own, so tests compare addresses as well as text. A refusal is armed by
// naming the kind of allocation and a count, and the next such allocation then has to surface as
// std::bad_alloc.
TEST(WideString, FromNothingHoldsAnEmptyTerminatedText) {
  WideString empty(static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(empty.size(), 0u);
  ASSERT_NE(empty.c_str(), nullptr);
  EXPECT_EQ(empty.c_str()[0], 0);

  WideString name(u"UserElements");
  WideString copy(name);
  EXPECT_EQ(std::u16string(copy.c_str()), u"UserElements");
  EXPECT_NE(copy.c_str(), name.c_str());
  copy = WideString(u"x");
  EXPECT_EQ(copy.size(), 1u);
}

TEST(WideString, RefusedTaskMemoryRaisesBadAllocation) {
  zqtest::FaultGuard guard;
  zqsim_fail_next("task-memory", 1);
  try {
    WideString text(u"abc");
    FAIL();
  } catch (const std::bad_alloc& error) {
    EXPECT_STREQ(error.what(), "bad allocation");
  }
}

// Each growth goes from capacity c to 2c + 1: 0, 1, 3, 7, 15. The second, fourth and eighth
// appends therefore grow the storage, and the others fit in what is there.
TEST(Vector, GrowsToTwiceThePreviousCapacityPlusOne) {
  Vector<WideString> names;
  EXPECT_EQ(names.capacity(), 0u);
  const uint32_t expected[] = {1, 3, 3, 7, 7, 7, 7, 15};
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    names.append(WideString(u"n"));
    EXPECT_EQ(names.capacity(), expected[i]) << "after " << i + 1;
  }
  EXPECT_EQ(names.size(), 8u);
  // A request below the current capacity never shrinks the storage. A larger one is met exactly:
  // 20, not the 31 that growth by appending would give.
  names.reserve(4);
  EXPECT_EQ(names.capacity(), 15u);
  names.reserve(20);
  EXPECT_EQ(names.capacity(), 20u);
  EXPECT_EQ(std::u16string(names[7].c_str()), u"n");
}

TEST(Vector, AFailedGrowthLeavesTheVectorUnchanged) {
  zqtest::FaultGuard guard;
  Vector<WideString> names;
  names.append(WideString(u"first"));
  // Built before the fault is armed, since its own text would otherwise use up the one refusal.
  WideString second(u"second");
  // The next task allocation is the grown storage.
  zqsim_fail_next("task-memory", 1);
  EXPECT_THROW(names.append(second), std::bad_alloc);
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(names.capacity(), 1u);
  EXPECT_EQ(std::u16string(names[0].c_str()), u"first");
}

TEST(CzqBStr, OwnsCopiesAndDetaches) {
  CzqBStr empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.length(), 0u);
  CzqBStr text(u"yellow");
  EXPECT_EQ(text.length(), 6u);
  CzqBStr copy(text);
  EXPECT_NE(copy.get(), text.get());
  copy = CzqBStr(u"off");
  EXPECT_EQ(std::u16string(copy.get()), u"off");
  // Ownership leaves copy without a new allocation, and attached takes over the very same pointer.
  BSTR detached = copy.detach();
  EXPECT_TRUE(copy.empty());
  CzqBStr attached(detached, CzqBStr::Attach{});
  EXPECT_EQ(attached.get(), detached);
  CzqBStr fromNull(static_cast<LPCOLESTR>(nullptr));
  EXPECT_TRUE(fromNull.empty());

  zqtest::FaultGuard guard;
  zqsim_fail_next("bstr", 1);
  EXPECT_THROW(CzqBStr failing(u"x"), std::bad_alloc);
}

}  // namespace
