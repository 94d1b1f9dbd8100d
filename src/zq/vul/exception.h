// Exceptions of the shared utilities (text, numbers, time), each with a fixed code and the
// source place where it was raised.
#pragma once

#include <cstdint>
#include <exception>

namespace zq::vul::exception {

// The common base of the classes below: they inherit its constructor and replace only the text and
// the code. A handler for this type catches them all, which is how the calendar conversions turn a
// refusal into their empty result.
class Exception : public std::exception {
 public:
  // Keeps the pointer without copying the text, so the file name must outlive the exception; the
  // literal from __FILE__ does.
  Exception(const char* file, uint32_t line) noexcept : line_(line), file_(file) {}
  const char* what() const noexcept override { return "unspecified exception"; }
  virtual uint32_t code() const noexcept { return 0xFFFFFFFFu; }

  uint32_t line() const noexcept { return line_; }
  const char* file() const noexcept { return file_; }

 private:
  uint32_t line_;
  const char* file_;  // a static text
};

class InvalidArgument : public Exception {
 public:
  using Exception::Exception;
  const char* what() const noexcept override { return "Invalid argument(s)"; }
  uint32_t code() const noexcept override { return 0x8ABC700Fu; }
};

class OutOfRange : public Exception {
 public:
  using Exception::Exception;
  const char* what() const noexcept override { return "Out of range"; }
  uint32_t code() const noexcept override { return 0x8ABC7007u; }
};

class BufferOverflow : public Exception {
 public:
  using Exception::Exception;
  const char* what() const noexcept override { return "Buffer overflowed"; }
  uint32_t code() const noexcept override { return 0x8ABC7017u; }
};

class InvalidSequence : public Exception {
 public:
  using Exception::Exception;
  const char* what() const noexcept override { return "Invalid UTF8 encoding sequence"; }
  uint32_t code() const noexcept override { return 0x8ABC7030u; }
};

}  // namespace zq::vul::exception

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of the throw. Pass
// the bare class name: the macro adds the full namespace, which makes it usable from any scope.
#define ZQ_VUL_THROW(ExceptionClass) throw ::zq::vul::exception::ExceptionClass(__FILE__, __LINE__)
