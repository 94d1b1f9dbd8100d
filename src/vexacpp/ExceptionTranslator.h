// The adapter's exception translator: the HRESULT for the exception that is current.
#pragma once

#include "vexacpp/Expert.h"
#include "zqwinapi.h"

namespace vexacpp {

// Called inside a catch handler. The expert (when there is one) maps what it knows, and its
// message goes to `message` when one is asked for; the rest is mapped by type: std::bad_alloc
// E_OUTOFMEMORY, HResultException its code, other std::exceptions E_FAIL, a thrown long its
// value, anything else E_FAIL.
HRESULT translateCurrentException(Expert* expert, BSTR* message) noexcept;

}  // namespace vexacpp
