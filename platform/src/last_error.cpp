// The thread's last error.
#include "zqwinapi.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }
