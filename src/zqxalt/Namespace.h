// The platform layer's versioned namespace and its short name.
#pragma once

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {}
namespace nZQXALT000 = nZQLYXVEXAEXPERT_15_0::nZQXALT000;
