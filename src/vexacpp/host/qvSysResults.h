// HRESULT values defined by the configuration host.
#pragma once

#include "zqwinapi.h"

// Codes beginning 0x8004 have the top bit set and satisfy FAILED(); the one beginning 0x0004
// satisfies SUCCEEDED(), so callers must compare it by value.
#define QV_E_WRONG_KIND static_cast<HRESULT>(0x80040370u)
#define QV_E_NO_SUCH_TAG static_cast<HRESULT>(0x80040371u)
#define QV_E_ITEM_NOT_EXIST static_cast<HRESULT>(0x80040375u)
#define QV_E_DIAGNOSTIC_MODE_REFUSED static_cast<HRESULT>(0x80040376u)
#define QV_E_0x80040382 static_cast<HRESULT>(0x80040382u)
#define QV_E_0x80040383 static_cast<HRESULT>(0x80040383u)
#define QV_S_DIAGNOSTIC_FALLBACK static_cast<HRESULT>(0x00040370u)
