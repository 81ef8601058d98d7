/*
 * Finds the symbolic name of a result code by a linear search through a constant table, and
 * formats codes that the table lacks as hexadecimal text.
 */
#include "platform/d3dx/errors.h"

#include <cstdio>

namespace d3dx {

namespace {

struct NamedCode {
  gfx::Result code;
  const char* name;
};

// Takes value and text from the same token, so they cannot drift apart: CV_CODE(E_FAIL) becomes
// the pair of gfx::E_FAIL and its spelling.
#define CV_CODE(name) {gfx::name, #name}
constexpr NamedCode kNames[] = {
    CV_CODE(D3D_OK),
    CV_CODE(E_FAIL),
    CV_CODE(E_OUTOFMEMORY),
    {static_cast<gfx::Result>(0x80004001u), "E_NOTIMPL"},
    {static_cast<gfx::Result>(0x80004002u), "E_NOINTERFACE"},
    {static_cast<gfx::Result>(0x80070057u), "E_INVALIDARG"},
    CV_CODE(D3DERR_WRONGTEXTUREFORMAT),
    CV_CODE(D3DERR_UNSUPPORTEDCOLOROPERATION),
    CV_CODE(D3DERR_UNSUPPORTEDCOLORARG),
    CV_CODE(D3DERR_UNSUPPORTEDALPHAOPERATION),
    CV_CODE(D3DERR_UNSUPPORTEDALPHAARG),
    CV_CODE(D3DERR_TOOMANYOPERATIONS),
    CV_CODE(D3DERR_CONFLICTINGTEXTUREFILTER),
    CV_CODE(D3DERR_UNSUPPORTEDFACTORVALUE),
    CV_CODE(D3DERR_CONFLICTINGRENDERSTATE),
    CV_CODE(D3DERR_UNSUPPORTEDTEXTUREFILTER),
    CV_CODE(D3DERR_CONFLICTINGTEXTUREPALETTE),
    CV_CODE(D3DERR_DRIVERINTERNALERROR),
    CV_CODE(D3DERR_NOTFOUND),
    CV_CODE(D3DERR_MOREDATA),
    CV_CODE(D3DERR_DEVICELOST),
    CV_CODE(D3DERR_DEVICENOTRESET),
    CV_CODE(D3DERR_NOTAVAILABLE),
    CV_CODE(D3DERR_OUTOFVIDEOMEMORY),
    CV_CODE(D3DERR_INVALIDDEVICE),
    CV_CODE(D3DERR_INVALIDCALL),
    CV_CODE(D3DERR_DRIVERINVALIDCALL),
    CV_CODE(D3DXERR_INVALIDDATA),
};
#undef CV_CODE

}  // namespace

std::string ErrorName(gfx::Result code) {
  for (const NamedCode& entry : kNames)
    if (entry.code == code) return entry.name;
  // The longest text is 16 characters plus 8 digits and the terminator, 25 bytes in all.
  char text[32];
  // The cast makes a negative code print as its bit pattern: -1 gives 0xFFFFFFFF.
  std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace d3dx
