// Threads known to the stand-in: those it created and those that asked for their own id.
#pragma once

#include <string>

#include "zqwinapi.h"

namespace zqplatform {

// Gives the running thread with this id its debugger name: recorded for the machine's report and
// set as the operating system's thread name (cut to what Linux allows). Unknown ids are ignored.
void nameThread(DWORD threadId, const std::string& name);

}  // namespace zqplatform
