// Buffer management of the elaboration document.
#include "ErrorRecord.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace zqerr {
namespace {
// Manages the heap buffer that holds an error's text, starting from an empty JSON object when
// there is none. Text changes go through setText, which asks the record's reallocate callback for
// room and then has layTextIntoBuffer write the text, zero fill and a sentinel in the last byte.
constexpr uint32_t kMinimumCapacity = 512;
constexpr char kEmptyDocument[] = "{}";
}  // namespace

char* layTextIntoBuffer(char* buffer, uint32_t capacity, const char* text) noexcept {
  const char* source = text != nullptr ? text : buffer;
  size_t length = std::strlen(source);
  // Needs room for the text, its NUL and the sentinel: 10 characters take at least 12 bytes.
  if (capacity <= length + 1) return nullptr;
  // The NUL and the rest of the room are cleared next.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  if (source != buffer) std::memmove(buffer, source, length);
  std::memset(buffer + length, 0, capacity - length - 1);
  buffer[capacity - 1] = kBufferSentinel;
  // The last character; for an empty text the position before the buffer's NUL is the buffer itself.
  return length == 0 ? buffer : buffer + length - 1;
}

bool defaultReallocate(ErrorRecord* record, uint32_t newCapacity) noexcept {
  if (newCapacity == 0) {
    std::free(record->text);
    record->text = nullptr;
    record->capacity = 0;
    return true;
  }
  if (newCapacity <= record->capacity) return true;
  if (newCapacity > 0x7FFFFFFFu) return false;
  // Rounds up to a power of two, at least 512: a request for 600 gives 1024. The limit above keeps
  // the result within 32 bits.
  uint32_t size = std::max(kMinimumCapacity, std::bit_ceil(newCapacity));
  const char* old = record->text != nullptr ? record->text : kEmptyDocument;
  if (std::strlen(old) + 1 >= size) return false;
  char* buffer = static_cast<char*>(std::malloc(size));
  if (buffer == nullptr) return false;
  layTextIntoBuffer(buffer, size, old);
  // Freed only after its text is copied, so a failed allocation leaves the record as it was.
  std::free(record->text);
  record->text = buffer;
  record->capacity = size;
  return true;
}

ErrorRecord::ErrorRecord(const ErrorRecord& other) noexcept
    : code(other.code), reallocate(other.reallocate) {
  if (other.text != nullptr) setText(other.text);
}

ErrorRecord::ErrorRecord(ErrorRecord&& other) noexcept
    : code(other.code), capacity(other.capacity), reallocate(other.reallocate), text(other.text) {
  // Ownership has moved; clearing the source keeps it from freeing the same buffer.
  other.text = nullptr;
  other.capacity = 0;
}

void ErrorRecord::release() noexcept {
  code = 0;
  reallocate(this, 0);
}

bool ErrorRecord::mergeCode(int32_t newCode) noexcept {
  if (!codeReplaces(code, newCode)) return false;
  code = newCode;
  if (text != nullptr) setText();
  return true;
}

char* ErrorRecord::setText(const char* newText) noexcept {
  const char* source = newText != nullptr ? newText : kEmptyDocument;
  size_t length = std::strlen(source);
  if (length > kMaxTextLength) return nullptr;
  // Decided before reallocate, which may free the buffer that source points into;
  // defaultReallocate carries the text over, so it is then only padded again.
  const bool alreadyInBuffer = text != nullptr && source == text;
  if (!reallocate(this, static_cast<uint32_t>(length + 2))) return nullptr;
  return layTextIntoBuffer(text, capacity, alreadyInBuffer ? nullptr : source);
}

}  // namespace zqerr
