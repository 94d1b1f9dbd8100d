// The library's entry routine and its one export, which hands out the expert object.
#include "com/ZQEntry.h"

#include <new>

#include "vexacpp/ExpertAdapter.h"
#include "zqlyxVexaExpert/zqlyxVexaExpert.h"

namespace {
using ExpertObject = CZQComObject<vexacpp::ExpertAdapter<zqlyxVexaExpert::zqlyxVexaExpert>>;
}

// Thread creation and exit never call into the library.
ZQ_DLL_ENTRY_POINT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}

// One object with no expert inside; no driver is touched until Initialize.
ZQ_DLL_EXPORT HRESULT createZqlyxVexaExpert(void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    ExpertObject* created = nullptr;
    const HRESULT result = ExpertObject::CreateInstance(&created);
    if (FAILED(result)) return result;
    created->AddRef();
    *object = static_cast<IqvSysExpertInfo*>(created);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
