// The one header through which the system reaches the Windows API.
//
// The system's sources include this header and nothing else of the operating system. On Linux it
// brings in the declarations of our own stand-in (libzqplatform.so); a Windows build decides here to
// use the SDK's headers instead, so that only this seam differs between the two builds.
#pragma once

#ifdef _WIN32
#include "zqwin/windows_sdk.h"
#else
#include "zqwin/types.h"
#include "zqwin/errors.h"
#include "zqwin/com.h"
#include "zqwin/kernel.h"
#include "zqwin/crt.h"
#include "zqwin/filetime.h"
#include "zqwin/devices.h"
#endif
