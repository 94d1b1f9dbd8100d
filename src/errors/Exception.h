// Status exceptions: a status error turned into a C++ exception with its elaboration.
#pragma once

#include <exception>

#include "ErrorRecord.h"

namespace zqerr {

class ExceptionBase {
 public:
  virtual ~ExceptionBase() = default;
  // The elaboration document; "{}" when it has none.
  virtual const char* elaboration() const noexcept;

  int32_t code() const noexcept { return record_.code; }
  ErrorRecord& record() noexcept { return record_; }
  const ErrorRecord& record() const noexcept { return record_; }

 private:
  ErrorRecord record_;
};

class Exception : public virtual ExceptionBase, public virtual std::exception {
 public:
  ~Exception() override = default;
  const char* elaboration() const noexcept override;
  const char* what() const noexcept override;
};

}  // namespace zqerr
