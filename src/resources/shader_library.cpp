#include "resources/shader_library.h"

ShaderLibrary* gShaderLibrary = nullptr;

void CreateShaderLibrary() {
  if (!gShaderLibrary) gShaderLibrary = new ShaderLibrary;
}

void DestroyShaderLibrary() {
  delete gShaderLibrary;
  gShaderLibrary = nullptr;
}
