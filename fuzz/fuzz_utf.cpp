// UTF-8 to UTF-16 and back: valid text round-trips, invalid text raises InvalidSequence only.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zq/vul/exception.h"
#include "zq/vul/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::u16string wide;
  try {
    wide = zq::vul::Utf8ToWide(text);
  } catch (const zq::vul::exception::InvalidSequence&) {
    return 0;
  }
  if (zq::vul::WideToUtf8(wide.data(), wide.size()) != text) std::abort();
  // Any UTF-16 text converts to UTF-8 and, unless it holds surrogates, back again.
  const std::u16string units(reinterpret_cast<const char16_t*>(data), size / 2);
  const std::string narrow = zq::vul::WideToUtf8(units.data(), units.size());
  bool surrogates = false;
  for (char16_t unit : units) surrogates = surrogates || (unit >= 0xD800 && unit <= 0xDFFF);
  if (zq::vul::Utf8ToWide(narrow) != units && !surrogates) std::abort();
  return 0;
}
