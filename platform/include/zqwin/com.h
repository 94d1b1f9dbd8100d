// COM conventions: IUnknown, BSTRs and the COM task allocator.
//
// A BSTR is laid out as on Windows: a 32-bit byte length just before the text, the 16-bit text,
// a 16-bit NUL. The allocation functions are exported with C linkage, so that a host frees what
// the plug-in allocated with the same allocator.
#pragma once

#include "types.h"

// Interfaces are structs of pure virtual functions in slot order, without a virtual destructor.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Copies the NUL-terminated text into a new BSTR; null for a null text or when memory runs out.
ZQWIN_API BSTR WINAPI SysAllocString(const OLECHAR* text);
// Copies `length` units (which may hold NULs) into a new BSTR; a null text gives `length` zero units.
ZQWIN_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a BSTR made by the functions above; a null BSTR is ignored.
ZQWIN_API void WINAPI SysFreeString(BSTR text);
// The length in 16-bit units stored before the text; 0 for a null BSTR.
ZQWIN_API UINT WINAPI SysStringLen(BSTR text);

ZQWIN_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
ZQWIN_API void WINAPI CoTaskMemFree(LPVOID block);
