// The interface-map walk shared by every COM class.
#include "com/ZQComObject.h"

HRESULT ZQInternalQueryInterface(void* object, const ZQIntMapEntry* entries, REFIID iid,
                                 void** out) {
  assert(object != nullptr);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    IUnknown* primary = entries[0].cast(object);
    primary->AddRef();
    *out = primary;
    return S_OK;
  }
  for (const ZQIntMapEntry* row = entries; row->kind != ZQIntMapKind::End; ++row) {
    const bool blind = row->iid == nullptr;
    if (!blind && !IsEqualIID(*row->iid, iid)) continue;
    if (row->kind == ZQIntMapKind::Direct) {
      assert(!blind && "a direct row must name its interface");
      IUnknown* pointer = row->cast(object);
      pointer->AddRef();
      *out = pointer;
      return S_OK;
    }
    const HRESULT result = row->function(object, iid, out, row->value);
    if (result == S_OK) return S_OK;
    if (!blind && FAILED(result)) return result;
  }
  return E_NOINTERFACE;
}
