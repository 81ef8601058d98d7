#pragma once
// The device trace file: what a recorder in front of the graphics device writes and what the
// replayers read. This header stands alone (standard C++20 only, no other header of the
// project) so that the Windows replayer, built with mingw-w64 against the real Direct3D 8,
// compiles the same reader.
//
// Layout. Every number is little-endian; u32 and i32 are 4 bytes, f32 an IEEE single.
//
//   file    = magic "CVLTRACE" (8 bytes), u32 version (kVersion), u32 flags (0), record*
//   record  = u32 op, u32 size, i32 result, size bytes of arguments
//
// `result` is what the call returned to the player (a Result code; SetLOD: the old LOD).
// A reader skips records whose op it does not know, by size. A trace begins with Info,
// CreateDevice and DeviceCaps, and ends with an End record; one that stops without it was
// cut off (the recording program died). Multisampling is always off in traces.
//
// Objects are numbered by the recorder: every texture, cube texture, vertex buffer, index
// buffer and surface the player receives gets an id (1, 2, ... never reused); 0 is null. An
// id lives until its Destroy record: the player released its last reference (the device may
// still hold it bound; a replayer keeps one reference per live id). A call that hands the
// player an object (Create*, GetBackBuffer, GetSurfaceLevel, GetRenderTarget, ...) names its
// id; an object the player already holds keeps its id. Shader handles and state-block
// tokens are recorded as the player saw them; a replayer maps them to its own.
//
// Arguments of each op, in order ("rect" = i32 left, top, right, bottom; "optrect" = u32
// present (0/1) then a rect, zeros when absent; "blob" = u32 byte count then the bytes;
// "tokens" = u32 count then count u32; "pp" = present parameters: u32 BackBufferWidth,
// BackBufferHeight, BackBufferFormat, BackBufferCount, MultiSampleType, SwapEffect,
// Windowed, EnableAutoDepthStencil, AutoDepthStencilFormat, Flags,
// FullScreen_RefreshRateInHz, FullScreen_PresentationInterval):
//
//   CreateDevice      u32 adapter, u32 deviceType, u32 behaviorFlags, pp
//   DeviceCaps        53 words in D3DCAPS8's order and layout (212 bytes; u32 fields,
//                     f32 for MaxVertexW, the guard band, ExtentsAdjust, MaxPointSize and
//                     MaxPixelShaderValue), then u32 depthTextures (depth formats can be
//                     textures). Follows CreateDevice and every successful Reset.
//   Reset             pp
//   TestCooperativeLevel, BeginScene, EndScene, BeginStateBlock, SimulateDeviceLoss: none
//   Present           optrect source, optrect dest
//   Clear             u32 count, u32 flags, u32 color, f32 z, u32 stencil, u32 hasRects,
//                     then count rects when hasRects
//   GetBackBuffer     u32 index, u32 type, u32 id
//   GetFrontBuffer    u32 destId
//   CreateTexture     u32 id, width, height, levels, usage, format, pool
//   CreateCubeTexture u32 id, edge, levels, usage, format, pool
//   CreateVertexBuffer u32 id, length, usage, fvf, pool
//   CreateIndexBuffer u32 id, length, usage, format, pool
//   CreateRenderTarget u32 id, width, height, format, multiSample, lockable
//   CreateDepthStencilSurface u32 id, width, height, format, multiSample
//   CreateImageSurface u32 id, width, height, format
//   GetSurfaceLevel   u32 textureId, level, id
//   GetCubeMapSurface u32 cubeId, face, level, id
//   GetRenderTarget, GetDepthStencilSurface   u32 id
//   GetTexture        u32 stage, u32 id          GetStreamSource   u32 stream, u32 id
//   GetIndices        u32 id  (each Get: id 0 when the device had nothing there)
//   Destroy           u32 id
//   SetRenderTarget   u32 renderTargetId, u32 depthStencilId
//   SetViewport       u32 X, Y, Width, Height, f32 MinZ, MaxZ
//   SetTransform, MultiplyTransform   u32 state, 16 f32 (row-major, D3DMATRIX)
//   SetMaterial       17 f32: Diffuse, Ambient, Specular, Emissive (r g b a each), Power
//   SetLight          u32 index, then D3DLIGHT8's 104 bytes: u32 Type, Diffuse, Specular,
//                     Ambient (4 f32 each), Position, Direction (3 f32 each), f32 Range,
//                     Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi
//   LightEnable       u32 index, u32 enable
//   SetClipPlane      u32 index, 4 f32
//   SetRenderState    u32 state, u32 value
//   SetTextureStageState u32 stage, u32 type, u32 value
//   SetTexture        u32 stage, u32 textureId (a texture or cube texture, 0 none)
//   ValidateDevice    u32 numPasses
//   EndStateBlock     u32 token
//   ApplyStateBlock, CaptureStateBlock, DeleteStateBlock   u32 token
//   SetVertexShader   u32 isShader (0: value is a vertex format code, 1: a shader handle), u32 value
//   SetPixelShader    u32 handle (0 none)
//   CreateVertexShader u32 handle, u32 usage, tokens declaration (through its end token),
//                     tokens function (through its end token; count 0: none)
//   DeleteVertexShader, DeletePixelShader   u32 handle
//   CreatePixelShader u32 handle, tokens function
//   SetVertexShaderConstant, SetPixelShaderConstant   u32 register, u32 count, count * 4 f32
//   SetStreamSource   u32 stream, u32 bufferId, u32 stride
//   SetIndices        u32 bufferId, u32 baseVertexIndex
//   DrawPrimitive     u32 type, startVertex, primitiveCount
//   DrawIndexedPrimitive u32 type, minIndex, numVertices, startIndex, primitiveCount
//   DrawPrimitiveUP   u32 type, primitiveCount, stride, blob vertices (all the draw reads)
//   DrawIndexedPrimitiveUP u32 type, minIndex, numVertices, primitiveCount, indexFormat,
//                     stride, blob indices, blob vertices (from vertex 0 through
//                     minIndex + numVertices - 1)
//   TextureUnlock     u32 textureId, level, lockFlags, optrect, u32 rowBytes, u32 rows,
//                     rows * rowBytes bytes: the locked area as the player left it at
//                     UnlockRect, row 0 the top row (block rows for DXT formats)
//   CubeUnlock        u32 cubeId, face, level, lockFlags, optrect, rowBytes, rows, bytes
//   SurfaceUnlock     u32 surfaceId, lockFlags, optrect, rowBytes, rows, bytes
//   VertexBufferUnlock, IndexBufferUnlock   u32 bufferId, offset, size (resolved: never 0),
//                     lockFlags, then size bytes
//   AddDirtyRect      u32 textureId, optrect
//   CubeAddDirtyRect  u32 cubeId, face, optrect
//   SetLOD            u32 textureId, lod (result: the previous LOD)
//   PreLoad           u32 id
//   FrameMark         u32 frameNumber: the frame dump takes picture frameNumber here (the last
//                     presented image); not a device call. Traces without marks number
//                     their Presents 1, 2, ...
//   Readback          u32 surfaceId: the program read this render target's pixels back here
//                     (a test looking at what it drew); not a device call. A trace that holds
//                     readbacks is pictured by them, numbered 1, 2, ... in order (its Presents
//                     give no pictures): the pictures are what the program looked at.
//   Info              blob UTF-8 text: what recorded the trace, for people
//   End               none: the device was released
//
// Read-only locks, and calls that only read state back (Get* of values, GetDesc), are not
// recorded: replaying them changes nothing.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gfx::trace {

