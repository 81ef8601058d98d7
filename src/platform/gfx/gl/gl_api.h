#pragma once
// OpenGL 3.3 core and the extensions the back end uses, as function pointers that
// LoadGlApi fills from the current context's driver. Include this instead of any GL header.
#include <glad/gl.h>

namespace gfx::gl {

// Loads every entry point through SDL from the context current on this thread; call it
// after making a new context current. False when the driver lacks GL 3.3.
bool LoadGlApi();

}  // namespace gfx::gl
