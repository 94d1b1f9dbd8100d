// The driver's element description layout: name (UTF-16, NUL within 132 bytes), kind at 132, user
// flag at 136, state count at 144, then 136 bytes per state beginning with its UTF-16 name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Machine.h"

namespace zqplatform::sim {

constexpr size_t kNameBytes = 132;
constexpr size_t kKindOffset = 132;
constexpr size_t kUserOffset = 136;
constexpr size_t kStateCountOffset = 144;
constexpr size_t kStatesOffset = 148;
constexpr size_t kStateBytes = 136;

struct ElementFields {
  std::string name;
  uint32_t kind = 0;
  bool user = false;
  std::vector<std::string> states;
};

// Encodes the element; false with `problem` when a name does not fit its field.
bool encodeElement(const ElementFields& fields, std::vector<uint8_t>& bytes, std::string& problem);
// Fills name, kind, user flag and state count from the description bytes, reading only the
// states that the bytes hold.
void describeElement(Element& element);
// The UTF-8 form of a UTF-16LE text that ends at a NUL or at `size` bytes.
std::string decodeUtf16(const uint8_t* bytes, size_t size);

}  // namespace zqplatform::sim
