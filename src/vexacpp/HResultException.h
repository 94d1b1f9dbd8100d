// Framework exceptions that carry an HRESULT and an elaboration naming where they were raised.
#pragma once

#include <exception>

#include "errors/ErrorRecord.h"
#include "zqwinapi.h"

namespace vexacpp {

class HResultException : public virtual std::exception {
 public:
  // Builds the elaboration {"file":…,"line":…,"component":"zqlyxVexaExpert"}; a document that
  // cannot be allocated leaves the exception without one, never without its code.
  HResultException(HRESULT code, const char* file, int line) noexcept;
  ~HResultException() override = default;

  const char* what() const noexcept override;
  HRESULT code() const noexcept { return record_.code; }
  const zqerr::ErrorRecord& record() const noexcept { return record_; }

 private:
  zqerr::ErrorRecord record_;
};

template <HRESULT Code>
class FixedHResultException : public HResultException {
 public:
  FixedHResultException(const char* file, int line) noexcept : HResultException(Code, file, line) {}
};

class FailException : public FixedHResultException<E_FAIL> {
  using FixedHResultException::FixedHResultException;
};
class OutOfMemoryException : public FixedHResultException<E_OUTOFMEMORY> {
  using FixedHResultException::FixedHResultException;
};
class NotImplException : public FixedHResultException<E_NOTIMPL> {
  using FixedHResultException::FixedHResultException;
};
class UnexpectedException : public FixedHResultException<E_UNEXPECTED> {
  using FixedHResultException::FixedHResultException;
};
class ItemNotExistException : public FixedHResultException<static_cast<HRESULT>(0x80040375u)> {
  using FixedHResultException::FixedHResultException;
};

// A failed HRESULT thrown bare, as a `long`, where a call has no exception of its own for it.
[[noreturn]] inline void throwBareHResult(HRESULT hr) { throw static_cast<long>(hr); }

}  // namespace vexacpp

// Raise an exception of the family at the calling source line.
#define VEXACPP_THROW(ExceptionClass) throw ::vexacpp::ExceptionClass(__FILE__, __LINE__)
#define VEXACPP_THROW_HRESULT(hr) throw ::vexacpp::HResultException((hr), __FILE__, __LINE__)
