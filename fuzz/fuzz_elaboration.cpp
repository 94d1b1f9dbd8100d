// The elaboration document: the validators on arbitrary text, and member insertion, whose result
// must stay a valid document holding the members in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors/ErrorRecord.h"
#include "errors/JsonEdit.h"
#include "errors/JsonValidate.h"

using namespace zqerr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  json::ValueInfo info;
  const char* end = json::parseValue(text.c_str(), &info);
  if (end != nullptr && (end < text.c_str() || end > text.c_str() + text.size())) std::abort();

  // Split the input into a key and a value, and append them to a fresh document and, when the
  // input itself is an object or array, to that document too.
  const size_t split = size / 2;
  const std::string key = std::string(text.substr(0, split).c_str());
  const std::string value = std::string(text.substr(split).c_str());
  ErrorRecord record;
  if (!record.reallocate(&record, 4)) return 0;
  json::appendElaboration(record, value.c_str(), static_cast<int32_t>(size),
                          key.empty() ? nullptr : key.c_str());
  json::JsonCursor cursor = json::JsonCursor::atRootOf(record);
  cursor.appendString(key.c_str(), value.c_str());
  if (json::validateObject(record.text) == nullptr) std::abort();
  if (record.text[record.capacity - 1] != kBufferSentinel) std::abort();

  ErrorRecord parsed;
  if (end != nullptr && (text[0] == '{' || text[0] == '[') && std::strlen(text.c_str()) == size &&
      parsed.setText(text.c_str()) != nullptr) {
    json::JsonCursor onInput = json::JsonCursor::atRootOf(parsed);
    onInput.appendString(text[0] == '{' ? "k" : nullptr, value.c_str());
    if (onInput.position != nullptr && json::parseValue(parsed.text) == nullptr) std::abort();
  }
  return 0;
}
