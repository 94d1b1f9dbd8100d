// Checked 32-bit integers.
#include <gtest/gtest.h>

#include "zq/vul/numeric.h"

using namespace zq::vul;
namespace ex = zq::vul::exception;

namespace {

// Pins the edges of unsigned 32-bit arithmetic: 0 and 0xFFFFFFFF are accepted, while results one
// step outside raise OutOfRange instead of wrapping. The cast is tried from signed and unsigned
// 64-bit sources.
TEST(NumericCast, AcceptsTheU32RangeAndRejectsTheRest) {
  EXPECT_EQ(NumericCast(int64_t{0}), 0u);
  EXPECT_EQ(NumericCast(int64_t{0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(NumericCast(uint64_t{0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_THROW(NumericCast(int64_t{-1}), ex::OutOfRange);
  EXPECT_THROW(NumericCast(int64_t{0x100000000}), ex::OutOfRange);
  EXPECT_THROW(NumericCast(uint64_t{0x100000000}), ex::OutOfRange);
}

TEST(SafeInteger, AddMultiplyAndDoubleFailPastU32) {
  EXPECT_EQ((SafeInteger(0xFFFFFFFE) + SafeInteger(1)).value(), 0xFFFFFFFFu);
  EXPECT_THROW(SafeInteger(0xFFFFFFFF) + SafeInteger(1), ex::OutOfRange);
  // 0x10000 * 0xFFFF is 0xFFFF0000 and fits; one more 0x10000 makes 2^32, the first value that
  // does not.
  EXPECT_EQ((SafeInteger(0x10000) * SafeInteger(0xFFFF)).value(), 0xFFFF0000u);
  EXPECT_THROW(SafeInteger(0x10000) * SafeInteger(0x10000), ex::OutOfRange);
  EXPECT_EQ(SafeInteger(0x7FFFFFFF).doubled().value(), 0xFFFFFFFEu);
  EXPECT_THROW(SafeInteger(0x80000000u).doubled(), ex::OutOfRange);
}

}  // namespace
