// Trace output to the Windows debug output.
//
// Every call formats one text of at most 511 characters on its own stack and hands it to the
// debug output in one piece, so lines of concurrent threads never mix.
#pragma once

#include <cstdint>

#include "zq/Namespaces.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

struct tTraceLocation {
  const char* file;
  uint32_t line;
  const char* lineEnd;  // "\n" throughout the system
};

// The level from which traceLineAtLevel passes lines on.
inline constexpr int32_t kTraceReportLevel = 4096;

// Formatted text without prefix or line end.
void zqsdbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "[component|file|line] message" and the line end; component and file right-aligned in 10 and
// 32 characters, the line as exactly 4 digits.
void traceLine(const tTraceLocation& location, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// traceLine when the level is at least kTraceReportLevel.
void traceLineAtLevel(int32_t level, const tTraceLocation& location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

class iTraceDestination {
 public:
  virtual ~iTraceDestination() = default;
  virtual void writeCounted(const char* text, uint32_t length) = 0;
  virtual void write(const char* text) = 0;
  virtual void flush() = 0;
  // Copies the destination's configuration into `buffer` (at most `size` bytes, NUL-terminated);
  // stores its full size with the NUL in `sizeOut`; returns where copying stopped.
  virtual char* configuration(char* buffer, int32_t size, uint32_t* sizeOut) = 0;
  virtual bool isAvailable() = 0;
  virtual void reset() = 0;
  virtual const char* name() = 0;
};

// Prints through zqsdbg_printf.
class tConsoleTraceDestination final : public iTraceDestination {
 public:
  void writeCounted(const char* text, uint32_t length) override;
  void write(const char* text) override;
  void flush() override {}
  char* configuration(char* buffer, int32_t size, uint32_t* sizeOut) override;
  bool isAvailable() override { return true; }
  void reset() override {}
  const char* name() override { return "zqsdbg_printf"; }
};

// The process-wide trace object and its destination.
class tTrace {
 public:
  explicit tTrace(iTraceDestination& destination) : destination_(destination) {}
  iTraceDestination& destination() const { return destination_; }

 private:
  iTraceDestination& destination_;
};

tTrace& processTrace();

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000

// The location of the calling source line.
#define ZQ_TRACE_HERE (::nZQXALT000::tTraceLocation{__FILE__, __LINE__, "\n"})
