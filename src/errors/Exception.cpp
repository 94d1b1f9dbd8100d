// Status exceptions.
#include "Exception.h"

namespace zqerr {

const char* ExceptionBase::elaboration() const noexcept {
  return record_.text != nullptr ? record_.text : "{}";
}

const char* Exception::elaboration() const noexcept { return ExceptionBase::elaboration(); }

const char* Exception::what() const noexcept { return elaboration(); }

}  // namespace zqerr
