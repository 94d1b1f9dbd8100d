// Reading and writing one sysfs attribute as a driver's request does: opened, read or written
// whole, and closed again, with the failure a driver would complete the request with.
#pragma once

#include <optional>
#include <string>

#include "Machine.h"

namespace zqplatform::sim {

// The udev rule that gives a group write access to the attributes that the LED backend writes.
inline constexpr char kLedUdevRule[] = "packaging/udev/70-zqlyx-leds.rules";

// A file that the user may not open fails with ERROR_ACCESS_DENIED (a write names the udev rule),
// a file that is gone (its LED unplugged) with ERROR_DEVICE_REMOVED, any other failure with
// ERROR_GEN_FAILURE; the message names the file.
StateResult readAttribute(const std::string& path, std::string& text);
StateResult writeAttribute(const std::string& path, const std::string& text);

// The whole number that an attribute holds (surrounding white space allowed), or none.
std::optional<long long> wholeNumber(const std::string& text);

}  // namespace zqplatform::sim
