// 64.64 fixed-point arithmetic and the conversion of absolute times into units since an epoch.
#include <bit>
#include <cmath>

#include "zq/vul/osdep/AbsTime.h"

namespace zq::vul {
namespace {

using Unsigned128 = unsigned __int128;

// The value 1.0 in 64.64 form. A whole number times kOne has an empty fraction, which is how the
// offsets, unit factors and limits below are built.
constexpr Fixed128 kOne = Fixed128{1} << 64;
constexpr Unsigned128 kHalfFraction = Unsigned128{1} << 63;

// Negates in unsigned arithmetic, so the minimum -2^127 yields 2^127; negating it as a signed
// value would overflow.
Unsigned128 magnitude(Fixed128 value) {
  return value < 0 ? -static_cast<Unsigned128>(value) : static_cast<Unsigned128>(value);
}
Fixed128 withSign(Unsigned128 value, bool negative) {
  return static_cast<Fixed128>(negative ? -value : value);
}

// Keeps the first failure, since later codes are dropped once the status is negative. The caller
// must start it at zero or above, or nothing is recorded.
void storeStatus(int32_t* status, int32_t code) {
  if (status != nullptr && *status >= 0) *status = code;
}

struct Epoch {
  int32_t year;
  int64_t offsetSeconds;
};
// Seconds to add to a 1904-based count. 1601 lies 110667 days earlier, so 110667 * 86400 =
// 9561628800 is added; 1970 lies later, so its offset is negative.
constexpr Epoch kEpochs[] = {{1, 60052752000}, {1601, 9561628800}, {1970, -2082844800}};

struct Unit {
  uint32_t code;
  int64_t perSecond;  // units per second; 0 for the coarser units below
  int64_t secondsPerUnit;
};
constexpr Unit kUnits[] = {
    {kUnitAttosecond, 1'000'000'000'000'000'000, 0},
    {kUnitFemtosecond, 1'000'000'000'000'000, 0},
    {kUnitPicosecond, 1'000'000'000'000, 0},
    {kUnitNanosecond, 1'000'000'000, 0},
    {kUnitFileTimeTick, 10'000'000, 0},
    {kUnitMicrosecond, 1'000'000, 0},
    {kUnitMillisecond, 1'000, 0},
    {kUnitSecond, 1, 0},
    {kUnitMinute, 0, 60},
    {kUnitHour, 0, 3600},
    {kUnitDay, 0, 86400},
};

}  // namespace

// The fraction counts upward from the whole seconds, also below zero: -0.25 s is seconds -1 with a
// fraction of 0.75.
Fixed128 toFixed(const AbsTime& time) noexcept {
  return static_cast<Fixed128>(
      (static_cast<Unsigned128>(static_cast<uint64_t>(time.seconds)) << 64) | time.fraction);
}

AbsTime fromFixed(Fixed128 value) noexcept {
  const auto bits = static_cast<Unsigned128>(value);
  return AbsTime{static_cast<uint64_t>(bits),
                 static_cast<int64_t>(static_cast<uint64_t>(bits >> 64))};
}

Fixed128 addFixed(Fixed128 a, Fixed128 b) noexcept {
  return static_cast<Fixed128>(static_cast<Unsigned128>(a) + static_cast<Unsigned128>(b));
}

Fixed128 multiplyFixed(Fixed128 a, Fixed128 b) noexcept {
  const Unsigned128 x = magnitude(a), y = magnitude(b);
  const uint64_t x0 = static_cast<uint64_t>(x), x1 = static_cast<uint64_t>(x >> 64);
  const uint64_t y0 = static_cast<uint64_t>(y), y1 = static_cast<uint64_t>(y >> 64);
  // The 256-bit product as four 64-bit words p0..p3; the result is words p1 and p2.
  const Unsigned128 low = Unsigned128{x0} * y0;
  const Unsigned128 cross1 = Unsigned128{x0} * y1;
  const Unsigned128 cross2 = Unsigned128{x1} * y0;
  const Unsigned128 high = Unsigned128{x1} * y1;
  // Three values below 2^64 cannot overflow this sum, and its top half carries into p2. For 1.5 *
  // 2.0, cross1 is 2^63 * 2 = 2^64, whose upper half adds 1 to high = 2 and gives 3.
  Unsigned128 middle = (low >> 64) + static_cast<uint64_t>(cross1) + static_cast<uint64_t>(cross2);
  const uint64_t p1 = static_cast<uint64_t>(middle);
  const Unsigned128 upper = (middle >> 64) + (cross1 >> 64) + (cross2 >> 64) + high;
  const uint64_t p2 = static_cast<uint64_t>(upper);
  Unsigned128 result = (Unsigned128{p2} << 64) | p1;
  if (static_cast<uint64_t>(low) & (uint64_t{1} << 63)) ++result;  // highest discarded bit
  return withSign(result, (a < 0) != (b < 0));
}

Fixed128 divideFixed(Fixed128 dividend, Fixed128 divisor) noexcept {
  if (dividend == 0) return 0;
  const Unsigned128 d = magnitude(divisor);
  const Unsigned128 n = magnitude(dividend);
  // Long division of n * 2^64 by d, one bit at a time from the top of the 192-bit dividend.
  Unsigned128 quotient = 0, remainder = 0;
  // Bits 191 to 64 bring down n; the last 64 bring down zeros and produce the fraction, so 90 / 60
  // gives 1.5. What lies below 2^-64 is dropped.
  for (int bit = 191; bit >= 0; --bit) {
    const unsigned nextBit = bit >= 64 ? static_cast<unsigned>((n >> (bit - 64)) & 1) : 0;
    // The remainder is below d here and d is at most 2^127, so the shift loses no bit.
    remainder = (remainder << 1) | nextBit;
    quotient <<= 1;
    if (remainder >= d) {
      remainder -= d;
      quotient |= 1;
    }
  }
  return withSign(quotient, (dividend < 0) != (divisor < 0));
}

Fixed128 fixedFromDouble(double value) noexcept {
  constexpr Fixed128 kMax = static_cast<Fixed128>(~Unsigned128{0} >> 1);
  constexpr Fixed128 kMin = -kMax - 1;
  if (std::isnan(value) || std::isinf(value)) return std::signbit(value) ? kMin : kMax;
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (exponent == 0) return 0;  // zero and subnormals lie below 2^-64
  const Unsigned128 significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  // value = significand * 2^(exponent - 1075); in 64.64 that is a shift by exponent - 1011.
  const int shift = exponent - 1011;
  // For 1.0 the exponent is 1023, the shift 12, and 2^52 << 12 is 2^64. Shifting a 128-bit value
  // by 128 or more is undefined, so those cases give zero explicitly.
  Unsigned128 result;
  if (shift >= 0)
    result = shift > 127 ? 0 : significand << shift;
  else
    result = -shift > 127 ? 0 : significand >> -shift;
  return withSign(result, std::signbit(value));
}

void roundFixedPoint(uint32_t mode, int64_t maximum, int64_t minimum, Fixed128& value,
                     int32_t* status) {
  const Fixed128 original = value;
  const uint64_t fraction = static_cast<uint64_t>(static_cast<Unsigned128>(value));
  const bool negative = value < 0;
  // Truncate toward zero and remember the removed magnitude in units of 2^-64.
  Unsigned128 removed = 0;
  if (fraction != 0) {
    // Clearing the fraction rounds down, which leaves a negative value one too low: -1.25 is held
    // as -2 + 0.75, becomes -2, is brought back to -1, and 1 - 0.75 = 0.25 counts as removed.
    value -= fraction;
    if (negative) {
      value += kOne;
      removed = static_cast<Unsigned128>(kOne) - fraction;
    } else {
      removed = fraction;
    }
  }
  // Goes by the sign before truncation, because -0.75 is already 0 here and must still be able to
  // step to -1.
  const Fixed128 awayFromZero = negative ? -kOne : kOne;
  switch (mode) {
    case kRoundNearestEven: {
      // The lowest bit of the whole part gives the parity, for negative values too. A tie moves
      // only from an odd number: 2.5 becomes 2 and 3.5 becomes 4.
      const bool odd = (static_cast<Unsigned128>(value) >> 64) & 1;
      if (removed > kHalfFraction || (removed == kHalfFraction && odd))
        value = addFixed(value, awayFromZero);
      break;
    }
    case kRoundTowardZero:
      break;
    case kRoundUp:
      if (!negative && removed != 0) value = addFixed(value, kOne);
      break;
    case kRoundDown:
      if (negative && removed != 0) value = addFixed(value, -kOne);
      break;
    default:
      // An unknown mode leaves the value truncated and skips the range check.
      storeStatus(status, kFixedPointInvalidArgument);
      return;
  }
  // A step away from zero can wrap around 128 bits, which shows as a flipped sign; arriving at
  // zero is no flip. The value is reported, not clamped.
  const bool signChanged = (original < 0 && value > 0) || (original > 0 && value < 0);
  if (signChanged || value > Fixed128{maximum} * kOne || value < Fixed128{minimum} * kOne)
    storeStatus(status, kFixedPointOutOfRange);
}

// Moves to the epoch, scales to the unit and rounds last. A failure does not stop the steps and a
// number is still returned, so a caller that must know has to pass a status and test it.
int64_t AbsTimeToUnits(const AbsTime& time, int32_t epochYear, uint32_t unitCode, uint32_t mode,
                       int32_t* status) {
  Fixed128 value = toFixed(time);
  const Epoch* epoch = nullptr;
  for (const auto& candidate : kEpochs)
    if (candidate.year == epochYear) epoch = &candidate;
  if (epoch == nullptr) {
    storeStatus(status, kFixedPointInvalidArgument);
  } else if (__builtin_add_overflow(value, Fixed128{epoch->offsetSeconds} * kOne, &value)) {
    storeStatus(status, kFixedPointOutOfRange);
  }

  const Unit* unit = nullptr;
  for (const auto& candidate : kUnits)
    if (candidate.code == unitCode) unit = &candidate;
  if (unit == nullptr) {
    storeStatus(status, kFixedPointInvalidArgument);
  } else if (unit->perSecond > 1) {
    const Fixed128 scaled = multiplyFixed(value, Fixed128{unit->perSecond} * kOne);
    if ((value < 0 && scaled >= 0) || (value > 0 && scaled <= 0))
      storeStatus(status, kFixedPointOutOfRange);
    value = scaled;
  } else if (unit->secondsPerUnit != 0) {
    // 90 s in minutes becomes 1.5 here and then 2 under kRoundNearestEven. Seconds take neither
    // branch, as they need no scaling.
    value = divideFixed(value, Fixed128{unit->secondsPerUnit} * kOne);
  }

  roundFixedPoint(mode, INT64_MAX, INT64_MIN, value, status);
  return fromFixed(value).seconds;
}

int dayOfYear(int day, int month, int year) noexcept {
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 1 March 2024 gives 59 + 1 - 1 + 1 = 60; the leap day counts only from March on.
  return kDaysBefore[month - 1] + day - 1 + (leap && month > 2 ? 1 : 0);
}

}  // namespace zq::vul
