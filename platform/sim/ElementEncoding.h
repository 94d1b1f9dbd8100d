// The driver's element description layout, as the driver protocol lays it out: name (UTF-16, NUL
// within its field), kind, user flag, state count, then one entry per state beginning with its
// UTF-16 name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Machine.h"
#include "zqprotocol/zqlyxdrvProtocol.h"

namespace zqplatform::sim {

constexpr size_t kNameBytes = ZQLYXDRV_DESCRIPTION_NAME_BYTES;
constexpr size_t kKindOffset = ZQLYXDRV_DESCRIPTION_KIND_OFFSET;
constexpr size_t kUserOffset = ZQLYXDRV_DESCRIPTION_USER_OFFSET;
constexpr size_t kStateCountOffset = ZQLYXDRV_DESCRIPTION_STATE_COUNT_OFFSET;
constexpr size_t kStatesOffset = ZQLYXDRV_DESCRIPTION_STATES_OFFSET;
constexpr size_t kStateBytes = ZQLYXDRV_DESCRIPTION_STATE_BYTES;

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
