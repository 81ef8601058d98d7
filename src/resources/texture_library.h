#pragma once
// Textures of the show by name.
//
// Stand-in: "textures.bin" is not read yet; the library is empty.
class TextureLibrary {};

extern TextureLibrary* gTextureLibrary;
void CreateTextureLibrary();
void DestroyTextureLibrary();
