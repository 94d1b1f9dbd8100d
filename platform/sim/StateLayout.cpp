/*
 * Plans where each element's states lie in a state file, builds and checks the header that ties
 * the file to one machine, and turns records into flags and back. planStateLayout comes first: it
 * places the records and works out the digest, element count and file size that header writes and
 * checkHeader compares. placementOf reads the magic of an existing file, which tells a caller the
 * placement to plan with. No file is opened here; bytes come in and go out through the arguments.
 */
#include "StateLayout.h"

#include <algorithm>
#include <cstring>

#include "Machine.h"

namespace zqplatform::sim {
namespace {

constexpr uint64_t kPageBytes = 4096;
constexpr uint64_t kWordBytes = 8;

constexpr char kInWordsMagic[kStateMagicBytes + 1] = "ZQSTATE2";
constexpr char kPackedMagic[kStateMagicBytes + 1] = "ZQSTATE1";

// An offset already on a boundary stays: with unit 8, 64 gives 64 and 65 gives 72.
uint64_t roundedUp(uint64_t offset, uint64_t unit) { return (offset + unit - 1) / unit * unit; }

// Compares the units of the first and last byte, so ending right at a boundary is no crossing: at
// offset 70, 2 bytes end at 71 and fit, 3 bytes end at 72 and cross.
bool crosses(uint64_t offset, uint32_t bytes, uint64_t unit) {
  return bytes > 0 && offset / unit != (offset + bytes - 1) / unit;
}

// Where the next record of `bytes` states begins, after `end`.
uint64_t placeRecord(uint64_t end, uint32_t bytes, RecordPlacement placement) {
  if (placement == RecordPlacement::InWords) {
    // A longer record starts a word and goes on to the page check; one of up to 8 bytes moves only
    // when it would straddle two words.
    if (bytes > kWordBytes)
      end = roundedUp(end, kWordBytes);
    else if (crosses(end, bytes, kWordBytes))
      return roundedUp(end, kWordBytes);
  }
  // Holds for both placements. 16 bytes at 4088 would end at 4103, so they move to 4096, which is
  // a word boundary too.
  if (bytes <= kPageBytes && crosses(end, bytes, kPageBytes)) return roundedUp(end, kPageBytes);
  return end;
}

void putU32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
void putU64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

struct Digest {
  uint64_t value = 14695981039346656037ull;  // FNV-1a
  void add(const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
      value = (value ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  }
  // The terminating NUL is hashed as well, so that "ab", "c" and "a", "bc" give different digests.
  void add(const std::string& text) { add(text.c_str(), text.size() + 1); }
  void add(uint32_t number) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
        static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
    add(bytes, 4);
  }
};

}  // namespace

bool keepsStates(const Device& device) { return device.hasChassis && !device.leds; }

StateLayout planStateLayout(const std::vector<Device>& devices, RecordPlacement placement) {
  StateLayout layout;
  layout.placement = placement;
  Digest digest;
  // Skipped devices keep an empty entry, so records stays indexed by the machine's device number.
  layout.records.resize(devices.size());
  for (size_t d = 0; d < devices.size(); ++d) {
    if (!keepsStates(devices[d])) continue;
    digest.add(devices[d].instanceId);
    // With the count hashed, moving an element from one device to the next changes the digest.
    digest.add(static_cast<uint32_t>(devices[d].elements.size()));
    for (const Element& element : devices[d].elements) {
      digest.add(element.name);
      digest.add(element.stateCount);
      const uint64_t offset = placeRecord(layout.fileBytes, element.stateCount, placement);
      layout.records[d].push_back({offset, element.stateCount, layout.elementCount});
      layout.fileBytes = offset + element.stateCount;
      ++layout.elementCount;
    }
  }
  layout.digest = digest.value;
  return layout;
}

const char* StateLayout::magic() const {
  return placement == RecordPlacement::InWords ? kInWordsMagic : kPackedMagic;
}

std::optional<RecordPlacement> placementOf(const std::string& bytes) {
  // A file that ends within the magic is taken as this build's, and found not whole.
  const size_t compared = std::min(bytes.size(), kStateMagicBytes);
  if (bytes.empty()) return std::nullopt;
  // The two magics differ only in their last character, so a file cut to 1 to 7 matching bytes
  // ends here.
  if (bytes.compare(0, compared, kInWordsMagic, compared) == 0) return RecordPlacement::InWords;
  if (bytes.compare(0, compared, kPackedMagic, compared) == 0) return RecordPlacement::Packed;
  return std::nullopt;
}

std::string StateLayout::header() const {
  // Bytes 32 to 63 stay zero, and checkHeader insists on that.
  std::string bytes(kStateHeaderBytes, '\0');
  std::memcpy(bytes.data(), magic(), kStateMagicBytes);
  putU32(bytes, 8, static_cast<uint32_t>(kStateHeaderBytes));
  putU32(bytes, 12, elementCount);
  putU64(bytes, 16, digest);
  putU64(bytes, 24, fileBytes);
  return bytes;
}

std::string StateLayout::checkHeader(const std::string& bytes) const {
  const std::string expected = header();
  // The size test must come first, since compare throws when its start lies beyond the string.
  // Bytes 12 to 31 are left for the next test, because they differ in a sound file of another
  // machine.
  if (bytes.size() < kStateHeaderBytes || bytes.compare(0, 12, expected, 0, 12) != 0 ||
      bytes.compare(32, 32, expected, 32, 32) != 0)
    return "the state file's header is damaged";
  if (bytes.compare(12, 20, expected, 12, 20) != 0)
    return "it describes another machine: its elements, their names or their numbers of states "
           "differ from this machine's";
  return "";
}

bool decodeRecord(const char* bytes, uint32_t count, std::vector<bool>& active,
                  std::string& problem) {
  // All bytes are checked before active is touched, which keeps it unchanged on failure.
  for (uint32_t s = 0; s < count; ++s)
    if (bytes[s] != 0 && bytes[s] != 1) {
      problem = "has " + std::to_string(static_cast<unsigned char>(bytes[s])) + " for state " +
                std::to_string(s) + ", which is neither 0 nor 1";
      return false;
    }
  active.resize(count);
  for (uint32_t s = 0; s < count; ++s) active[s] = bytes[s] == 1;
  return true;
}

// The caller provides room for active.size() bytes.
void encodeRecord(const std::vector<bool>& active, char* bytes) {
  for (size_t s = 0; s < active.size(); ++s) bytes[s] = active[s] ? 1 : 0;
}

}  // namespace zqplatform::sim
