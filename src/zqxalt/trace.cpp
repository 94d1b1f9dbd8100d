// Trace lines and the console destination.
#include "zqxalt/trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errors/status.h"
#include "zqwinapi.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {
namespace {

// Formats trace texts in a fixed stack buffer and hands each to OutputDebugStringA in a single
// call. Both traceLine functions pass their arguments to vtraceLine, where a LineBuilder assembles
// prefix, message and line end. The console destination takes another path: its write methods go
// through zqsdbg_printf, which adds no prefix. The only state kept between calls is the pair of
// objects in processTrace.
constexpr size_t kTraceBufferSize = 512;
constexpr size_t kComponentWidth = 10;
constexpr size_t kFileWidth = 32;

// Appends to a fixed buffer while room remains; once it runs out the text stays cut there.
class LineBuilder {
 public:
  void append(const char* text, size_t length) {
    if (full_) return;
    // One byte stays reserved for the NUL, so length_ is at most 511 and this cannot wrap. With
    // length_ at 505, room is 6: a text of 10 is cut to 6 and later appends are ignored.
    const size_t room = kTraceBufferSize - 1 - length_;
    if (length > room) {
      length = room;
      full_ = true;
    }
    std::memcpy(buffer_ + length_, text, length);
    length_ += length;
    buffer_[length_] = '\0';
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void appendSpaces(size_t count) {
    for (size_t i = 0; i < count; ++i) append(" ", 1);
  }
  // The text's last `width` characters, or the text after spaces up to `width`.
  void appendRightAligned(const char* text, size_t width) {
    const size_t length = std::strlen(text);
    if (length < width) {
      appendSpaces(width - length);
      append(text, length);
    } else {
      append(text + length - width, width);
    }
  }
  void formatTail(const char* format, va_list arguments) {
    if (full_) return;
    _vsnprintf_s(buffer_ + length_, kTraceBufferSize - length_, _TRUNCATE, format, arguments);
    // With _TRUNCATE a cut text gives a return value of -1, so the length is measured from the
    // buffer instead.
    length_ = std::strlen(buffer_);
  }
  void cutAt(size_t length) {
    if (length_ > length) {
      length_ = length;
      buffer_[length_] = '\0';
    }
    // Cleared even when nothing was cut, because a message that filled the buffer would otherwise
    // block the line end.
    full_ = false;
  }
  const char* text() const { return buffer_; }

 private:
  char buffer_[kTraceBufferSize] = {};
  size_t length_ = 0;
  bool full_ = false;
};

void vtraceLine(const tTraceLocation& location, const char* format, va_list arguments) {
  LineBuilder line;
  line.append("[");
  line.appendRightAligned(kStatusComponent, kComponentWidth);
  line.append("|");
  line.appendRightAligned(location.file != nullptr ? location.file : "", kFileWidth);
  line.append("|");
  char digits[16];
  // The remainder keeps the number at four digits: 7 gives 0007 and 12345 gives 2345.
  std::snprintf(digits, sizeof digits, "%04u", location.line % 10000);
  line.append(digits);
  line.append("] ");
  line.formatTail(format, arguments);
  const char* lineEnd = location.lineEnd != nullptr ? location.lineEnd : "";
  const size_t lineEndLength = std::strlen(lineEnd);
  // Makes room for the line end however long the message is: for "\n" the text is cut at 510,
  // leaving index 510 for it and 511 for the NUL.
  line.cutAt(kTraceBufferSize - 1 > lineEndLength ? kTraceBufferSize - 1 - lineEndLength : 0);
  line.append(lineEnd, lineEndLength);
  OutputDebugStringA(line.text());
}

}  // namespace

void zqsdbg_printf(const char* format, ...) {
  char buffer[kTraceBufferSize];
  va_list arguments;
  va_start(arguments, format);
  _vsnprintf_s(buffer, sizeof buffer, _TRUNCATE, format, arguments);
  va_end(arguments);
  buffer[sizeof buffer - 1] = '\0';
  OutputDebugStringA(buffer);
}

void traceLine(const tTraceLocation& location, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vtraceLine(location, format, arguments);
  va_end(arguments);
}

void traceLineAtLevel(int32_t level, const tTraceLocation& location, const char* format, ...) {
  if (level < kTraceReportLevel) return;
  va_list arguments;
  va_start(arguments, format);
  vtraceLine(location, format, arguments);
  va_end(arguments);
}

void tConsoleTraceDestination::writeCounted(const char* text, uint32_t length) {
  char format[32];
  // A length of 5 gives "%.5s"; the precision bounds the read, so the text needs no NUL within
  // those bytes.
  std::snprintf(format, sizeof format, "%%.%us", length);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  zqsdbg_printf(format, text);
#pragma GCC diagnostic pop
}

void tConsoleTraceDestination::write(const char* text) { zqsdbg_printf("%s", text); }

char* tConsoleTraceDestination::configuration(char* buffer, int32_t size, uint32_t* sizeOut) {
  static constexpr char kConfiguration[] = " --destination xalt";
  const size_t copied =
      size > 0 ? std::min<size_t>(static_cast<size_t>(size), sizeof kConfiguration) : 0;
  std::memcpy(buffer, kConfiguration, copied);
  if (size > 0) buffer[size - 1] = '\0';
  if (sizeOut != nullptr) *sizeOut = sizeof kConfiguration;
  return buffer + copied;
}

tTrace& processTrace() {
  // Declared before the trace, which keeps a reference to it, so it is also destroyed after the
  // trace.
  static tConsoleTraceDestination console;
  static tTrace trace(console);
  return trace;
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
