#pragma once
// Symbolic names of result codes, for the log ("D3DERR_INVALIDCALL").
#include <string>

#include "platform/gfx/types.h"

namespace d3dx {

// The code's symbolic name; unknown codes as "Unknown error 0x%08X".
std::string ErrorName(gfx::Result code);

}  // namespace d3dx
