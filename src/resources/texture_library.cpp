#include "resources/texture_library.h"

TextureLibrary* gTextureLibrary = nullptr;

void CreateTextureLibrary() {
  if (!gTextureLibrary) gTextureLibrary = new TextureLibrary;
}

void DestroyTextureLibrary() {
  delete gTextureLibrary;
  gTextureLibrary = nullptr;
}
