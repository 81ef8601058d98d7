/*
 * Checks that ErrorName turns a result code into its symbolic name, and a code it does not know
 * into a fallback text holding the value in hex.
 */
#include "platform/d3dx/errors.h"

#include <gtest/gtest.h>

namespace d3dx {
namespace {

TEST(D3dxErrors, NamesKnownCodesAndFormatsUnknownOnes) {
  struct Case {
    gfx::Result code;
    const char* name;
  };
  // The last two rows take the fallback; 1 shows the zero padding to eight digits.
  const Case cases[] = {
      {gfx::D3D_OK, "D3D_OK"},
      {gfx::E_FAIL, "E_FAIL"},
      {gfx::E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {static_cast<gfx::Result>(0x8876086Cu), "D3DERR_INVALIDCALL"},
      {static_cast<gfx::Result>(0x88760868u), "D3DERR_DEVICELOST"},
      {static_cast<gfx::Result>(0x88760869u), "D3DERR_DEVICENOTRESET"},
      {static_cast<gfx::Result>(0x8876017Cu), "D3DERR_OUTOFVIDEOMEMORY"},
      {gfx::D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT"},
      {gfx::D3DERR_CONFLICTINGTEXTUREPALETTE, "D3DERR_CONFLICTINGTEXTUREPALETTE"},
      {gfx::D3DERR_DRIVERINVALIDCALL, "D3DERR_DRIVERINVALIDCALL"},
      {static_cast<gfx::Result>(0x80070057u), "E_INVALIDARG"},
      {static_cast<gfx::Result>(0x88761234u), "Unknown error 0x88761234"},
      {1, "Unknown error 0x00000001"},
  };
  // c.name is a char pointer, so the text is compared only while ErrorName returns a string
  // object.
  for (const Case& c : cases) EXPECT_EQ(ErrorName(c.code), c.name);
}

}  // namespace
}  // namespace d3dx
