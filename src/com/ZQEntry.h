// The library's entry routine and its one export, declared once: the library defines them and
// every host finds the export by its name with this signature.
#pragma once

#include "zqwinapi.h"

// Hands out a new expert object with one reference, as an IqvSysExpertInfo*.
ZQ_DLL_EXPORT HRESULT createZqlyxVexaExpert(void** object);
// Called by the loader as the library is mapped and unmapped.
ZQ_DLL_ENTRY_POINT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

using CreateZqlyxVexaExpertFunction = decltype(&createZqlyxVexaExpert);
inline constexpr char kCreateZqlyxVexaExpertName[] = "createZqlyxVexaExpert";
