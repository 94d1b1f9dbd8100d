// The error of an exception: a code and the JSON elaboration document that it owns.
//
// The document lives in a buffer of `capacity` bytes laid out as: the text, its NUL, zero padding
// (the free room for insertions) and, in the last byte, the sentinel 'J'.
#pragma once

#include <cstdint>

namespace zqerr {

struct ErrorRecord;

// (record, new capacity) -> success; a new capacity of 0 frees the buffer.
using ReallocateFunction = bool (*)(ErrorRecord* record, uint32_t newCapacity);

// Frees for 0; keeps the buffer when it is large enough; refuses above 0x7FFFFFFF; otherwise moves
// the text (or "{}") into a buffer of the larger of 512 and the next power of two.
bool defaultReallocate(ErrorRecord* record, uint32_t newCapacity) noexcept;

constexpr char kBufferSentinel = 'J';
constexpr uint32_t kMaxTextLength = 0x7FFFFFFD;

struct ErrorRecord {
  int32_t code = 0;
  uint32_t capacity = 0;
  ReallocateFunction reallocate = defaultReallocate;
  char* text = nullptr;

  ErrorRecord() noexcept = default;
  // A copy has its own copy of the document, or none when that cannot be allocated.
  ErrorRecord(const ErrorRecord& other) noexcept;
  ErrorRecord(ErrorRecord&& other) noexcept;
  ErrorRecord& operator=(const ErrorRecord&) = delete;
  ErrorRecord& operator=(ErrorRecord&&) = delete;
  ~ErrorRecord() { release(); }

  // Code 0, buffer freed.
  void release() noexcept;

  // Stores a code under the merge rule; a change resets an existing document to "{}".
  bool mergeCode(int32_t newCode) noexcept;

  // Replaces the document with `newText` ("{}" when null); returns the position of its last
  // character, or null when the text is too long or the buffer cannot grow.
  char* setText(const char* newText = nullptr) noexcept;
};

// The merge rule of status codes: a new code replaces a stored 0, and an error replaces a warning.
constexpr bool codeReplaces(int32_t stored, int32_t incoming) noexcept {
  return (stored == 0 && incoming != 0) || (stored > 0 && incoming < 0);
}

// Lays `text` (the text already in the buffer when null) into a buffer of `capacity` bytes, which
// must exceed its length + 1; returns the position of its last character.
char* layTextIntoBuffer(char* buffer, uint32_t capacity, const char* text) noexcept;

}  // namespace zqerr
