// Editing of elaboration documents.
#include "JsonEdit.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "JsonValidate.h"

namespace zqerr::json {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isOpening(char c) { return c == '{' || c == '['; }
bool isClosing(char c) { return c == '}' || c == ']'; }

// The two-character escape of a byte, or 0 when it has none.
char shortEscape(unsigned char c) {
  switch (c) {
    case 8:
      return 'b';
    case 9:
      return 't';
    case 10:
      return 'n';
    case 12:
      return 'f';
    case 13:
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// DEL is escaped like the bytes below 32 because validateString refuses it raw; bytes from 128 up
// pass unchanged.
bool needsUnicodeEscape(unsigned char c) { return c < 32 || c == 127; }

// Writes exactly escapedLength(text) bytes and no NUL, so that much room must be open at `out`;
// the text a"b takes four bytes.
char* writeEscaped(char* out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (char e = shortEscape(c)) {
      *out++ = '\\';
      *out++ = e;
    } else if (needsUnicodeEscape(c)) {
      char escape[7];
      // snprintf also writes a NUL, which would overwrite the next byte of the document, so the
      // escape is built aside and only its six characters are copied.
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      std::memcpy(out, escape, 6);
      out += 6;
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  return out;
}

char* writeQuoted(char* out, const char* text) {
  *out++ = '"';
  out = writeEscaped(out, text);
  *out++ = '"';
  return out;
}

// Inserts an optional key and a value, quoted and escaped when `quoteValue`, else as it is.
char* insertMember(char* position, const char* key, const char* value, bool quoteValue) {
  // The 3 covers two quotes and the colon: the key line with the value 12 needs 7 + 2 = 9 bytes.
  const uint64_t keyBytes = key != nullptr ? escapedLength(key) + 3 : 0;  // "key":
  const uint64_t valueBytes = quoteValue ? escapedLength(value) + 2 : std::strlen(value);
  // makeRoom moves nothing when it fails, so the same insertion can be repeated after the buffer
  // has grown.
  char* out = makeRoom(position, keyBytes + valueBytes);
  if (out == nullptr) return nullptr;
  if (key != nullptr) {
    out = writeQuoted(out, key);
    *out++ = ':';
  }
  if (quoteValue) return writeQuoted(out, value);
  std::memcpy(out, value, valueBytes);
  return out + valueBytes;
}

}  // namespace

uint64_t escapedLength(const char* text) {
  uint64_t length = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    length += shortEscape(c) != 0 ? 2 : needsUnicodeEscape(c) ? 6 : 1;
  }
  return length;
}

// With {"a":1} and five bytes wanted at the closing bracket, six are opened: the comma takes the
// bracket's old place and the returned position follows it.
char* makeRoom(char* position, uint64_t byteCount) {
  const bool afterOpening = isOpening(*position);
  char* insertion = afterOpening ? position + 1 : position;

  bool empty = false;
  if (*position == '\0') {
    empty = true;  // at the end of the text no separator is needed
  } else if (isClosing(*position)) {
    // Stepping back over whitespace reaches the opening bracket when the container is empty, and
    // then no comma is due. An opening position looks ahead in the same way.
    const char* back = position - 1;
    while (isWhitespace(*back)) --back;
    empty = isOpening(*back);
  } else if (afterOpening) {
    const char* ahead = position + 1;
    while (isWhitespace(*ahead)) ++ahead;
    empty = isClosing(*ahead);
  }
  const uint64_t needed = byteCount + (empty ? 0 : 1);

  const size_t tailLength = std::strlen(insertion);
  char* textEnd = insertion + tailLength;
  // The text's own NUL is not counted, so the moved text still has room for one. The count stops
  // at the first nonzero byte, at the latest the sentinel.
  uint64_t free = 0;
  while (free < needed && textEnd[1 + free] == '\0') ++free;
  if (free < needed) return nullptr;

  std::memmove(insertion + needed, insertion, tailLength);
  insertion[needed + tailLength] = '\0';
  if (empty) return insertion;
  // Behind an opening bracket the new member comes first, so its comma goes after it, before the
  // old first member.
  if (afterOpening) {
    insertion[needed - 1] = ',';
    return insertion;
  }
  insertion[0] = ',';
  return insertion + 1;
}

char* appendStringMember(char* position, const char* key, const char* value) {
  return insertMember(position, key, value, true);
}

char* appendIntMember(char* position, const char* key, int32_t value) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%i", value);
  return insertMember(position, key, digits, false);
}

char* appendUnsignedMember(char* position, const char* key, uint32_t value) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%u", value);
  return insertMember(position, key, digits, false);
}

char* growDocument(char* position, void* context) {
  auto* record = static_cast<ErrorRecord*>(context);
  const uint32_t capacity = record->capacity;
  if (static_cast<uint32_t>(2 * capacity - 4) > kMaxTextLength) return nullptr;
  const ptrdiff_t offset = position - record->text;
  const uint32_t wanted = 2 * capacity - 2;
  if (capacity < wanted && (!record->reallocate(record, wanted) || record->capacity <= capacity))
    return nullptr;
  if (findRootClose(record->text) == nullptr) return nullptr;
  return record->text + offset;
}

JsonCursor JsonCursor::atRootOf(ErrorRecord& record) {
  JsonCursor cursor;
  // Without a text, or with one that does not validate, the position stays null and the appends do
  // nothing.
  if (record.text != nullptr) cursor.position = findRootClose(record.text);
  cursor.grow = growDocument;
  cursor.context = &record;
  return cursor;
}

// Inserts at the cursor, growing the buffer and retrying until it fits or cannot grow.
template <class Insert>
void appendAtCursor(JsonCursor& cursor, Insert insert) {
  while (cursor.position != nullptr) {
    if (char* after = insert(cursor.position)) {
      cursor.position = after;
      return;
    }
    cursor.position =
        cursor.grow != nullptr ? cursor.grow(cursor.position, cursor.context) : nullptr;
  }
}

void JsonCursor::appendString(const char* key, const char* value) {
  appendAtCursor(*this, [&](char* at) { return appendStringMember(at, key, value); });
}

void JsonCursor::appendInt(const char* key, int32_t value) {
  appendAtCursor(*this, [&](char* at) { return appendIntMember(at, key, value); });
}

void appendElaboration(ErrorRecord& record, const char* file, int32_t line, const char* component) {
  JsonCursor cursor = JsonCursor::atRootOf(record);
  cursor.appendString("file", file);
  cursor.appendInt("line", line);
  if (component != nullptr) cursor.appendString("component", component);
}

}  // namespace zqerr::json
