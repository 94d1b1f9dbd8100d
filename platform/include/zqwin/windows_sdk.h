// The Windows build: the SDK's own headers (as the cross compiler ships them), and the few names
// of this project's that the system uses beside them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <cfgmgr32.h>
#include <oleauto.h>
#include <objbase.h>
#include <process.h>
#include <setupapi.h>
#include <stdio.h>
#include <time.h>
#include <cstdarg>

#define ZQ_DLL_EXPORT extern "C" __declspec(dllexport)
#define ZQ_DLL_ENTRY_POINT extern "C"
#define ZQ_WIDE_TEXT(text) L##text

static_assert(sizeof(WCHAR) == 2 && sizeof(ULONG) == 4, "Windows widths");
