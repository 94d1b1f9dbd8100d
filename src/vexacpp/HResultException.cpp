// HRESULT exceptions and their elaboration.
#include "vexacpp/HResultException.h"

#include "errors/JsonEdit.h"
#include "errors/status.h"

namespace vexacpp {

HResultException::HResultException(HRESULT code, const char* file, int line) noexcept {
  record_.code = code;
  if (record_.reallocate(&record_, 4))
    zqerr::json::appendElaboration(record_, file, line, nZQXALT000::kStatusComponent);
}

const char* HResultException::what() const noexcept {
  // Without a document the text is null, so an empty JSON object stands in: callers get a string
  // they can parse, never a null pointer.
  return record_.text != nullptr ? record_.text : "{}";
}

}  // namespace vexacpp
