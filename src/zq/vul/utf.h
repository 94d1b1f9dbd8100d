// Conversion between UTF-8 (inside the expert) and UTF-16 (host and driver), for characters up
// to U+FFFF. Failures raise the zq::vul exceptions: InvalidSequence, InvalidArgument,
// BufferOverflow, OutOfRange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zqwinapi.h"

namespace zq::vul {

// A UTF-16 text in the platform's 16-bit text units.
using WideText = std::basic_string<WCHAR>;

// Decodes one UTF-8 sequence at `in` (before `end`) into `*unit` (when not null); returns the
// bytes it took. Stray continuation bytes, overlong forms, missing continuation bytes and every
// four-byte sequence raise InvalidSequence.
uint32_t Utf8ToWideDecode(const char* in, const char* end, WCHAR* unit);
// The number of UTF-16 units the UTF-8 range converts to.
uint32_t Utf8ToWideCount(const char* begin, const char* end);
// Converts the range into [out, outEnd); BufferOverflow when the output is full first.
void Utf8ToWideConvert(const char* begin, const char* end, WCHAR* out, WCHAR* outEnd);
WideText Utf8ToWide(const char* text, size_t length);
inline WideText Utf8ToWide(std::string_view text) { return Utf8ToWide(text.data(), text.size()); }

// Encodes one unit into [out, outEnd) (or only counts when `countOnly`); returns its byte count,
// or -2 when it does not fit. Surrogates are encoded one by one.
int WideToUtf8Encode(char* out, const char* outEnd, WCHAR unit, bool countOnly);
// The UTF-8 length of the range, stopping before the unit that would pass `limit`.
uint64_t WideToUtf8Count(const WCHAR* begin, const WCHAR* end, uint64_t limit = UINT64_MAX);
void WideToUtf8Convert(const WCHAR* begin, const WCHAR* end, char* out, char* outEnd);
std::string WideToUtf8(const WCHAR* text, size_t length);
// A NUL-terminated text; null gives an empty result.
std::string WideToUtf8(const WCHAR* text);

}  // namespace zq::vul
