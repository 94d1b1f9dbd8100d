// Validators that find the end of a JSON value in place, without building a tree.
//
// Each takes the position of a value and an optional info record, and returns the position just
// after the value, or null when the text is not such a value.
#pragma once

#include <cstdint>

namespace zqerr::json {

enum class ValueKind : uint32_t {
  String = 0,
  Number = 1,
  Object = 2,
  Array = 3,
  Boolean = 4,
  Null = 5,
  Error = 6
};

enum ErrorCode : uint64_t {
  kErrorString = 1,         // no opening quote, or NUL, control character or DEL before the close
  kErrorObject = 2,         // no "{", or the text ends where a member, "," or "}" is expected
  kErrorArray = 3,          // no "[", or the text ends where an element, "," or "]" is expected
  kErrorColon = 4,          // a member name not followed by ":"
  kErrorSeparator = 5,      // a value followed by something other than "," or the closing bracket
  kErrorEscape = 6,         // an invalid escape sequence in a string
  kErrorTrailingComma = 7,  // a "," followed directly by the closing bracket
};

struct ValueInfo {
  ValueKind kind = ValueKind::Error;
  // String: first character after the quote; number, object, array: start of the value;
  // error: where the error was found.
  const char* position = nullptr;
  // String: length without quotes; number: its length; array: element count; object: member
  // count; error: the error code.
  uint64_t size = 0;
  bool floating = false;  // a number with a fraction or an exponent
  bool boolean = false;   // the value of a boolean
};

const char* validateString(const char* position, ValueInfo* info = nullptr);
const char* validateNumber(const char* position, ValueInfo* info = nullptr);
const char* validateBoolean(const char* position, ValueInfo* info = nullptr);
const char* validateNull(const char* position, ValueInfo* info = nullptr);
const char* validateObject(const char* position, ValueInfo* info = nullptr);
const char* validateArray(const char* position, ValueInfo* info = nullptr);
// Tries string, number, object, array, boolean and null in this order; when all fail, reports the
// error found furthest into the text (the first one of equal position).
const char* parseValue(const char* position, ValueInfo* info = nullptr);

// The closing bracket of the document's root object or array, or null when the root is neither
// or does not validate.
char* findRootClose(char* text);

}  // namespace zqerr::json
