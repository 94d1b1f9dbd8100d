// Insertion of members into an elaboration document in place, and the cursor that grows the
// buffer and retries when an insertion does not fit.
#pragma once

#include <cstdint>

#include "ErrorRecord.h"

namespace zqerr::json {

// Opens `byteCount` bytes at `position` (after it when it is an opening bracket), with a ","
// where the container needs one; returns where to write, or null when the buffer lacks the room.
char* makeRoom(char* position, uint64_t byteCount);

// Length of a text once escaped: 2 bytes for \b \t \n \f \r \" \\, 6 for other control bytes and
// DEL (\u00XX), 1 otherwise.
uint64_t escapedLength(const char* text);

// Insert "key":"value" (or only "value" without a key); return the position after the inserted
// text, or null when it does not fit.
char* appendStringMember(char* position, const char* key, const char* value);
char* appendIntMember(char* position, const char* key, int32_t value);
char* appendUnsignedMember(char* position, const char* key, uint32_t value);

// Doubles the record's buffer and returns `position` moved into the new buffer; null when the
// buffer cannot grow or the document does not validate.
char* growDocument(char* position, void* record);

struct JsonCursor {
  char* position = nullptr;  // null: the cursor is spent and appends do nothing
  char* (*grow)(char* position, void* context) = nullptr;
  void* context = nullptr;

  // A cursor at the root's closing bracket of the record's document, growing it on demand.
  static JsonCursor atRootOf(ErrorRecord& record);

  void appendString(const char* key, const char* value);
  void appendInt(const char* key, int32_t value);
};

// Appends "file", "line" and, when a component is given, "component" to the record's document.
void appendElaboration(ErrorRecord& record, const char* file, int32_t line, const char* component);

}  // namespace zqerr::json
