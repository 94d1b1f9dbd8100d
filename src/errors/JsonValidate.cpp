// JSON validators.
#include "JsonValidate.h"

#include <cstring>
#include <initializer_list>

namespace zqerr::json {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

const char* skipWhitespace(const char* p) {
  while (isWhitespace(*p)) ++p;
  return p;
}

// Returns null so that a validator can record its error and leave in one expression.
const char* fail(ValueInfo* info, const char* where, uint64_t code) {
  if (info != nullptr) *info = ValueInfo{ValueKind::Error, where, code, false, false};
  return nullptr;
}

const char* succeed(ValueInfo* info, ValueKind kind, const char* where, uint64_t size,
                    const char* end) {
  if (info != nullptr) *info = ValueInfo{kind, where, size, false, false};
  return end;
}

// Shared walk of objects and arrays: members (name, ":", value) or elements, separated by ",".
const char* validateContainer(const char* position, ValueInfo* info, bool isObject) {
  const char open = isObject ? '{' : '[';
  const char close = isObject ? '}' : ']';
  const uint64_t endedEarly = isObject ? kErrorObject : kErrorArray;
  if (*position != open) return fail(info, position, endedEarly);
  const char* p = skipWhitespace(position + 1);
  uint64_t count = 0;
  if (*p == close)
    return succeed(info, isObject ? ValueKind::Object : ValueKind::Array, position, 0, p + 1);
  for (;;) {
    if (*p == '\0') return fail(info, p, endedEarly);
    if (isObject) {
      p = validateString(p, info);
      if (p == nullptr) return nullptr;
      p = skipWhitespace(p);
      if (*p != ':') return fail(info, p, kErrorColon);
      p = skipWhitespace(p + 1);
    }
    p = parseValue(p, info);
    if (p == nullptr) return nullptr;
    ++count;
    p = skipWhitespace(p);
    if (*p == ',') {
      p = skipWhitespace(p + 1);
      if (*p == close) return fail(info, p, kErrorTrailingComma);
      continue;
    }
    if (*p == close)
      return succeed(info, isObject ? ValueKind::Object : ValueKind::Array, position, count, p + 1);
    return fail(info, p, *p == '\0' ? endedEarly : kErrorSeparator);
  }
}

// Matches a prefix only, so nullx passes as null and ends at the x; a surrounding container then
// reports the x as a separator error. strncmp stops at a NUL, so short text is not read past its
// end.
const char* validateWord(const char* position, const char* word) {
  size_t length = std::strlen(word);
  return std::strncmp(position, word, length) == 0 ? position + length : nullptr;
}

}  // namespace

const char* validateString(const char* position, ValueInfo* info) {
  if (*position != '"') return fail(info, position, kErrorString);
  const char* start = position + 1;
  const char* p = start;
  for (;;) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == 0 || c == 127 || c < 32) return fail(info, p, kErrorString);
    if (c != '\\') {
      ++p;
      continue;
    }
    const char escaped = p[1];
    if (escaped != '\0' && std::strchr("\"/\\bfnrt", escaped) != nullptr) {
      p += 2;
    } else if (escaped == 'u' && isHexDigit(p[2]) && isHexDigit(p[3]) && isHexDigit(p[4]) &&
               isHexDigit(p[5])) {
      p += 6;
    } else {
      return fail(info, p, kErrorEscape);
    }
  }
  return succeed(info, ValueKind::String, start, static_cast<uint64_t>(p - start), p + 1);
}

const char* validateNumber(const char* position, ValueInfo* info) {
  const char* p = position;
  // Failures here leave `info` untouched, unlike those of strings and containers; parseValue
  // recognises them by the null position.
  if (*p != '-' && !isDigit(*p)) return nullptr;
  ++p;
  while (isDigit(*p)) ++p;
  bool floating = false;
  if (*p == '.') {
    floating = true;
    ++p;
    while (isDigit(*p)) ++p;
  }
  if (*p == 'e' || *p == 'E') {
    floating = true;
    ++p;
    // An exponent needs a sign or digit, so 1e is refused, while -1.5e+3 passes as a floating
    // number of size 7.
    if (*p != '+' && *p != '-' && !isDigit(*p)) return nullptr;
    ++p;
    while (isDigit(*p)) ++p;
  }
  succeed(info, ValueKind::Number, position, static_cast<uint64_t>(p - position), p);
  if (info != nullptr) info->floating = floating;
  return p;
}

const char* validateBoolean(const char* position, ValueInfo* info) {
  for (bool value : {true, false}) {
    if (const char* end = validateWord(position, value ? "true" : "false")) {
      succeed(info, ValueKind::Boolean, position, 0, end);
      if (info != nullptr) info->boolean = value;
      return end;
    }
  }
  return nullptr;
}

const char* validateNull(const char* position, ValueInfo* info) {
  const char* end = validateWord(position, "null");
  return end != nullptr ? succeed(info, ValueKind::Null, position, 0, end) : nullptr;
}

const char* validateObject(const char* position, ValueInfo* info) {
  return validateContainer(position, info, true);
}

const char* validateArray(const char* position, ValueInfo* info) {
  return validateContainer(position, info, false);
}

const char* parseValue(const char* position, ValueInfo* info) {
  using Validator = const char* (*)(const char*, ValueInfo*);
  static constexpr Validator kValidators[] = {validateString, validateNumber,  validateObject,
                                              validateArray,  validateBoolean, validateNull};
  ValueInfo furthest;
  bool haveError = false;
  for (Validator validate : kValidators) {
    ValueInfo attempt;
    if (const char* end = validate(position, &attempt)) {
      if (info != nullptr) *info = attempt;
      return end;
    }
    if (attempt.kind == ValueKind::Error && attempt.position != nullptr &&
        (!haveError || attempt.position > furthest.position)) {
      furthest = attempt;
      haveError = true;
    }
  }
  if (info != nullptr)
    *info = haveError ? furthest : ValueInfo{ValueKind::Error, position, 0, false, false};
  return nullptr;
}

char* findRootClose(char* text) {
  const char* end = nullptr;
  if (*text == '{')
    end = validateObject(text);
  else if (*text == '[')
    end = validateArray(text);
  // The validators return a const pointer just past the value; the offset turns it back into a
  // writable one. For {} the end is 2 and the result is offset 1. Text after the root is not
  // examined.
  return end != nullptr ? text + (end - text) - 1 : nullptr;
}

}  // namespace zqerr::json
