// Encoding and decoding of element descriptions.
#include "ElementEncoding.h"

#include <cstring>

namespace zqplatform::sim {
namespace {

// Takes well-formed UTF-8: the lead byte gives the sequence length and the top bits of the code
// point, and each further byte adds six bits.
std::u16string utf16(const std::string& text) {
  std::u16string result;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t code = lead;
    size_t length = 1;
    if (lead >= 0xF0) {
      code = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      code = lead & 0x1F;
      length = 2;
    }
    // The second bound keeps a sequence cut off at the end of the text from reading past it; the
    // step by the full length then ends the loop.
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, which
    // gives D83D and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
  }
  return result;
}

// Writes no terminator itself: it demands room for one and relies on the caller having zeroed the
// field. A field of 8 bytes thus takes at most 3 units.
bool writeName(const std::string& name, uint8_t* field, size_t fieldBytes) {
  const std::u16string units = utf16(name);
  if ((units.size() + 1) * 2 > fieldBytes) return false;
  for (size_t i = 0; i < units.size(); ++i) {
    field[2 * i] = static_cast<uint8_t>(units[i]);
    field[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return true;
}

// Stores the low byte first whatever the host's byte order; the caller makes sure that four bytes
// exist at the offset.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

}  // namespace

bool encodeElement(const ElementFields& fields, std::vector<uint8_t>& bytes, std::string& problem) {
  // The zero fill supplies the names' terminators and every byte that is not set below. On failure
  // the buffer stays partly filled.
  bytes.assign(kStatesOffset + kStateBytes * fields.states.size(), 0);
  if (!writeName(fields.name, bytes.data(), kNameBytes)) {
    problem = "the name does not fit the description's " + std::to_string(kNameBytes) + " bytes";
    return false;
  }
  putU32(bytes, kKindOffset, fields.kind);
  bytes[kUserOffset] = fields.user ? 1 : 0;
  putU32(bytes, kStateCountOffset, static_cast<uint32_t>(fields.states.size()));
  for (size_t i = 0; i < fields.states.size(); ++i) {
    if (!writeName(fields.states[i], bytes.data() + kStatesOffset + kStateBytes * i, kStateBytes)) {
      problem = "state " + std::to_string(i) + ": the name does not fit its " +
                std::to_string(kStateBytes) + " bytes";
      return false;
    }
  }
  return true;
}

std::string decodeUtf16(const uint8_t* bytes, size_t size) {
  std::string result;
  // Stops before an odd last byte, which is no whole unit.
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t unit = bytes[i] | (uint32_t{bytes[i + 1]} << 8);
    if (unit == 0) break;
    if (unit < 0x80) {
      result.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      // For example, unit 0x00E9 becomes the bytes C3 A9.
      result.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      result.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      result.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return result;
}

// The description may have any length, so each field is read only where the bytes reach it and
// otherwise counts as zero or false.
void describeElement(Element& element) {
  const auto& bytes = element.description;
  element.name = decodeUtf16(bytes.data(), std::min(bytes.size(), kNameBytes));
  element.kind = bytes.size() >= kKindOffset + 4 ? getU32(bytes, kKindOffset) : 0;
  element.user = bytes.size() > kUserOffset && bytes[kUserOffset] != 0;
  const uint32_t declared =
      bytes.size() >= kStateCountOffset + 4 ? getU32(bytes, kStateCountOffset) : 0;
  // The check keeps the unsigned subtraction from wrapping, and the division drops an incomplete
  // last entry.
  const size_t held =
      bytes.size() > kStatesOffset ? (bytes.size() - kStatesOffset) / kStateBytes : 0;
  // The emulator checks state indexes against this count: 5 declared states with bytes for two and
  // a half entries give 2.
  element.stateCount = static_cast<uint32_t>(std::min<size_t>(declared, held));
}

}  // namespace zqplatform::sim
