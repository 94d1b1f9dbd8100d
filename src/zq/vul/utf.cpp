// UTF-8 and UTF-16 conversion. Both directions count first and convert second, so that the
// result is allocated once at its exact size; UTF-16 text that is plain ASCII is narrowed at once.
#include "zq/vul/utf.h"

#include <algorithm>

#include "zq/vul/exception.h"
#include "zq/vul/numeric.h"

namespace zq::vul {
namespace {

constexpr uint64_t kMaxInputBytes = 0xFFFFFFFFu;
// Texts up to this many units are tried as plain ASCII on the stack, a pass that no longer ones pay.
constexpr size_t kShortText = 64;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

size_t nulTerminatedLength(const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace

uint32_t Utf8ToWideDecode(const char* in, const char* end, WCHAR* unit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  const ptrdiff_t available = end - in;
  const unsigned char lead = bytes[0];
  WCHAR value;
  uint32_t length;
  if (lead < 0x80) {
    value = lead;
    length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    if (available < 2 || !isContinuation(bytes[1])) ZQ_VUL_THROW(InvalidSequence);
    value = static_cast<WCHAR>(((lead & 0x1F) << 6) | (bytes[1] & 0x3F));
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (available < 3 || !isContinuation(bytes[1]) || !isContinuation(bytes[2]) ||
        (lead == 0xE0 && bytes[1] < 0xA0))
      ZQ_VUL_THROW(InvalidSequence);
    value =
        static_cast<WCHAR>(((lead & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F));
    length = 3;
  } else {
    ZQ_VUL_THROW(InvalidSequence);
  }
  if (unit != nullptr) *unit = value;
  return length;
}

uint32_t Utf8ToWideCount(const char* begin, const char* end) {
  if (begin == nullptr || begin >= end) return 0;
  uint64_t units = 0;
  for (const char* p = begin; p < end; ++units) p += Utf8ToWideDecode(p, end, nullptr);
  return NumericCast(units);
}

void Utf8ToWideConvert(const char* begin, const char* end, WCHAR* out, WCHAR* outEnd) {
  if (out == nullptr || out > outEnd) ZQ_VUL_THROW(InvalidArgument);
  WCHAR* const outStart = out;
  const char* p = begin;
  while (p != nullptr && p < end && out < outEnd) p += Utf8ToWideDecode(p, end, out++);
  if (p != nullptr && p < end) ZQ_VUL_THROW(BufferOverflow);
  NumericCast(out - outStart);
}

WideText Utf8ToWide(const char* text, size_t length) {
  if (length == 0 || text == nullptr) return {};
  if (length > kMaxInputBytes) {
    // Cut at a character boundary, never inside a character.
    length = kMaxInputBytes;
    while (length > 0 && isContinuation(static_cast<unsigned char>(text[length]))) --length;
  }
  WideText result(Utf8ToWideCount(text, text + length), WCHAR{0});
  Utf8ToWideConvert(text, text + length, result.data(), result.data() + result.size());
  return result;
}

int WideToUtf8Encode(char* out, const char* outEnd, WCHAR unit, bool countOnly) {
  const int length = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  if (countOnly) return length;
  if (outEnd - out < length) return -2;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  if (length == 1) {
    bytes[0] = static_cast<unsigned char>(unit);
  } else if (length == 2) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
  } else {
    bytes[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
  }
  return length;
}

uint64_t WideToUtf8Count(const WCHAR* begin, const WCHAR* end, uint64_t limit) {
  uint64_t total = 0;
  for (const WCHAR* p = begin; p != nullptr && p < end; ++p) {
    const uint64_t bytes = static_cast<uint64_t>(WideToUtf8Encode(nullptr, nullptr, *p, true));
    if (total > limit - bytes || total > UINT64_MAX - bytes) break;
    total += bytes;
  }
  return total;
}

void WideToUtf8Convert(const WCHAR* begin, const WCHAR* end, char* out, char* outEnd) {
  if (out == nullptr || out > outEnd) ZQ_VUL_THROW(InvalidArgument);
  const WCHAR* p = begin;
  for (; p != nullptr && p < end; ++p) {
    const int written = WideToUtf8Encode(out, outEnd, *p, false);
    if (written < 0) break;
    out += written;
  }
  if (p != nullptr && p < end) ZQ_VUL_THROW(BufferOverflow);
}

std::string WideToUtf8(const WCHAR* text, size_t length) {
  if (length == 0 || text == nullptr) return {};
  if (length <= kShortText) {
    // Short plain ASCII text, as names are, is narrowed unit by unit into the stack first.
    char narrow[kShortText];
    size_t done = 0;
    for (; done < length && text[done] < 0x80; ++done) narrow[done] = static_cast<char>(text[done]);
    if (done == length) return std::string(narrow, length);
  }
  // Plain ASCII, as item and element names are, takes one byte a unit: narrowed in one pass,
  // without counting and encoding unit by unit.
  const WCHAR* const end = text + length;
  if (std::all_of(text, end, [](WCHAR unit) { return unit < 0x80; })) {
    std::string result(length, '\0');
    std::transform(text, end, result.begin(), [](WCHAR unit) { return static_cast<char>(unit); });
    return result;
  }
  // Sized by the given length, so that text with embedded NULs converts whole.
  std::string result(WideToUtf8Count(text, text + length), '\0');
  WideToUtf8Convert(text, text + length, result.data(), result.data() + result.size());
  return result;
}

std::string WideToUtf8(const WCHAR* text) {
  if (text == nullptr) return {};
  // Short plain ASCII text, as item names are, is narrowed in the pass that finds its end.
  char narrow[kShortText];
  for (size_t done = 0; done < kShortText; ++done) {
    const WCHAR unit = text[done];
    if (unit == 0) return std::string(narrow, done);
    if (unit >= 0x80) break;
    narrow[done] = static_cast<char>(unit);
  }
  return WideToUtf8(text, nulTerminatedLength(text));
}

}  // namespace zq::vul
