// The driver's description of one element, read only within the bytes received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zq/vul/utf.h"
#include "zqprotocol/zqlyxdrvProtocol.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000 {

inline constexpr uint32_t kElementKindBinary = ZQLYXDRV_ELEMENT_KIND_BINARY;
inline constexpr uint32_t kElementKindMultiState = ZQLYXDRV_ELEMENT_KIND_MULTI_STATE;

// Layout: UTF-16LE name ending with a NUL before offset 132; kind (u32) at 132; user flag (u8) at
// 136; state count (u32) at 144; from 148 on, 136 bytes per state, each beginning with its
// UTF-16LE name ending with a NUL within the entry.
class tElementDescription {
 public:
  static constexpr size_t kNameBytes = ZQLYXDRV_DESCRIPTION_NAME_BYTES;
  static constexpr size_t kFixedBytes = ZQLYXDRV_DESCRIPTION_STATES_OFFSET;
  static constexpr size_t kStateBytes = ZQLYXDRV_DESCRIPTION_STATE_BYTES;

  tElementDescription() = default;
  explicit tElementDescription(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Fields that lie beyond the bytes received read as 0; a name without its NUL within its
  // field reads up to the field's end.
  uint32_t kind() const { return u32At(ZQLYXDRV_DESCRIPTION_KIND_OFFSET); }
  // A description shorter than its fixed part marks no user element: it is listed, never used.
  bool isUser() const {
    return bytes_.size() >= kFixedBytes && bytes_[ZQLYXDRV_DESCRIPTION_USER_OFFSET] != 0;
  }
  // The declared count, cut to the states whose entries the bytes hold.
  uint32_t stateCount() const;
  zq::vul::WideText name() const { return textAt(0, kNameBytes); }
  zq::vul::WideText stateName(uint32_t state) const {
    return textAt(kFixedBytes + kStateBytes * state, kStateBytes);
  }

 private:
  uint32_t u32At(size_t offset) const;
  zq::vul::WideText textAt(size_t offset, size_t fieldBytes) const;

  std::vector<uint8_t> bytes_;
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000
