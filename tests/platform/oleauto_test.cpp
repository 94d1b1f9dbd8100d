// BSTRs and COM task memory keep the Windows layout and allocator contract.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "zqwinapi.h"

namespace {

TEST(Bstr, HoldsItsByteLengthBeforeTheTextAndEndsWithNul) {
  BSTR text = SysAllocString(u"Grün");
  ASSERT_NE(text, nullptr);
  uint32_t byteLength;
  // The length is a 32-bit count just before the address that the caller holds. It counts bytes
  // without the terminator: four UTF-16 units make 8.
  std::memcpy(&byteLength, reinterpret_cast<const char*>(text) - 4, 4);
  EXPECT_EQ(byteLength, 8u);
  EXPECT_EQ(SysStringLen(text), 4u);
  EXPECT_EQ(text[4], 0);
  EXPECT_EQ(std::u16string(text), u"Grün");
  SysFreeString(text);
}

TEST(Bstr, NullAndEmbeddedNulCases) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  const OLECHAR withNul[] = {u'a', 0, u'b'};
  // The length is given, so the copy goes on past the embedded NUL, where SysAllocString would
  // stop.
  BSTR counted = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(SysStringLen(counted), 3u);
  EXPECT_EQ(counted[2], u'b');
  SysFreeString(counted);

  BSTR zeroed = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(SysStringLen(zeroed), 2u);
  EXPECT_EQ(zeroed[0], 0);
  SysFreeString(zeroed);

  // An empty string gets a real allocation of length 0, unlike a null source, which gives null.
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, RefusedAllocationsReturnNull) {
  zqtest::FaultGuard guard;
  zqsim_fail_next("bstr", 1);
  EXPECT_EQ(SysAllocString(u"x"), nullptr);
  // One failure is armed, so the first allocation fails and the next succeeds.
  zqsim_fail_next("task-memory", 1);
  EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
  void* block = CoTaskMemAlloc(16);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

}  // namespace
