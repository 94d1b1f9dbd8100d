#include "zqlyxdrv/tElementDescription.h"

#include <algorithm>

namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000 {

uint32_t tElementDescription::u32At(size_t offset) const {
  if (bytes_.size() < offset + 4) return 0;
  return uint32_t{bytes_[offset]} | uint32_t{bytes_[offset + 1]} << 8 |
         uint32_t{bytes_[offset + 2]} << 16 | uint32_t{bytes_[offset + 3]} << 24;
}

uint32_t tElementDescription::stateCount() const {
  const size_t held = bytes_.size() > kFixedBytes ? (bytes_.size() - kFixedBytes) / kStateBytes : 0;
  return static_cast<uint32_t>(
      std::min<size_t>(u32At(ZQLYXDRV_DESCRIPTION_STATE_COUNT_OFFSET), held));
}

zq::vul::WideText tElementDescription::textAt(size_t offset, size_t fieldBytes) const {
  zq::vul::WideText text;
  const size_t end = std::min(bytes_.size(), offset + fieldBytes);
  // An offset past the end gives empty text, and an odd last byte is dropped.
  for (size_t i = offset; i + 1 < end; i += 2) {
    const auto unit = static_cast<WCHAR>(bytes_[i] | (bytes_[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000
