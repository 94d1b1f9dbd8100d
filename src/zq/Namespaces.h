// The versioned namespaces of the system's layers and their short names, declared below every layer
// that uses them.
#pragma once

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {}
namespace nZQXALT000 = nZQLYXVEXAEXPERT_15_0::nZQXALT000;
