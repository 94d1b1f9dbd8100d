// The fixed layout of a state file: a header that names the machine it belongs to, then one
// record per element of every chassis device whose states the file keeps, at an offset that
// never changes. A record holds one byte per state, 1 when the state is active and 0 when not, so
// any byte that a write has reached is a whole state: a process killed in a write leaves every
// state either as it was or as it was being made, never a byte that means nothing. A record of at
// most 8 states lies within one aligned 8-byte word of the file, so that a switch is one atomic
// store into a mapping of the file, which no other switch can tear; a larger record begins a word
// and never crosses a page of the file (unless it is larger than one), so that its write is one
// copy into the page cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zqplatform::sim {

struct Device;

constexpr uint64_t kStateHeaderBytes = 64;
constexpr size_t kStateMagicBytes = 8;

// Where records lie: in words, as this build writes them, or packed one after the other, as an
// earlier build wrote them (such a file is read as it is and replaced at the first switch).
enum class RecordPlacement { InWords, Packed };

struct StateRecord {
  uint64_t offset = 0;  // in the file
  uint32_t bytes = 0;   // the element's state count
  uint32_t index = 0;   // among all the file's elements, for its change counter

  // Whether the record lies within one aligned 8-byte word, and where that word begins.
  bool inOneWord() const {
    return bytes > 0 && bytes <= 8 && wordAt() == (offset + bytes - 1) / 8 * 8;
  }
  uint64_t wordAt() const { return offset / 8 * 8; }
};

struct StateLayout {
  RecordPlacement placement = RecordPlacement::InWords;
  // By device and element; devices whose states the file does not keep have no records.
  std::vector<std::vector<StateRecord>> records;
  uint32_t elementCount = 0;
  uint64_t digest = 0;  // of the kept devices' instance IDs, element names and state counts
  uint64_t fileBytes = kStateHeaderBytes;

  // The magic that a state file of this layout begins with, and its whole header.
  const char* magic() const;
  std::string header() const;
  // "" when `bytes` (at least the header) begin a file of this layout, else what is wrong.
  std::string checkHeader(const std::string& bytes) const;
};

// Whether the file keeps this device's states (chassis devices not backed by LEDs).
bool keepsStates(const Device& device);
StateLayout planStateLayout(const std::vector<Device>& devices,
                            RecordPlacement placement = RecordPlacement::InWords);
// The placement of a file's records from its first bytes; none when it is no file of this layout.
std::optional<RecordPlacement> placementOf(const std::string& bytes);

// Takes the states of a record's bytes into `active`; false (and `active` as it was) with
// `problem` naming the first byte that is neither 0 nor 1.
bool decodeRecord(const char* bytes, uint32_t count, std::vector<bool>& active,
                  std::string& problem);
void encodeRecord(const std::vector<bool>& active, char* bytes);

}  // namespace zqplatform::sim
