#pragma once
// Plain value types shared by the graphics device and the math utilities:
// vectors, matrices and colours in Direct3D 8's memory layout, and result codes.
#include <cstdint>

namespace gfx {

struct Vector3 {
  float x = 0, y = 0, z = 0;
};

struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// Row-major 4x4 matrix used with row vectors: v' = v * M, translation in row 3.
struct Matrix {
  float m[4][4] = {};
  float& operator()(int row, int column) { return m[row][column]; }
  float operator()(int row, int column) const { return m[row][column]; }
};

struct ColorValue {
  float r = 0, g = 0, b = 0, a = 0;
};

// Packed A8R8G8B8 colour.
using Color = uint32_t;
constexpr Color ColorArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Viewport {
  uint32_t X = 0, Y = 0, Width = 0, Height = 0;
  float MinZ = 0, MaxZ = 1;
};

struct Material {
  ColorValue Diffuse, Ambient, Specular, Emissive;
  float Power = 0;
};

struct Light {
  uint32_t Type = 3;  // D3DLIGHT_DIRECTIONAL
  ColorValue Diffuse, Specular, Ambient;
  Vector3 Position, Direction;
  float Range = 0, Falloff = 0, Attenuation0 = 0, Attenuation1 = 0, Attenuation2 = 0, Theta = 0, Phi = 0;
};

// Result codes carry Direct3D 8's numeric values: they appear in the log.
using Result = int32_t;
constexpr Result MakeError(uint32_t code) { return static_cast<Result>(0x88760000u | code); }
constexpr Result D3D_OK = 0;
constexpr Result E_FAIL = static_cast<Result>(0x80004005u);
constexpr Result E_OUTOFMEMORY = static_cast<Result>(0x8007000Eu);
constexpr Result D3DERR_WRONGTEXTUREFORMAT = MakeError(2072);
constexpr Result D3DERR_UNSUPPORTEDCOLOROPERATION = MakeError(2073);
constexpr Result D3DERR_UNSUPPORTEDCOLORARG = MakeError(2074);
constexpr Result D3DERR_UNSUPPORTEDALPHAOPERATION = MakeError(2075);
constexpr Result D3DERR_UNSUPPORTEDALPHAARG = MakeError(2076);
constexpr Result D3DERR_TOOMANYOPERATIONS = MakeError(2077);
constexpr Result D3DERR_CONFLICTINGTEXTUREFILTER = MakeError(2078);
constexpr Result D3DERR_UNSUPPORTEDFACTORVALUE = MakeError(2079);
constexpr Result D3DERR_CONFLICTINGRENDERSTATE = MakeError(2081);
constexpr Result D3DERR_UNSUPPORTEDTEXTUREFILTER = MakeError(2082);
constexpr Result D3DERR_CONFLICTINGTEXTUREPALETTE = MakeError(2086);
constexpr Result D3DERR_DRIVERINTERNALERROR = MakeError(2087);
constexpr Result D3DERR_NOTFOUND = MakeError(2150);
constexpr Result D3DERR_MOREDATA = MakeError(2151);
constexpr Result D3DERR_DEVICELOST = MakeError(2152);
constexpr Result D3DERR_DEVICENOTRESET = MakeError(2153);
constexpr Result D3DERR_NOTAVAILABLE = MakeError(2154);
constexpr Result D3DERR_OUTOFVIDEOMEMORY = MakeError(380);
constexpr Result D3DERR_INVALIDDEVICE = MakeError(2155);
constexpr Result D3DERR_INVALIDCALL = MakeError(2156);
constexpr Result D3DERR_DRIVERINVALIDCALL = MakeError(2157);

// Image-loading result of the utility layer (bad or truncated image data).
constexpr Result D3DXERR_INVALIDDATA = MakeError(2905);

constexpr bool Failed(Result r) { return r < 0; }
constexpr bool Succeeded(Result r) { return r >= 0; }

}  // namespace gfx
