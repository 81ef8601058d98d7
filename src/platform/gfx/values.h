/*
 * Names the numbers that cross the device interface: formats, flags, state ids and the values
 * those states take. Each family is an alias of uint32_t or a bare uint32_t, so the compiler does
 * not stop a value of one family being passed as another. Some families are bits to be combined,
 * some are exclusive values, and a few pack a small field next to flags. The state ids double as
 * array indices in StateModel and StateBlock, whose arrays are sized by the counts defined here.
 * FloatToState and StateToFloat move floats through the integer state slots.
 */
#pragma once
// Numeric values of the device interface. They equal Direct3D 8's numbers because they
// are stored in data files, the settings store and the log.
#include <cstdint>

namespace gfx {

// Packs the first character into the lowest byte: 'D','X','T','1' gives 0x31545844, which lies in
// memory as the text DXT1 on a little-endian machine. The cast to uint8_t keeps a negative char
// from spreading its sign into the higher bytes, and the widening to uint32_t comes before the
// shift so that the top byte does not land in an int's sign bit.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

// Formats (D3DFORMAT).
using Format = uint32_t;
// Zero stands for no known format, so a zero-initialised Format is D3DFMT_UNKNOWN.
constexpr Format D3DFMT_UNKNOWN = 0;
constexpr Format D3DFMT_R8G8B8 = 20;
constexpr Format D3DFMT_A8R8G8B8 = 21;
constexpr Format D3DFMT_X8R8G8B8 = 22;
constexpr Format D3DFMT_R5G6B5 = 23;
constexpr Format D3DFMT_X1R5G5B5 = 24;
constexpr Format D3DFMT_A1R5G5B5 = 25;
constexpr Format D3DFMT_A4R4G4B4 = 26;
constexpr Format D3DFMT_R3G3B2 = 27;
constexpr Format D3DFMT_A8 = 28;
constexpr Format D3DFMT_A8R3G3B2 = 29;
constexpr Format D3DFMT_X4R4G4B4 = 30;
constexpr Format D3DFMT_A8P8 = 40;
constexpr Format D3DFMT_P8 = 41;
constexpr Format D3DFMT_L8 = 50;
constexpr Format D3DFMT_A8L8 = 51;
constexpr Format D3DFMT_A4L4 = 52;
constexpr Format D3DFMT_V8U8 = 60;
constexpr Format D3DFMT_L6V5U5 = 61;
constexpr Format D3DFMT_X8L8V8U8 = 62;
constexpr Format D3DFMT_Q8W8V8U8 = 63;
constexpr Format D3DFMT_V16U16 = 64;
// The compressed formats are four-character codes, far above the small numbers around them, so a
// Format cannot index a compact table directly.
constexpr Format D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1');
constexpr Format D3DFMT_DXT2 = MakeFourCC('D', 'X', 'T', '2');
constexpr Format D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3');
constexpr Format D3DFMT_DXT4 = MakeFourCC('D', 'X', 'T', '4');
constexpr Format D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5');
// The depth and stencil formats are not listed in numeric order: D16 is 80 but stands before
// D24X8, which is 77.
constexpr Format D3DFMT_D16_LOCKABLE = 70;
constexpr Format D3DFMT_D32 = 71;
constexpr Format D3DFMT_D15S1 = 73;
constexpr Format D3DFMT_D24S8 = 75;
constexpr Format D3DFMT_D16 = 80;
constexpr Format D3DFMT_D24X8 = 77;
constexpr Format D3DFMT_D24X4S4 = 79;
// These three describe the contents of vertex and index buffers, not pixels.
constexpr Format D3DFMT_VERTEXDATA = 100;
constexpr Format D3DFMT_INDEX16 = 101;
constexpr Format D3DFMT_INDEX32 = 102;

// Pools, usages, lock flags, resource types.
using Pool = uint32_t;
// Pools are exclusive numbers, not bits: D3DPOOL_SCRATCH is 3, which is also MANAGED | SYSTEMMEM,
// so compare with == instead of testing with &.
constexpr Pool D3DPOOL_DEFAULT = 0;
constexpr Pool D3DPOOL_MANAGED = 1;
constexpr Pool D3DPOOL_SYSTEMMEM = 2;
constexpr Pool D3DPOOL_SCRATCH = 3;

// Usage values are single bits and combine with |: DYNAMIC | WRITEONLY is 0x208.
constexpr uint32_t D3DUSAGE_RENDERTARGET = 0x1;
constexpr uint32_t D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr uint32_t D3DUSAGE_WRITEONLY = 0x8;
constexpr uint32_t D3DUSAGE_SOFTWAREPROCESSING = 0x10;
constexpr uint32_t D3DUSAGE_DONOTCLIP = 0x20;
constexpr uint32_t D3DUSAGE_POINTS = 0x40;
constexpr uint32_t D3DUSAGE_DYNAMIC = 0x200;

// Lock flags are single bits with a numbering of their own. READONLY is 0x10, the same number as
// D3DUSAGE_SOFTWAREPROCESSING, so usage and lock flags must not be mixed in one word.
constexpr uint32_t D3DLOCK_READONLY = 0x10;
constexpr uint32_t D3DLOCK_NOSYSLOCK = 0x800;
constexpr uint32_t D3DLOCK_NOOVERWRITE = 0x1000;
constexpr uint32_t D3DLOCK_DISCARD = 0x2000;
constexpr uint32_t D3DLOCK_NO_DIRTY_UPDATE = 0x8000;

using ResourceType = uint32_t;
// Resource types start at 1, which leaves 0 naming none of them.
constexpr ResourceType D3DRTYPE_SURFACE = 1;
constexpr ResourceType D3DRTYPE_VOLUME = 2;
constexpr ResourceType D3DRTYPE_TEXTURE = 3;
constexpr ResourceType D3DRTYPE_VOLUMETEXTURE = 4;
constexpr ResourceType D3DRTYPE_CUBETEXTURE = 5;
constexpr ResourceType D3DRTYPE_VERTEXBUFFER = 6;
constexpr ResourceType D3DRTYPE_INDEXBUFFER = 7;

using CubeFace = uint32_t;
// Faces come in positive and negative pairs per axis, so face / 2 is the axis and an odd number is
// the negative side: 3 is axis 1, negative, that is -Y. OpenGL's cube map face targets run in the
// same order, so a face number can serve as an offset from the +X target.
constexpr CubeFace D3DCUBEMAP_FACE_POSITIVE_X = 0;
constexpr CubeFace D3DCUBEMAP_FACE_NEGATIVE_X = 1;
constexpr CubeFace D3DCUBEMAP_FACE_POSITIVE_Y = 2;
constexpr CubeFace D3DCUBEMAP_FACE_NEGATIVE_Y = 3;
constexpr CubeFace D3DCUBEMAP_FACE_POSITIVE_Z = 4;
constexpr CubeFace D3DCUBEMAP_FACE_NEGATIVE_Z = 5;

// Device types, creation flags, presentation.
using DevType = uint32_t;
// Device types are exclusive values starting at 1.
constexpr DevType D3DDEVTYPE_HAL = 1;
constexpr DevType D3DDEVTYPE_REF = 2;
constexpr DevType D3DDEVTYPE_SW = 3;

// Creation flags are bits. In Direct3D 8 the software, hardware and mixed vertex processing bits
// are alternatives, of which a device is created with one.
constexpr uint32_t D3DCREATE_FPU_PRESERVE = 0x2;
constexpr uint32_t D3DCREATE_MULTITHREADED = 0x4;
constexpr uint32_t D3DCREATE_PUREDEVICE = 0x10;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr uint32_t D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

constexpr uint32_t D3DENUM_NO_WHQL_LEVEL = 0x2;
// Adapters are numbered from 0, and the default adapter is the first.
constexpr uint32_t D3DADAPTER_DEFAULT = 0;

// The intervals are bits, not counts: interval n is 1 << (n - 1), so THREE is 0x4 and FOUR is 0x8.
// IMMEDIATE is the top bit and DEFAULT has no bit set.
constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr uint32_t D3DPRESENT_INTERVAL_ONE = 0x1;
constexpr uint32_t D3DPRESENT_INTERVAL_TWO = 0x2;
constexpr uint32_t D3DPRESENT_INTERVAL_THREE = 0x4;
constexpr uint32_t D3DPRESENT_INTERVAL_FOUR = 0x8;
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

using SwapEffect = uint32_t;
// Swap effects are exclusive values starting at 1, so a zeroed field names none of them.
constexpr SwapEffect D3DSWAPEFFECT_DISCARD = 1;
constexpr SwapEffect D3DSWAPEFFECT_FLIP = 2;
constexpr SwapEffect D3DSWAPEFFECT_COPY = 3;
constexpr SwapEffect D3DSWAPEFFECT_COPY_VSYNC = 4;

using MultiSampleType = uint32_t;
constexpr MultiSampleType D3DMULTISAMPLE_NONE = 0;

// Clear flags.
constexpr uint32_t D3DCLEAR_TARGET = 0x1;
// The clear flags combine: target, depth and stencil together are 0x1 | 0x2 | 0x4 = 0x7.
constexpr uint32_t D3DCLEAR_ZBUFFER = 0x2;
constexpr uint32_t D3DCLEAR_STENCIL = 0x4;

// Primitive types.
using PrimitiveType = uint32_t;
// Direct3D 8 draw calls count primitives, not vertices. For n primitives the vertices needed are n
// points, 2n for a line list, n + 1 for a line strip, 3n for a triangle list and n + 2 for a strip
// or fan; 4 triangles take 12 vertices as a list but 6 as a strip.
constexpr PrimitiveType D3DPT_POINTLIST = 1;
constexpr PrimitiveType D3DPT_LINELIST = 2;
constexpr PrimitiveType D3DPT_LINESTRIP = 3;
constexpr PrimitiveType D3DPT_TRIANGLELIST = 4;
constexpr PrimitiveType D3DPT_TRIANGLESTRIP = 5;
constexpr PrimitiveType D3DPT_TRIANGLEFAN = 6;

// Flexible vertex format bits.
constexpr uint32_t D3DFVF_RESERVED0 = 0x001;
// The position formats are values of one three-bit field, not separate flags. XYZB1 (0x006)
// contains the bits of both XYZ and XYZRHW, so test with (fvf & D3DFVF_POSITION_MASK) ==
// D3DFVF_XYZ; a plain & with XYZ would also match XYZB1, XYZB3 and XYZB5.
constexpr uint32_t D3DFVF_POSITION_MASK = 0x00E;
constexpr uint32_t D3DFVF_XYZ = 0x002;
constexpr uint32_t D3DFVF_XYZRHW = 0x004;
constexpr uint32_t D3DFVF_XYZB1 = 0x006;
constexpr uint32_t D3DFVF_XYZB2 = 0x008;
constexpr uint32_t D3DFVF_XYZB3 = 0x00A;
constexpr uint32_t D3DFVF_XYZB4 = 0x00C;
constexpr uint32_t D3DFVF_XYZB5 = 0x00E;
// From here to SPECULAR each value is an independent bit that says the vertex carries that
// element.
constexpr uint32_t D3DFVF_NORMAL = 0x010;
constexpr uint32_t D3DFVF_PSIZE = 0x020;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_SPECULAR = 0x080;
// The number of texture coordinate sets is a number in bits 8 to 11, not a set of flags: for 0x112
// (XYZ, NORMAL, TEX1), (0x112 & 0xF00) >> 8 = 1.
constexpr uint32_t D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr uint32_t D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr uint32_t D3DFVF_TEX0 = 0x000;
constexpr uint32_t D3DFVF_TEX1 = 0x100;
constexpr uint32_t D3DFVF_TEX2 = 0x200;
constexpr uint32_t D3DFVF_TEX3 = 0x300;
constexpr uint32_t D3DFVF_TEX4 = 0x400;
constexpr uint32_t D3DFVF_TEX5 = 0x500;
constexpr uint32_t D3DFVF_TEX6 = 0x600;
constexpr uint32_t D3DFVF_TEX7 = 0x700;
constexpr uint32_t D3DFVF_TEX8 = 0x800;
// Says that the last blending value of an XYZBn position holds four packed byte indices instead of
// a float weight.
constexpr uint32_t D3DFVF_LASTBETA_UBYTE4 = 0x1000;
// These two-bit codes do not equal the number of floats: 0 means two, 1 means three, 2 means four
// and 3 means one. Since two floats is code 0, a format word without size bits has two-component
// coordinates.
constexpr uint32_t D3DFVF_TEXTUREFORMAT2 = 0;
constexpr uint32_t D3DFVF_TEXTUREFORMAT1 = 3;
constexpr uint32_t D3DFVF_TEXTUREFORMAT3 = 1;
constexpr uint32_t D3DFVF_TEXTUREFORMAT4 = 2;
// Each set has two bits, starting at bit 16: set 0 uses bits 16 and 17, set 7 uses bits 30 and 31.
// The argument must be 0 to 7, as a larger one shifts past the 32-bit word.
constexpr uint32_t D3DFVF_TEXCOORDSIZE1(int set) { return D3DFVF_TEXTUREFORMAT1 << (set * 2 + 16); }
// Code 0 shifted by any amount is still 0, so the set number is not used; the parameter keeps the
// call in the same form as the others.
constexpr uint32_t D3DFVF_TEXCOORDSIZE2(int) { return D3DFVF_TEXTUREFORMAT2; }
// For set 1 this is 1 << 18 = 0x40000.
constexpr uint32_t D3DFVF_TEXCOORDSIZE3(int set) { return D3DFVF_TEXTUREFORMAT3 << (set * 2 + 16); }
// For set 2 this is 2 << 20 = 0x200000.
constexpr uint32_t D3DFVF_TEXCOORDSIZE4(int set) { return D3DFVF_TEXTUREFORMAT4 << (set * 2 + 16); }

// Transform state ids.
using TransformState = uint32_t;
// Transform ids have gaps: view and projection are 2 and 3, the texture matrices 16 to 23 and the
// world matrices start at 256.
constexpr TransformState D3DTS_VIEW = 2;
constexpr TransformState D3DTS_PROJECTION = 3;
// The eight texture matrices are consecutive, so the matrix of stage s is D3DTS_TEXTURE0 + s for s
// below kMaxStages.
constexpr TransformState D3DTS_TEXTURE0 = 16;
constexpr TransformState D3DTS_TEXTURE1 = 17;
constexpr TransformState D3DTS_TEXTURE2 = 18;
constexpr TransformState D3DTS_TEXTURE3 = 19;
constexpr TransformState D3DTS_TEXTURE4 = 20;
constexpr TransformState D3DTS_TEXTURE5 = 21;
constexpr TransformState D3DTS_TEXTURE6 = 22;
constexpr TransformState D3DTS_TEXTURE7 = 23;
// Index 0 is D3DTS_WORLD. Index 255 gives 511, the last id that fits below kTransformCount;
// StateBlock::ApplyTo copies no matrix for a larger one.
constexpr TransformState D3DTS_WORLDMATRIX(uint32_t index) { return index + 256; }
constexpr TransformState D3DTS_WORLD = 256;
constexpr TransformState D3DTS_WORLD1 = 257;
constexpr TransformState D3DTS_WORLD2 = 258;
constexpr TransformState D3DTS_WORLD3 = 259;
// Transforms are stored by id with the gaps included, so a StateModel holds 512 matrices of 64
// bytes, 32 KiB in total. Ids must be checked against this before indexing.
constexpr uint32_t kTransformCount = 512;

// Render states.
using RenderState = uint32_t;
// Render-state ids index the state arrays directly. Each slot is a plain uint32_t, and the id
// decides whether it is read as a switch, one of the enumerated values below, a packed colour, a
// mask or the bits of a float.
constexpr RenderState D3DRS_ZENABLE = 7;
constexpr RenderState D3DRS_FILLMODE = 8;
constexpr RenderState D3DRS_SHADEMODE = 9;
constexpr RenderState D3DRS_LINEPATTERN = 10;
constexpr RenderState D3DRS_ZWRITEENABLE = 14;
constexpr RenderState D3DRS_ALPHATESTENABLE = 15;
constexpr RenderState D3DRS_LASTPIXEL = 16;
constexpr RenderState D3DRS_SRCBLEND = 19;
constexpr RenderState D3DRS_DESTBLEND = 20;
constexpr RenderState D3DRS_CULLMODE = 22;
constexpr RenderState D3DRS_ZFUNC = 23;
constexpr RenderState D3DRS_ALPHAREF = 24;
constexpr RenderState D3DRS_ALPHAFUNC = 25;
constexpr RenderState D3DRS_DITHERENABLE = 26;
constexpr RenderState D3DRS_ALPHABLENDENABLE = 27;
constexpr RenderState D3DRS_FOGENABLE = 28;
constexpr RenderState D3DRS_SPECULARENABLE = 29;
constexpr RenderState D3DRS_ZVISIBLE = 30;
constexpr RenderState D3DRS_FOGCOLOR = 34;
// Table fog and vertex fog (D3DRS_FOGVERTEXMODE) are separate states that both take the D3DFOG
// values.
constexpr RenderState D3DRS_FOGTABLEMODE = 35;
// FOGSTART, FOGEND and FOGDENSITY hold float bits; write them with FloatToState.
constexpr RenderState D3DRS_FOGSTART = 36;
constexpr RenderState D3DRS_FOGEND = 37;
constexpr RenderState D3DRS_FOGDENSITY = 38;
constexpr RenderState D3DRS_EDGEANTIALIAS = 40;
constexpr RenderState D3DRS_ZBIAS = 47;
constexpr RenderState D3DRS_RANGEFOGENABLE = 48;
constexpr RenderState D3DRS_STENCILENABLE = 52;
constexpr RenderState D3DRS_STENCILFAIL = 53;
constexpr RenderState D3DRS_STENCILZFAIL = 54;
constexpr RenderState D3DRS_STENCILPASS = 55;
constexpr RenderState D3DRS_STENCILFUNC = 56;
constexpr RenderState D3DRS_STENCILREF = 57;
constexpr RenderState D3DRS_STENCILMASK = 58;
constexpr RenderState D3DRS_STENCILWRITEMASK = 59;
constexpr RenderState D3DRS_TEXTUREFACTOR = 60;
// Just the ends of this run are named: the wrap state of coordinate set n is D3DRS_WRAP0 + n, so
// set 3 is 131.
constexpr RenderState D3DRS_WRAP0 = 128;
constexpr RenderState D3DRS_WRAP7 = 135;
constexpr RenderState D3DRS_CLIPPING = 136;
constexpr RenderState D3DRS_LIGHTING = 137;
constexpr RenderState D3DRS_AMBIENT = 139;
constexpr RenderState D3DRS_FOGVERTEXMODE = 140;
constexpr RenderState D3DRS_COLORVERTEX = 141;
constexpr RenderState D3DRS_LOCALVIEWER = 142;
constexpr RenderState D3DRS_NORMALIZENORMALS = 143;
// The four material source states take D3DMCS values. Diffuse and specular start from the vertex
// colours, while ambient and emissive start at 0, which is D3DMCS_MATERIAL.
constexpr RenderState D3DRS_DIFFUSEMATERIALSOURCE = 145;
constexpr RenderState D3DRS_SPECULARMATERIALSOURCE = 146;
constexpr RenderState D3DRS_AMBIENTMATERIALSOURCE = 147;
constexpr RenderState D3DRS_EMISSIVEMATERIALSOURCE = 148;
constexpr RenderState D3DRS_VERTEXBLEND = 151;
constexpr RenderState D3DRS_CLIPPLANEENABLE = 152;
constexpr RenderState D3DRS_SOFTWAREVERTEXPROCESSING = 153;
// The point size and point scale values are floats stored as bits; POINTSPRITEENABLE and
// POINTSCALEENABLE between them are plain switches.
constexpr RenderState D3DRS_POINTSIZE = 154;
constexpr RenderState D3DRS_POINTSIZE_MIN = 155;
constexpr RenderState D3DRS_POINTSPRITEENABLE = 156;
constexpr RenderState D3DRS_POINTSCALEENABLE = 157;
constexpr RenderState D3DRS_POINTSCALE_A = 158;
constexpr RenderState D3DRS_POINTSCALE_B = 159;
constexpr RenderState D3DRS_POINTSCALE_C = 160;
constexpr RenderState D3DRS_MULTISAMPLEANTIALIAS = 161;
constexpr RenderState D3DRS_MULTISAMPLEMASK = 162;
constexpr RenderState D3DRS_PATCHEDGESTYLE = 163;
constexpr RenderState D3DRS_PATCHSEGMENTS = 164;
constexpr RenderState D3DRS_DEBUGMONITORTOKEN = 165;
constexpr RenderState D3DRS_POINTSIZE_MAX = 166;
constexpr RenderState D3DRS_INDEXEDVERTEXBLENDENABLE = 167;
// Takes a mask of the D3DCOLORWRITEENABLE bits.
constexpr RenderState D3DRS_COLORWRITEENABLE = 168;
constexpr RenderState D3DRS_TWEENFACTOR = 170;
constexpr RenderState D3DRS_BLENDOP = 171;
constexpr RenderState D3DRS_POSITIONORDER = 172;
constexpr RenderState D3DRS_NORMALORDER = 173;
// An array size, not the number of named states: the highest id above is 173, and the unnamed
// slots are stored and reset to 0 as well. Raising an id to 256 or more would make StateBlock
// ignore it.
constexpr uint32_t kRenderStateCount = 256;

// Texture-stage states.
using TextureStageStateType = uint32_t;
// Colour and alpha are set up separately in each stage, with an operation and arguments of their
// own.
constexpr TextureStageStateType D3DTSS_COLOROP = 1;
constexpr TextureStageStateType D3DTSS_COLORARG1 = 2;
constexpr TextureStageStateType D3DTSS_COLORARG2 = 3;
constexpr TextureStageStateType D3DTSS_ALPHAOP = 4;
constexpr TextureStageStateType D3DTSS_ALPHAARG1 = 5;
constexpr TextureStageStateType D3DTSS_ALPHAARG2 = 6;
// The four bump matrix entries hold float bits, as do the luminance scale and offset further down.
constexpr TextureStageStateType D3DTSS_BUMPENVMAT00 = 7;
constexpr TextureStageStateType D3DTSS_BUMPENVMAT01 = 8;
constexpr TextureStageStateType D3DTSS_BUMPENVMAT10 = 9;
constexpr TextureStageStateType D3DTSS_BUMPENVMAT11 = 10;
// Packs two things: the coordinate set in the low 16 bits and a D3DTSS_TCI mode above them.
constexpr TextureStageStateType D3DTSS_TEXCOORDINDEX = 11;
constexpr TextureStageStateType D3DTSS_ADDRESSU = 13;
constexpr TextureStageStateType D3DTSS_ADDRESSV = 14;
constexpr TextureStageStateType D3DTSS_BORDERCOLOR = 15;
constexpr TextureStageStateType D3DTSS_MAGFILTER = 16;
constexpr TextureStageStateType D3DTSS_MINFILTER = 17;
constexpr TextureStageStateType D3DTSS_MIPFILTER = 18;
// A float stored as bits, unlike the integer MAXMIPLEVEL after it.
constexpr TextureStageStateType D3DTSS_MIPMAPLODBIAS = 19;
constexpr TextureStageStateType D3DTSS_MAXMIPLEVEL = 20;
constexpr TextureStageStateType D3DTSS_MAXANISOTROPY = 21;
constexpr TextureStageStateType D3DTSS_BUMPENVLSCALE = 22;
constexpr TextureStageStateType D3DTSS_BUMPENVLOFFSET = 23;
constexpr TextureStageStateType D3DTSS_TEXTURETRANSFORMFLAGS = 24;
// ADDRESSW is 25 while ADDRESSU and ADDRESSV are 13 and 14, so the third axis cannot be reached as
// D3DTSS_ADDRESSU + 2; that is BORDERCOLOR.
constexpr TextureStageStateType D3DTSS_ADDRESSW = 25;
// The third argument of each channel is likewise apart from the first two.
constexpr TextureStageStateType D3DTSS_COLORARG0 = 26;
constexpr TextureStageStateType D3DTSS_ALPHAARG0 = 27;
constexpr TextureStageStateType D3DTSS_RESULTARG = 28;
// Size of the per-stage arrays; the highest id above is 28, and the unused slots default to 0.
constexpr uint32_t kStageStateCount = 32;
// Bounds the stage arrays and ties in with the runs of eight ids, TEXTURE0 to TEXTURE7 and WRAP0
// to WRAP7. kDirtyStageBase starts at bit 16, so the 32-bit dirty mask has room for at most 16
// stages.
constexpr uint32_t kMaxStages = 8;

// The modes are values of a field, not flags: the reflection vector, 0x30000, has the bits of both
// normal and position. Mask the upper half and compare; 0x20001 is camera-space position with set
// 1.
constexpr uint32_t D3DTSS_TCI_PASSTHRU = 0x00000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACENORMAL = 0x10000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000;

// The count is a number from 0 to 4, and PROJECTED is a flag added to it: COUNT3 | PROJECTED is
// 259. Strip the flag before comparing the count.
constexpr uint32_t D3DTTFF_DISABLE = 0;
constexpr uint32_t D3DTTFF_COUNT1 = 1;
constexpr uint32_t D3DTTFF_COUNT2 = 2;
constexpr uint32_t D3DTTFF_COUNT3 = 3;
constexpr uint32_t D3DTTFF_COUNT4 = 4;
constexpr uint32_t D3DTTFF_PROJECTED = 256;

// Texture operations (D3DTOP) and arguments (D3DTA).
constexpr uint32_t D3DTOP_DISABLE = 1;
// Operations start at 1, so 0 is not a valid operation. The two SELECT operations pass one
// argument through unchanged.
constexpr uint32_t D3DTOP_SELECTARG1 = 2;
constexpr uint32_t D3DTOP_SELECTARG2 = 3;
constexpr uint32_t D3DTOP_MODULATE = 4;
// The 2X and 4X forms scale the product: 0.5 times 0.5 gives 0.25, 0.5 with 2X and 1.0 with 4X.
constexpr uint32_t D3DTOP_MODULATE2X = 5;
constexpr uint32_t D3DTOP_MODULATE4X = 6;
constexpr uint32_t D3DTOP_ADD = 7;
// The signed add subtracts 0.5 from the sum, so an argument of 0.5 is neutral; 2X then doubles the
// result.
constexpr uint32_t D3DTOP_ADDSIGNED = 8;
constexpr uint32_t D3DTOP_ADDSIGNED2X = 9;
constexpr uint32_t D3DTOP_SUBTRACT = 10;
// Computes a + b - a * b, which stays within 1 for inputs from 0 to 1: 0.5 and 0.5 give 0.75.
constexpr uint32_t D3DTOP_ADDSMOOTH = 11;
// The BLEND operations mix the two arguments by an alpha and differ in where it comes from: vertex
// diffuse, texture, texture factor or current result. The PM form takes the first argument as
// already multiplied by its alpha.
constexpr uint32_t D3DTOP_BLENDDIFFUSEALPHA = 12;
constexpr uint32_t D3DTOP_BLENDTEXTUREALPHA = 13;
constexpr uint32_t D3DTOP_BLENDFACTORALPHA = 14;
constexpr uint32_t D3DTOP_BLENDTEXTUREALPHAPM = 15;
constexpr uint32_t D3DTOP_BLENDCURRENTALPHA = 16;
constexpr uint32_t D3DTOP_PREMODULATE = 17;
constexpr uint32_t D3DTOP_MODULATEALPHA_ADDCOLOR = 18;
constexpr uint32_t D3DTOP_MODULATECOLOR_ADDALPHA = 19;
constexpr uint32_t D3DTOP_MODULATEINVALPHA_ADDCOLOR = 20;
constexpr uint32_t D3DTOP_MODULATEINVCOLOR_ADDALPHA = 21;
constexpr uint32_t D3DTOP_BUMPENVMAP = 22;
constexpr uint32_t D3DTOP_BUMPENVMAPLUMINANCE = 23;
constexpr uint32_t D3DTOP_DOTPRODUCT3 = 24;
// MULTIPLYADD and LERP take three inputs, and so also read COLORARG0 or ALPHAARG0.
constexpr uint32_t D3DTOP_MULTIPLYADD = 25;
constexpr uint32_t D3DTOP_LERP = 26;

// An argument is a source in the low four bits plus optional modifier bits: 0x12 is TEXTURE |
// COMPLEMENT, and 0x12 & D3DTA_SELECTMASK gives back 2. Comparing without the mask misses modified
// arguments.
constexpr uint32_t D3DTA_SELECTMASK = 0x0F;
constexpr uint32_t D3DTA_DIFFUSE = 0x00;
constexpr uint32_t D3DTA_CURRENT = 0x01;
constexpr uint32_t D3DTA_TEXTURE = 0x02;
constexpr uint32_t D3DTA_TFACTOR = 0x03;
constexpr uint32_t D3DTA_SPECULAR = 0x04;
constexpr uint32_t D3DTA_TEMP = 0x05;
constexpr uint32_t D3DTA_COMPLEMENT = 0x10;
constexpr uint32_t D3DTA_ALPHAREPLICATE = 0x20;

// Filters and addressing.
constexpr uint32_t D3DTEXF_NONE = 0;
// Filters share one list for magnification, minification and mip levels; NONE as the mip filter
// turns mipmapping off.
constexpr uint32_t D3DTEXF_POINT = 1;
constexpr uint32_t D3DTEXF_LINEAR = 2;
constexpr uint32_t D3DTEXF_ANISOTROPIC = 3;
constexpr uint32_t D3DTEXF_FLATCUBIC = 4;
constexpr uint32_t D3DTEXF_GAUSSIANCUBIC = 5;

// Addressing modes start at 1, so a zeroed slot is not a valid mode; DefaultStageState fills in
// WRAP.
constexpr uint32_t D3DTADDRESS_WRAP = 1;
constexpr uint32_t D3DTADDRESS_MIRROR = 2;
constexpr uint32_t D3DTADDRESS_CLAMP = 3;
constexpr uint32_t D3DTADDRESS_BORDER = 4;
constexpr uint32_t D3DTADDRESS_MIRRORONCE = 5;

// Render-state values.
constexpr uint32_t D3DZB_FALSE = 0;
// Depth testing is on for both TRUE and USEW, so test against D3DZB_FALSE instead of comparing
// with TRUE.
constexpr uint32_t D3DZB_TRUE = 1;
constexpr uint32_t D3DZB_USEW = 2;

constexpr uint32_t D3DFILL_POINT = 1;
constexpr uint32_t D3DFILL_WIREFRAME = 2;
constexpr uint32_t D3DFILL_SOLID = 3;

constexpr uint32_t D3DSHADE_FLAT = 1;
constexpr uint32_t D3DSHADE_GOURAUD = 2;
constexpr uint32_t D3DSHADE_PHONG = 3;

// ZERO is 1 and ONE is 2: the names are not their numbers, and a literal 0 is not a blend factor.
constexpr uint32_t D3DBLEND_ZERO = 1;
constexpr uint32_t D3DBLEND_ONE = 2;
constexpr uint32_t D3DBLEND_SRCCOLOR = 3;
constexpr uint32_t D3DBLEND_INVSRCCOLOR = 4;
constexpr uint32_t D3DBLEND_SRCALPHA = 5;
constexpr uint32_t D3DBLEND_INVSRCALPHA = 6;
constexpr uint32_t D3DBLEND_DESTALPHA = 7;
constexpr uint32_t D3DBLEND_INVDESTALPHA = 8;
constexpr uint32_t D3DBLEND_DESTCOLOR = 9;
constexpr uint32_t D3DBLEND_INVDESTCOLOR = 10;
constexpr uint32_t D3DBLEND_SRCALPHASAT = 11;
// As a source factor, each of the BOTH values sets the destination factor as well, overriding
// D3DRS_DESTBLEND.
constexpr uint32_t D3DBLEND_BOTHSRCALPHA = 12;
constexpr uint32_t D3DBLEND_BOTHINVSRCALPHA = 13;

constexpr uint32_t D3DBLENDOP_ADD = 1;
// SUBTRACT is source minus destination; REVSUBTRACT is destination minus source.
constexpr uint32_t D3DBLENDOP_SUBTRACT = 2;
constexpr uint32_t D3DBLENDOP_REVSUBTRACT = 3;
constexpr uint32_t D3DBLENDOP_MIN = 4;
constexpr uint32_t D3DBLENDOP_MAX = 5;

// The name gives the winding that is discarded, not the one that is drawn: the default CCW removes
// counterclockwise triangles.
constexpr uint32_t D3DCULL_NONE = 1;
constexpr uint32_t D3DCULL_CW = 2;
constexpr uint32_t D3DCULL_CCW = 3;

// Value minus 1 is a three-bit set of the outcomes that pass, with less = 1, equal = 2 and greater
// = 4: LESSEQUAL is 4, and 4 - 1 = 3 = less + equal. OpenGL's comparison functions run in the same
// order from GL_NEVER.
constexpr uint32_t D3DCMP_NEVER = 1;
constexpr uint32_t D3DCMP_LESS = 2;
constexpr uint32_t D3DCMP_EQUAL = 3;
constexpr uint32_t D3DCMP_LESSEQUAL = 4;
constexpr uint32_t D3DCMP_GREATER = 5;
constexpr uint32_t D3DCMP_NOTEQUAL = 6;
constexpr uint32_t D3DCMP_GREATEREQUAL = 7;
constexpr uint32_t D3DCMP_ALWAYS = 8;

constexpr uint32_t D3DSTENCILOP_KEEP = 1;
constexpr uint32_t D3DSTENCILOP_ZERO = 2;
constexpr uint32_t D3DSTENCILOP_REPLACE = 3;
// The SAT forms stop at the ends of the range, while INCR and DECR below wrap: with 8 stencil
// bits, 255 plus one stays 255 or becomes 0.
constexpr uint32_t D3DSTENCILOP_INCRSAT = 4;
constexpr uint32_t D3DSTENCILOP_DECRSAT = 5;
constexpr uint32_t D3DSTENCILOP_INVERT = 6;
constexpr uint32_t D3DSTENCILOP_INCR = 7;
constexpr uint32_t D3DSTENCILOP_DECR = 8;

constexpr uint32_t D3DFOG_NONE = 0;
constexpr uint32_t D3DFOG_EXP = 1;
constexpr uint32_t D3DFOG_EXP2 = 2;
constexpr uint32_t D3DFOG_LINEAR = 3;

// Chooses where lighting takes a material colour from: the material itself, the vertex diffuse
// colour (COLOR1) or the vertex specular colour (COLOR2).
constexpr uint32_t D3DMCS_MATERIAL = 0;
constexpr uint32_t D3DMCS_COLOR1 = 1;
constexpr uint32_t D3DMCS_COLOR2 = 2;

constexpr uint32_t D3DCOLORWRITEENABLE_RED = 1;
constexpr uint32_t D3DCOLORWRITEENABLE_GREEN = 2;
constexpr uint32_t D3DCOLORWRITEENABLE_BLUE = 4;
constexpr uint32_t D3DCOLORWRITEENABLE_ALPHA = 8;

// With n weights, n + 1 matrices are blended, the last weight being 1 minus the sum of the others.
// 0WEIGHTS is 256 and not 0, because 0 already means that blending is off.
constexpr uint32_t D3DVBF_DISABLE = 0;
constexpr uint32_t D3DVBF_1WEIGHTS = 1;
constexpr uint32_t D3DVBF_2WEIGHTS = 2;
constexpr uint32_t D3DVBF_3WEIGHTS = 3;
constexpr uint32_t D3DVBF_TWEENING = 255;
constexpr uint32_t D3DVBF_0WEIGHTS = 256;

// Light types.
constexpr uint32_t D3DLIGHT_POINT = 1;
// Light types start at 1; the literal 3 that Light uses as its default type equals
// D3DLIGHT_DIRECTIONAL.
constexpr uint32_t D3DLIGHT_SPOT = 2;
constexpr uint32_t D3DLIGHT_DIRECTIONAL = 3;

// Reinterprets a float render-state value (FOGSTART, POINTSIZE...).
inline uint32_t FloatToState(float value) {
  uint32_t bits;
  // Copies the bits instead of converting the number: 64.0f becomes 0x42800000, where a cast would
  // give 64. Reading the float through a uint32_t pointer would break the aliasing rules.
  __builtin_memcpy(&bits, &value, 4);
  return bits;
}
// The inverse of FloatToState. It fits just the slots that hold float bits; an integer state such
// as 1 would come out as a tiny number close to 0.
inline float StateToFloat(uint32_t bits) {
  float value;
  __builtin_memcpy(&value, &bits, 4);
  return value;
}

}  // namespace gfx
