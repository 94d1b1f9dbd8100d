// Names and plain sentences for the HRESULTs a host meets.
#pragma once

#include <string>

#include "zqwinapi.h"

namespace zqhost {

// "E_FAIL (0x80004005)"
std::string describeHResult(HRESULT result);
// A sentence for a person: what went wrong, without the number.
std::string explainHResult(HRESULT result, const std::string& action);

}  // namespace zqhost
