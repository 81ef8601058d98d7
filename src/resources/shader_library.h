#pragma once
// Vertex and pixel shaders of the show by name.
//
// Stand-in: "shaders.bin" is not read yet; the library is empty.
class ShaderLibrary {};

extern ShaderLibrary* gShaderLibrary;
void CreateShaderLibrary();
void DestroyShaderLibrary();
