#include "platform/gfx/gl/gl_api.h"

#include <SDL.h>

namespace gfx::gl {

bool LoadGlApi() {
  // Entry points are the same for every context of one driver, so loading again for a
  // later context only refreshes them.
  return gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress)) != 0;
}

}  // namespace gfx::gl