inline constexpr char kMagic[8] = {'C', 'V', 'L', 'T', 'R', 'A', 'C', 'E'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kHeaderBytes = 16;
inline constexpr uint32_t kRecordHeadBytes = 12;
inline constexpr uint32_t kCapsWords = 53;

enum Op : uint32_t {
  kCreateDevice = 1,
  kDeviceCaps = 2,
  kReset = 3,
  kTestCooperativeLevel = 4,
  kPresent = 5,
  kBeginScene = 6,
  kEndScene = 7,
  kClear = 8,
  kGetBackBuffer = 9,
  kGetFrontBuffer = 10,
  kCreateTexture = 11,
  kCreateCubeTexture = 12,
  kCreateVertexBuffer = 13,
  kCreateIndexBuffer = 14,
  kCreateRenderTarget = 15,
  kCreateDepthStencilSurface = 16,
  kCreateImageSurface = 17,
  kGetSurfaceLevel = 18,
  kGetCubeMapSurface = 19,
  kGetRenderTarget = 20,
  kGetDepthStencilSurface = 21,
  kDestroy = 22,
  kSetRenderTarget = 23,
  kSetViewport = 24,
  kSetTransform = 25,
  kMultiplyTransform = 26,
  kSetMaterial = 27,
  kSetLight = 28,
  kLightEnable = 29,
  kSetClipPlane = 30,
  kSetRenderState = 31,
  kSetTextureStageState = 32,
  kSetTexture = 33,
  kValidateDevice = 34,
  kBeginStateBlock = 35,
  kEndStateBlock = 36,
  kApplyStateBlock = 37,
  kCaptureStateBlock = 38,
  kDeleteStateBlock = 39,
  kSetVertexShader = 40,
  kSetPixelShader = 41,
  kCreateVertexShader = 42,
  kDeleteVertexShader = 43,
  kCreatePixelShader = 44,
  kDeletePixelShader = 45,
  kSetVertexShaderConstant = 46,
  kSetPixelShaderConstant = 47,
  kSetStreamSource = 48,
  kSetIndices = 49,
  kDrawPrimitive = 50,
  kDrawIndexedPrimitive = 51,
  kDrawPrimitiveUP = 52,
  kDrawIndexedPrimitiveUP = 53,
  kTextureUnlock = 54,
  kCubeUnlock = 55,
  kSurfaceUnlock = 56,
  kVertexBufferUnlock = 57,
  kIndexBufferUnlock = 58,
  kAddDirtyRect = 59,
  kCubeAddDirtyRect = 60,
  kSetLOD = 61,
  kPreLoad = 62,
  kSimulateDeviceLoss = 63,
  kFrameMark = 64,
  kInfo = 65,
  kEnd = 66,
  kGetTexture = 67,
  kGetStreamSource = 68,
  kGetIndices = 69,
  kReadback = 70,
  kOpCount
};

// The op's name as this header spells it ("SetRenderState"); "op N" for unknown ones.
inline std::string OpName(uint32_t op) {
  static const char* const kNames[] = {
      nullptr, "CreateDevice", "DeviceCaps", "Reset", "TestCooperativeLevel", "Present", "BeginScene", "EndScene",
      "Clear", "GetBackBuffer", "GetFrontBuffer", "CreateTexture", "CreateCubeTexture", "CreateVertexBuffer",
      "CreateIndexBuffer", "CreateRenderTarget", "CreateDepthStencilSurface", "CreateImageSurface",
      "GetSurfaceLevel", "GetCubeMapSurface", "GetRenderTarget", "GetDepthStencilSurface", "Destroy",
      "SetRenderTarget", "SetViewport", "SetTransform", "MultiplyTransform", "SetMaterial", "SetLight",
      "LightEnable", "SetClipPlane", "SetRenderState", "SetTextureStageState", "SetTexture", "ValidateDevice",
      "BeginStateBlock", "EndStateBlock", "ApplyStateBlock", "CaptureStateBlock", "DeleteStateBlock",
      "SetVertexShader", "SetPixelShader", "CreateVertexShader", "DeleteVertexShader", "CreatePixelShader",
      "DeletePixelShader", "SetVertexShaderConstant", "SetPixelShaderConstant", "SetStreamSource", "SetIndices",
      "DrawPrimitive", "DrawIndexedPrimitive", "DrawPrimitiveUP", "DrawIndexedPrimitiveUP", "TextureUnlock",
      "CubeUnlock", "SurfaceUnlock", "VertexBufferUnlock", "IndexBufferUnlock", "AddDirtyRect",
      "CubeAddDirtyRect", "SetLOD", "PreLoad", "SimulateDeviceLoss", "FrameMark", "Info", "End", "GetTexture",
      "GetStreamSource", "GetIndices", "Readback"};
  static_assert(sizeof kNames / sizeof kNames[0] == kOpCount, "one name per op");
  if (op > 0 && op < kOpCount) return kNames[op];
  return "op " + std::to_string(op);
}

// How many vertices (or indices) a draw of `count` primitives of D3DPRIMITIVETYPE `type`
// reads: what the blobs of DrawPrimitiveUP and DrawIndexedPrimitiveUP hold.
inline uint32_t VerticesOf(uint32_t type, uint32_t count) {
  switch (type) {
    case 1: return count;                     // point list
    case 2: return count * 2;                 // line list
    case 3: return count ? count + 1 : 0;     // line strip
    case 4: return count * 3;                 // triangle list
    case 5:                                   // triangle strip
    case 6: return count ? count + 2 : 0;     // triangle fan
    default: return 0;
  }
}

struct TraceRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Reads one record's arguments. Reading past the end yields zeros and clears ok(), so a
// caller reads every field and checks once.
class ArgReader {
 public:
  ArgReader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  uint32_t U32() {
    uint8_t b[4] = {};
    Take(b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  }
  int32_t I32() { return int32_t(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  void F32s(float* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = F32();
  }
  // An optrect: false (and a zero rect) when absent.
  bool OptRect(TraceRect& rect) {
    const bool present = U32() != 0;
    rect.left = I32();
    rect.top = I32();
    rect.right = I32();
    rect.bottom = I32();
    return present;
  }
  // `count` bytes in place, or nullptr (and not ok) when fewer remain.
  const uint8_t* Bytes(uint32_t count) {
    if (count > size_ - offset_) {
      ok_ = false;
      offset_ = size_;
      return nullptr;
    }
    const uint8_t* p = data_ + offset_;
    offset_ += count;
    return p;
  }
  // A blob: its bytes in place and their count.
  const uint8_t* Blob(uint32_t& count) {
    count = U32();
    const uint8_t* p = Bytes(count);
    if (!p) count = 0;
    return p;
  }
  // Tokens, copied out (the record's bytes need not be aligned).
  std::vector<uint32_t> Tokens() {
    const uint32_t count = U32();
    std::vector<uint32_t> tokens;
    if (count > (size_ - offset_) / 4) {
      ok_ = false;
      offset_ = size_;
      return tokens;
    }
    tokens.resize(count);
    for (uint32_t& t : tokens) t = U32();
    return tokens;
  }

  bool ok() const { return ok_; }
  uint32_t Remaining() const { return size_ - offset_; }

 private:
  void Take(uint8_t* out, uint32_t count) {
    if (const uint8_t* p = Bytes(count)) std::memcpy(out, p, count);
  }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t offset_ = 0;
  bool ok_ = true;
};

struct Record {
  uint32_t op = 0;
  int32_t result = 0;
  const uint8_t* data = nullptr;  // the arguments, inside the reader's bytes
  uint32_t size = 0;
  uint64_t offset = 0;  // of the record in the file, for messages
  ArgReader Args() const { return ArgReader(data, size); }
};

// Walks the records of a trace held in memory.
class TraceReader {
 public:
  // The bytes must outlive the reader and the records it hands out.
  TraceReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  explicit TraceReader(const std::vector<uint8_t>& bytes) : TraceReader(bytes.data(), bytes.size()) {}

  // Checks the header; on failure `error` says what is wrong.
  bool Open(std::string& error) {
    if (size_ < kHeaderBytes || std::memcmp(data_, kMagic, 8) != 0) {
      error = "not a device trace (no CVLTRACE header)";
      return false;
    }
    ArgReader head(data_ + 8, 8);
    version_ = head.U32();
    if (version_ != kVersion) {
      error = "device trace version " + std::to_string(version_) + ", this program reads version " +
              std::to_string(kVersion);
      return false;
    }
    offset_ = kHeaderBytes;
    return true;
  }

  // The next record; false at the End record or where the bytes stop. After false,
  // error() is empty for a proper end and says what is wrong otherwise.
  bool Next(Record& record) {
    if (ended_) return false;
    if (size_ - offset_ < kRecordHeadBytes) {
      error_ = offset_ == size_ ? "the trace stops without its End record (cut off)"
                                : "the trace stops inside a record head at byte " + std::to_string(offset_);
      ended_ = true;
      return false;
    }
    ArgReader head(data_ + offset_, kRecordHeadBytes);
    record.op = head.U32();
    record.size = head.U32();
    record.result = head.I32();
    record.offset = offset_;
    if (record.size > size_ - offset_ - kRecordHeadBytes) {
      error_ = OpName(record.op) + " record at byte " + std::to_string(offset_) + " runs past the end of the trace";
      ended_ = true;
      return false;
    }
    record.data = data_ + offset_ + kRecordHeadBytes;
    offset_ += kRecordHeadBytes + record.size;
    if (record.op == kEnd) {
      ended_ = true;
      return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }
  uint32_t version() const { return version_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t offset_ = 0;
  uint32_t version_ = 0;
  bool ended_ = false;
  std::string error_;
};

// Builds records into a byte buffer: Begin, the arguments, End (which fills in the size).
class RecordWriter {
 public:
  std::vector<uint8_t>& Bytes() { return bytes_; }

  void Header() {
    for (char c : kMagic) bytes_.push_back(uint8_t(c));
    U32(kVersion);
    U32(0);
  }
  void Begin(uint32_t op, int32_t result) {
    start_ = bytes_.size();
    U32(op);
    U32(0);
    I32(result);
  }
  void End() {
    const uint32_t size = uint32_t(bytes_.size() - start_ - kRecordHeadBytes);
    for (int i = 0; i < 4; ++i) bytes_[start_ + 4 + i] = uint8_t(size >> (8 * i));
  }

  void U32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void F32s(const float* v, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) F32(v[i]);
  }
  void OptRect(const TraceRect* rect) {
    U32(rect ? 1 : 0);
    const TraceRect zero;
    const TraceRect& r = rect ? *rect : zero;
    I32(r.left);
    I32(r.top);
    I32(r.right);
    I32(r.bottom);
  }
  void Raw(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
  }
  void Blob(const void* data, uint32_t count) {
    U32(count);
    Raw(data, count);
  }
  void Tokens(const uint32_t* tokens, uint32_t count) {
    U32(count);
    for (uint32_t i = 0; i < count; ++i) U32(tokens[i]);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t start_ = 0;
};

}  // namespace gfx::trace
