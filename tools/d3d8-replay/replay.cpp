// d3d8-replay: replays a device trace through the real Direct3D 8 (d3d8.dll, under Wine or
// Windows) and writes the presented frames (in a drawing test's trace: the render targets
// the test read back) as PNG files, named and numbered as our own replay names them, so the
// two sets of pictures can be compared file by file.
//
//   d3d8-replay TRACE -o DIR [--every N] [--draws FRAME] [--quiet] [--fixed-function-depth]
//
// --every N keeps frames 1, N + 1, 2N + 1, ... as our replay does. --draws FRAME writes, in
// place of the frames, the render target after each draw of that one frame (frameNNNNNN.png
// numbered by draw, as `stagewright replay --draws` does) and the states the trace set up to
// each draw (draws.txt), to find the first draw whose result differs.
//
// Draws that sample a depth texture without a pixel shader are drawn through the ps.1.1
// program equivalent to their stages (stage_shader.h): Wine's fixed-function pipeline does not
// compare depth textures. --fixed-function-depth draws them as recorded, to show that.
//
// The device is a windowed HAL device with software vertex processing on a hidden window.
// Calls that failed when recorded are not replayed; a call that succeeded when recorded
// and fails here stops the replay with the call's name, since the picture would be wrong
// from there on (usually a format, a shader version or a cap this device lacks).
//
// mingw-w64 has no import library for d3d8.dll: it is loaded at run time. Only this tool
// uses the real platform headers; the trace reader is the project's own header.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <d3d8.h>

#include <cmath>
#include "hidden_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "platform/gfx/trace/trace_format.h"
#include "stage_shader.h"

namespace {

using gfx::trace::ArgReader;
using gfx::trace::OpName;
using gfx::trace::Record;
using gfx::trace::TraceRect;

// Releases the device before a failing exit: a process that leaves with the device (and
// its driver's threads) alive is at times killed by Wine on its way out, which hides the
// exit status.
void (*gReleaseBeforeExit)() = nullptr;

// Ends the process with status 1 after printing the message. The hook is cleared before it is
// called, so a failure raised while releasing cannot call it a second time. Before a Replayer
// exists the hook is null and the process simply exits.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "d3d8-replay: %s\n", message.c_str());
  std::fflush(stderr);
  if (auto release = gReleaseBeforeExit) {
    gReleaseBeforeExit = nullptr;
    release();
  }
  std::exit(1);
}

// Eight hex digits with the prefix and the terminator take 11 characters, so the buffer of 16 has
// room. D3DERR_INVALIDCALL, for example, comes out as 0x8876086C.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The tag stored beside each object. Get compares it before casting the IUnknown back, so a trace
// that names a buffer where a texture belongs stops with a message instead of a wrong cast. Plain
// and cube textures are kept apart because their interfaces differ.
enum class Kind { Texture, Cube, VertexBuffer, IndexBuffer, Surface };

// An object the trace made or fetched. Its entry in objects_ owns one COM reference, given up when
// the id is reused (Keep), destroyed (kDestroy) or left over at the end (Release).
struct Object {
  Kind kind;
  IUnknown* unknown;
};

// A Direct3D state number with the name that draws.txt prints for it.
struct StateName {
  uint32_t value;
  const char* name;
};

// The render states that AfterDraw writes for each draw, in this order. A state missing from the
// table does not appear in draws.txt; adding a row is all it takes to log another.
const StateName kRenderStates[] = {
    {D3DRS_ZENABLE, "ZENABLE"}, {D3DRS_FILLMODE, "FILLMODE"}, {D3DRS_SHADEMODE, "SHADEMODE"},
    {D3DRS_ZWRITEENABLE, "ZWRITEENABLE"}, {D3DRS_ALPHATESTENABLE, "ALPHATESTENABLE"}, {D3DRS_SRCBLEND, "SRCBLEND"},
    {D3DRS_DESTBLEND, "DESTBLEND"}, {D3DRS_CULLMODE, "CULLMODE"}, {D3DRS_ZFUNC, "ZFUNC"}, {D3DRS_ALPHAREF, "ALPHAREF"},
    {D3DRS_ALPHAFUNC, "ALPHAFUNC"}, {D3DRS_DITHERENABLE, "DITHERENABLE"}, {D3DRS_ALPHABLENDENABLE, "ALPHABLENDENABLE"},
    {D3DRS_FOGENABLE, "FOGENABLE"}, {D3DRS_SPECULARENABLE, "SPECULARENABLE"}, {D3DRS_FOGCOLOR, "FOGCOLOR"},
    {D3DRS_FOGTABLEMODE, "FOGTABLEMODE"}, {D3DRS_STENCILENABLE, "STENCILENABLE"}, {D3DRS_STENCILFUNC, "STENCILFUNC"},
    {D3DRS_STENCILREF, "STENCILREF"}, {D3DRS_STENCILMASK, "STENCILMASK"}, {D3DRS_STENCILPASS, "STENCILPASS"},
    {D3DRS_TEXTUREFACTOR, "TEXTUREFACTOR"}, {D3DRS_LIGHTING, "LIGHTING"}, {D3DRS_AMBIENT, "AMBIENT"},
    {D3DRS_FOGVERTEXMODE, "FOGVERTEXMODE"}, {D3DRS_COLORVERTEX, "COLORVERTEX"}, {D3DRS_LOCALVIEWER, "LOCALVIEWER"},
    {D3DRS_NORMALIZENORMALS, "NORMALIZENORMALS"}, {D3DRS_DIFFUSEMATERIALSOURCE, "DIFFUSEMATERIALSOURCE"},
    {D3DRS_VERTEXBLEND, "VERTEXBLEND"}, {D3DRS_COLORWRITEENABLE, "COLORWRITEENABLE"}, {D3DRS_BLENDOP, "BLENDOP"},
};

// The same for texture stage states, written once for each stage that AfterDraw visits.
const StateName kStageStates[] = {
    {D3DTSS_COLOROP, "COLOROP"},     {D3DTSS_COLORARG1, "COLORARG1"},     {D3DTSS_COLORARG2, "COLORARG2"},
    {D3DTSS_COLORARG0, "COLORARG0"}, {D3DTSS_ALPHAOP, "ALPHAOP"},         {D3DTSS_ALPHAARG1, "ALPHAARG1"},
    {D3DTSS_ALPHAARG2, "ALPHAARG2"}, {D3DTSS_RESULTARG, "RESULTARG"},     {D3DTSS_TEXCOORDINDEX, "TEXCOORDINDEX"},
    {D3DTSS_ADDRESSU, "ADDRESSU"},   {D3DTSS_ADDRESSV, "ADDRESSV"},       {D3DTSS_MAGFILTER, "MAGFILTER"},
    {D3DTSS_MINFILTER, "MINFILTER"}, {D3DTSS_MIPFILTER, "MIPFILTER"},     {D3DTSS_MAXMIPLEVEL, "MAXMIPLEVEL"},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "TEXTURETRANSFORMFLAGS"},
};

// Settings from the command line. `every` must stay at least 1, since it is the divisor of two
// remainders; main rejects 0. `drawsFrame` is signed and 64 bits wide so that -1 can mean "not in
// --draws mode" beside the whole range of 32-bit frame numbers.
struct Options {
  std::string trace, out;
  uint32_t every = 1;
  int64_t drawsFrame = -1;
  bool quiet = false;
  bool fixedFunctionDepth = false;  // no ps.1.1 equivalent for depth-texture draws
};

RECT ToRect(const TraceRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// Replays the records of one trace on one real device. Ids and handles in a trace are those of the
// recorded run, so the class keeps maps from them to what this device returned, and each call goes
// through those maps. One instance at a time: the exit hook reaches it through a single static
// pointer.
class Replayer {
 public:
  // The hook is a plain function pointer, so its lambda cannot capture `this`; the static pointer
  // carries it instead. The options are held by reference and must outlive the replayer.
  explicit Replayer(const Options& options) : options_(options) {
    static Replayer* self;
    self = this;
    gReleaseBeforeExit = [] { self->Release(); };
  }

  // Reads the trace twice. NumberFrames goes through it first because a frame's mark comes after
  // its Present, while the picture is taken during that Present, when the number must already be
  // known. The second pass makes the calls.
  void Run(const std::vector<uint8_t>& bytes) {
    gfx::trace::TraceReader reader(bytes);
    std::string error;
    if (!reader.Open(error)) Fail(options_.trace + ": " + error);
    NumberFrames(bytes);
    Record r;
    while (reader.Next(r)) {
      // Check, Get and Mapped name the current op and its byte offset through this pointer, so it
      // is set before the record is replayed.
      record_ = &r;
      Replay(r);
    }
    // Next also returns false when the trace is damaged, so the end of the loop alone does not
    // mean that the whole trace was read.
    if (!reader.error().empty()) Fail(options_.trace + ": " + reader.error());
    Release();
    if (!options_.quiet) std::printf("d3d8-replay: %u frames presented, %u pictures written\n", presents_, written_);
    // Printed even with --quiet. The first number counts draws, the second distinct programs: 300
    // draws with the same stage setup give 300 and 1.
    if (depthDraws_)
      std::printf("d3d8-replay: %u draws sampling a depth texture without a pixel shader were drawn with an "
                  "equivalent ps.1.1 program (%zu programs): Wine's fixed-function pipeline does not compare "
                  "depth textures\n",
                  depthDraws_, stageShaders_.size());
  }

 private:
  // Which Present each picture belongs to: a FrameMark names the frame the dump takes at
  // that point, the last presented image; without marks Presents count 1, 2, ...
  void NumberFrames(const std::vector<uint8_t>& bytes) {
    gfx::trace::TraceReader reader(bytes);
    std::string error;
    // The result is not looked at: Run has just opened the same bytes successfully.
    reader.Open(error);
    Record r;
    uint32_t present = 0;
    bool marks = false;
    std::map<uint32_t, uint32_t> marked;
    while (reader.Next(r)) {
      // Failed Presents are left out here because Replay skips them too. The count therefore
      // agrees with presents_ during the replay, which is what makes the map's keys fit.
      if (r.op == gfx::trace::kPresent && r.result >= 0) ++present;
      // A mark belongs to the latest successful Present, and a mark before the first one is
      // ignored. With the sequence Present, Present, mark 1, the map holds only 2 -> 1: the second
      // Present is written as frame 1 and the first gives no picture. If several marks follow one
      // Present, the last one counts.
      if (r.op == gfx::trace::kFrameMark && present) {
        marks = true;
        marked[present] = r.Args().U32();
      }
      readbacks_ = readbacks_ || r.op == gfx::trace::kReadback;
    }
    // A trace with readbacks is pictured by them alone.
    if (readbacks_) return;
    if (marks) {
      frameOfPresent_ = marked;
    } else {
      for (uint32_t p = 1; p <= present; ++p) frameOfPresent_[p] = p;
    }
    // Turns the frame asked for with --draws into the Present that ends it. When no frame has that
    // number drawsPresent_ stays 0, which AfterDraw does not match because it compares with
    // presents_ + 1.
    for (const auto& [p, frame] : frameOfPresent_)
      if (int64_t(frame) == options_.drawsFrame) drawsPresent_ = p;
  }

  // Replay drops calls that failed when recorded, so a failure here is a difference between the
  // two devices. Calls the tool makes for itself, such as copying a picture, are checked here too
  // and are reported under the record being replayed.
  void Check(HRESULT hr) {
    if (FAILED(hr))
      Fail(OpName(record_->op) + " at byte " + std::to_string(record_->offset) + " failed with " + Hex(hr) +
           " on this Direct3D 8 device, where the recorded device succeeded");
  }

  // Returns the live object for a recorded id. Id 0 stands for null; an unknown id or one of
  // another kind ends the replay. The pointer is borrowed: no reference is added, so callers must
  // not release it.
  template <class T>
  T* Get(uint32_t id, Kind kind) {
    if (id == 0) return nullptr;
    auto it = objects_.find(id);
    if (it == objects_.end() || it->second.kind != kind)
      Fail(OpName(record_->op) + " at byte " + std::to_string(record_->offset) + " names object " +
           std::to_string(id) + ", which the trace has not made");
    return static_cast<T*>(it->second.unknown);
  }
  // For calls that take either kind of texture. Cubes are handled here; anything else goes to Get,
  // which accepts plain textures and reports the rest.
  IDirect3DBaseTexture8* BaseTexture(uint32_t id) {
    if (id == 0) return nullptr;
    auto it = objects_.find(id);
    if (it != objects_.end() && it->second.kind == Kind::Cube) return static_cast<IDirect3DCubeTexture8*>(it->second.unknown);
    return Get<IDirect3DTexture8>(id, Kind::Texture);
  }
  // Takes over the caller's reference and files it under the id, releasing what the id held
  // before. Fetching the same object again under the same id is fine: the new reference was taken
  // before the old one is dropped, so the object does not die in between.
  void Keep(uint32_t id, Kind kind, IUnknown* object) {
    auto it = objects_.find(id);
    if (it != objects_.end()) it->second.unknown->Release();
    objects_[id] = Object{kind, object};
  }

  // Reads the twelve words of the recorded parameters in their order and replaces those that a
  // windowed replay must fix. A word that is not used must still be read, or the ones after it
  // shift. CreateDevice and kReset share this, so a reset keeps the same overrides.
  static D3DPRESENT_PARAMETERS ReadPresentParams(ArgReader& a, HWND window) {
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = a.U32();
    pp.BackBufferHeight = a.U32();
    pp.BackBufferFormat = D3DFORMAT(a.U32());
    pp.BackBufferCount = a.U32();
    a.U32();  // multisampling: always off in traces
    a.U32();  // swap effect: copy here, so the back buffer still holds the frame after Present
    a.U32();  // windowed: always here, on a hidden window
    pp.EnableAutoDepthStencil = a.U32();
    pp.AutoDepthStencilFormat = D3DFORMAT(a.U32());
    // The lockable flag is dropped because pictures are taken by copying the back buffer to a
    // surface of its own, not by locking it.
    pp.Flags = a.U32() & ~D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    a.U32();
    a.U32();
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    // Replaces the count read above: Direct3D 8 allows just one back buffer with the copy swap
    // effect.
    pp.BackBufferCount = 1;
    pp.hDeviceWindow = window;
    // Formats other than A8R8G8B8 become X8R8G8B8, so a back buffer recorded as R5G6B5 is rendered
    // with 8 bits per channel. These are also the two formats WritePicture accepts.
    if (pp.BackBufferFormat != D3DFMT_A8R8G8B8) pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    return pp;
  }

  // Loads the runtime, then reads the arguments in trace order: adapter, device type, behavior
  // flags and the present parameters. The window is made before the parameters are read because
  // they hold its handle.
  void CreateDevice(ArgReader& a) {
    HMODULE module = LoadLibraryA("d3d8.dll");
    if (!module) Fail("d3d8.dll cannot be loaded");
    using CreateFn = IDirect3D8*(WINAPI*)(UINT);
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate8")));
    if (!create) Fail("d3d8.dll has no Direct3DCreate8");
    d3d_ = create(D3D_SDK_VERSION);
    if (!d3d_) Fail("Direct3DCreate8 failed");
    const UINT adapter = a.U32();
    a.U32();  // device type: always the HAL here
    const DWORD behavior = a.U32();
    window_ = CreateHiddenWindow("d3d8-replay");
    D3DPRESENT_PARAMETERS pp = ReadPresentParams(a, window_);
    // The vertex processing modes exclude one another, so the recorded one is cleared before
    // software is set. The pure device flag must go as well: such a device does not answer most
    // state queries, and BeginDraw and AfterDraw depend on them. Other recorded flags pass
    // through.
    const DWORD flags = (behavior & ~(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING |
                                      D3DCREATE_PUREDEVICE)) |
                        D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    Check(d3d_->CreateDevice(adapter, D3DDEVTYPE_HAL, window_, flags, &pp, &device_));
    width_ = pp.BackBufferWidth;
    height_ = pp.BackBufferHeight;
  }

  // The recorded device's caps against this one's: what a demo may rely on and this device
  // lacks is named now; the call that needs it then stops the replay.
  void CompareCaps(ArgReader& a) {
    uint32_t words[gfx::trace::kCapsWords];
    for (uint32_t& w : words) w = a.U32();
    D3DCAPS8 caps = {};
    device_->GetDeviceCaps(&caps);
    // The words are copied over the struct as they are, so the sizes must match for the fields to
    // line up.
    static_assert(sizeof(D3DCAPS8) == gfx::trace::kCapsWords * 4, "the trace holds D3DCAPS8's layout");
    D3DCAPS8 recorded;
    std::memcpy(&recorded, words, sizeof recorded);
    auto note = [&](const char* what, unsigned long want, unsigned long have) {
      if (have < want && !options_.quiet)
        std::fprintf(stderr, "d3d8-replay: the recorded device has %s %lu, this one %lu\n", what, want, have);
    };
    note("MaxTextureBlendStages", recorded.MaxTextureBlendStages, caps.MaxTextureBlendStages);
    note("MaxSimultaneousTextures", recorded.MaxSimultaneousTextures, caps.MaxSimultaneousTextures);
    // The high word of a shader version only tells pixel from vertex shaders; the low word holds
    // major and minor. It is printed in decimal, so version 1.4 (0x0104) shows as 260 and 1.1
    // (0x0101) as 257.
    note("PixelShaderVersion (low word)", recorded.PixelShaderVersion & 0xFFFF, caps.PixelShaderVersion & 0xFFFF);
    note("VertexShaderVersion (low word)", recorded.VertexShaderVersion & 0xFFFF, caps.VertexShaderVersion & 0xFFFF);
    note("MaxTextureWidth", recorded.MaxTextureWidth, caps.MaxTextureWidth);
    // Whether pre-transformed vertices are depth clipped (else clamped) follows this cap.
    const DWORD clip = D3DPMISCCAPS_CLIPTLVERTS;
    if ((recorded.PrimitiveMiscCaps & clip) != (caps.PrimitiveMiscCaps & clip) && !options_.quiet)
      std::fprintf(stderr, "d3d8-replay: the recorded device %s CLIPTLVERTS, this one %s: pre-transformed depth "
                   "outside 0..1 is %s here\n", recorded.PrimitiveMiscCaps & clip ? "has" : "lacks",
                   caps.PrimitiveMiscCaps & clip ? "has it" : "lacks it",
                   caps.PrimitiveMiscCaps & clip ? "clipped" : "clamped");
  }

  // Copies `surface` into system memory and writes it as an RGB PNG.
  void WritePicture(IDirect3DSurface8* surface, const std::string& name) {
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    // Both formats keep a pixel in four bytes, blue first, which the loop below relies on.
    if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8)
      Fail("a picture of format " + std::to_string(desc.Format) + " cannot be written");
    // A render target usually cannot be locked, so its pixels are first copied into a system
    // memory surface. CopyRects does not convert, hence the same format and size.
    IDirect3DSurface8* image = nullptr;
    Check(device_->CreateImageSurface(desc.Width, desc.Height, desc.Format, &image));
    Check(device_->CopyRects(surface, nullptr, 0, image, nullptr));
    D3DLOCKED_RECT locked;
    Check(image->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    std::vector<uint8_t> rgb(size_t(desc.Width) * desc.Height * 3);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows are Pitch bytes apart, which may be more than Width * 4, so each row's start is
      // computed from the pitch.
      const auto* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        uint8_t* p = &rgb[(size_t(y) * desc.Width + x) * 3];
        // Swaps blue-first to red-first and drops the fourth byte. The pixel 0x00FF8000 lies in
        // memory as 00 80 FF 00 and is written as FF 80 00.
        p[0] = row[x * 4 + 2];
        p[1] = row[x * 4 + 1];
        p[2] = row[x * 4 + 0];
      }
    }
    image->UnlockRect();
    image->Release();
    const std::string path = options_.out + "/" + name;
    if (!stbi_write_png(path.c_str(), int(desc.Width), int(desc.Height), 3, rgb.data(), int(desc.Width) * 3))
      Fail("cannot write " + path);
    ++written_;
  }

  // Counts the Present, takes the picture if this one ends a wanted frame, and only then presents.
  // The count is raised first because the keys of frameOfPresent_ start at 1. --every works on
  // frame numbers, not on Presents: with 10, frames 1, 11 and 21 are written. In --draws mode no
  // frame is written here.
  void Present(ArgReader& a) {
    ++presents_;
    auto it = frameOfPresent_.find(presents_);
    if (it != frameOfPresent_.end() && (it->second - 1) % options_.every == 0 && options_.drawsFrame < 0) {
      IDirect3DSurface8* back = nullptr;
      Check(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back));
      char name[32];
      std::snprintf(name, sizeof name, "frame%06u.png", it->second);
      WritePicture(back, name);
      back->Release();
    }
    TraceRect source, dest;
    const bool hasSource = a.OptRect(source), hasDest = a.OptRect(dest);
    RECT s = ToRect(source), d = ToRect(dest);
    Check(device_->Present(hasSource ? &s : nullptr, hasDest ? &d : nullptr, nullptr, nullptr));
  }

  // Bits of a depth format, 0 for any other.
  static uint32_t DepthBits(D3DFORMAT format) {
    // Stencil bits do not count: D24S8 gives 24, so BeginDraw divides by 2^24 - 1 = 16777215. For
    // a color format the 0 means "not a depth texture".
    switch (format) {
      case D3DFMT_D16_LOCKABLE:
      case D3DFMT_D16: return 16;
      case D3DFMT_D15S1: return 15;
      case D3DFMT_D24S8:
      case D3DFMT_D24X8:
      case D3DFMT_D24X4S4: return 24;
      case D3DFMT_D32: return 32;
      default: return 0;
    }
  }

  // Before a draw. Wine's fixed-function pipeline does not compare depth textures (every sample
  // reads 0) while its pixel shaders do, so a draw that samples a depth texture without a pixel
  // shader is drawn with the ps.1.1 program equivalent to its stages (stage_shader.h).
  // A shadow matrix that scales the third coordinate to the depth format's integer range
  // (2^bits - 1, as shadow maps of Direct3D 8's time do) is rescaled to the 0..1 that Wine
  // compares in; the criterion is our device's: the r column outgrows the q column by far
  // more than a projection does.
  void BeginDraw() {
    // Cleared before any early return, so that EndDraw and AfterDraw do not act on what an earlier
    // draw left here.
    depthDraw_ = false;
    if (options_.fixedFunctionDepth) return;
    DWORD shader = 0;
    device_->GetPixelShader(&shader);
    // The trace has bound its own pixel shader, which compares depth textures as it is, so nothing
    // is replaced.
    if (shader) return;
    std::vector<d3d8replay::StageSetup> stages;
    uint32_t depthBits[8] = {};
    bool depth = false;
    for (DWORD s = 0; s < 8; ++s) {
      d3d8replay::StageSetup st = {};
      device_->GetTextureStageState(s, D3DTSS_COLOROP, &st.colorOp);
      // The stages end at the first one whose color operation is disabled; later ones take no part
      // in the draw even if a texture is bound there.
      if (st.colorOp == D3DTOP_DISABLE) break;
      IDirect3DBaseTexture8* texture = nullptr;
      device_->GetTexture(s, &texture);
      st.texture = texture != nullptr;
      if (texture) {
        D3DSURFACE_DESC desc;
        // Only plain textures are examined. A cube texture keeps 0 bits and does not by itself
        // cause a replacement.
        if (texture->GetType() == D3DRTYPE_TEXTURE &&
            SUCCEEDED(static_cast<IDirect3DTexture8*>(texture)->GetLevelDesc(0, &desc)))
          depthBits[s] = DepthBits(desc.Format);
        depth = depth || depthBits[s];
        // GetTexture added a reference. Left in place, it would keep the texture alive after the
        // trace destroys it.
        texture->Release();
      }
      stages.push_back(st);
    }
    // Most of the work lies below this point and is done only for draws that sample a depth
    // texture; for others the device has only been queried, not changed.
    if (!depth) return;
    for (DWORD s = 0; s < stages.size(); ++s) {
      d3d8replay::StageSetup& st = stages[s];
      // Pairs each state with the field that receives it. The pointers lead into `stages`, which
      // must not grow while they are in use.
      const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD*> states[] = {
          {D3DTSS_COLORARG0, &st.colorArg0}, {D3DTSS_COLORARG1, &st.colorArg1}, {D3DTSS_COLORARG2, &st.colorArg2},
          {D3DTSS_ALPHAOP, &st.alphaOp},     {D3DTSS_ALPHAARG0, &st.alphaArg0}, {D3DTSS_ALPHAARG1, &st.alphaArg1},
          {D3DTSS_ALPHAARG2, &st.alphaArg2}, {D3DTSS_RESULTARG, &st.resultArg}};
      for (const auto& [type, value] : states) device_->GetTextureStageState(s, type, value);
    }
    DWORD tfactor = 0, specular = 0;
    device_->GetRenderState(D3DRS_TEXTUREFACTOR, &tfactor);
    device_->GetRenderState(D3DRS_SPECULARENABLE, &specular);
    // With a pixel shader bound the stage operations no longer apply, so whatever they depend on
    // has to go into the program, the texture factor and the specular switch included.
    const d3d8replay::StageShader built = d3d8replay::BuildStageShader(stages, tfactor, specular != 0);
    if (!built.tokens.size())
      Fail(OpName(record_->op) + " at byte " + std::to_string(record_->offset) +
           " samples a depth texture without a pixel shader, which Wine's fixed-function pipeline does not "
           "compare, and its stages have no ps.1.1 equivalent here: " + built.error);
    // Programs are cached by their tokens, so draws whose stages lead to the same program share
    // one handle and it is created once.
    auto it = stageShaders_.find(built.tokens);
    if (it == stageShaders_.end()) {
      DWORD handle = 0;
      Check(device_->CreatePixelShader(built.tokens.data(), &handle));
      it = stageShaders_.emplace(built.tokens, handle).first;
    }
    Check(device_->SetPixelShader(it->second));
    // The list describes this draw only. Without clearing it, EndDraw would also put back matrices
    // saved for an earlier draw.
    restoreTransforms_.clear();
    for (DWORD s = 0; s < stages.size(); ++s) {
      DWORD flags = 0;
      device_->GetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
      // The low byte holds the number of transformed coordinates; the mask removes the projected
      // flag above it. With a count of 0 the matrix is not applied, so it needs no rescaling.
      if (!depthBits[s] || (flags & 0xFF) == D3DTTFF_DISABLE) continue;
      const D3DTRANSFORMSTATETYPE state = D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s);
      D3DMATRIX m;
      device_->GetTransform(state, &m);
      float r = 0, q = 0;
      // Vectors are rows here, so column 2 of the matrix produces the third coordinate, r, and
      // column 3 produces q. The loop sums the squares of both columns to get their lengths.
      for (int i = 0; i < 4; ++i) r += m.m[i][2] * m.m[i][2], q += m.m[i][3] * m.m[i][3];
      r = std::sqrt(r), q = std::sqrt(q);
      // Left alone unless r is more than 256 times as long as q, with 1 standing in when q is 0. A
      // matrix already mapping depth to 0..1 has columns of similar length and stays; one scaled
      // for 24 bits has an r length near 16777215 against a q near 1 and is rescaled.
      if (r <= 256.0f * (q > 0 ? q : 1.0f)) continue;
      // Saved before the change below, so EndDraw can put back exactly what the trace set.
      restoreTransforms_.push_back({state, m});
      // Shifting a 32-bit 1 by 32 is undefined, so that case uses the constant. For 16 bits the
      // divisor is 65535, which turns a scale of 65535 into 1.
      const float units = depthBits[s] >= 32 ? 4294967295.0f : float((1u << depthBits[s]) - 1);
      // Only the column for r is divided; the texture position and q stay as they were.
      for (int i = 0; i < 4; ++i) m.m[i][2] /= units;
      Check(device_->SetTransform(state, &m));
    }
    depthDraw_ = true;
    ++depthDraws_;
  }

  void EndDraw() {
    // Puts back what BeginDraw changed. Zero is the right shader to restore, because BeginDraw
    // goes ahead only when none was bound. depthDraw_ is left set on purpose for AfterDraw, which
    // mentions the replacement in the log.
    if (!depthDraw_) return;
    Check(device_->SetPixelShader(0));
    for (const auto& [state, m] : restoreTransforms_) Check(device_->SetTransform(state, &m));
  }

  // In --draws mode: the render target after one draw of the chosen frame, and the states
  // the trace set up to it.
  void AfterDraw() {
    // Draws made now belong to the next picture, hence the + 1: if the chosen frame ends with
    // Present 3, its draws are those made after presents_ reached 2. With readbacks, the count of
    // pictures plays the same part. Outside --draws mode neither comparison can match.
    if (readbacks_ ? int64_t(pictures_) + 1 != options_.drawsFrame : presents_ + 1 != drawsPresent_) return;
    ++draw_;
    IDirect3DSurface8* target = nullptr;
    Check(device_->GetRenderTarget(&target));
    char name[32];
    std::snprintf(name, sizeof name, "frame%06u.png", draw_);
    WritePicture(target, name);
    target->Release();
    // Opened at the first draw of the chosen frame, so no draws.txt appears when that frame has no
    // draws.
    if (!drawLog_) {
      drawLog_ = std::fopen((options_.out + "/draws.txt").c_str(), "wb");
      if (!drawLog_) Fail("cannot write " + options_.out + "/draws.txt");
    }
    // compare-frames finds a draw's section by a line that begins with "draw N:". The state lines
    // below are indented so that they are not taken for such a heading; keep both forms in step
    // with its DrawStates.
    std::fprintf(drawLog_, "draw %u: %s at byte %llu\n", draw_, OpName(record_->op).c_str(),
                 static_cast<unsigned long long>(record_->offset));
    // The states as the device holds them, state blocks applied included.
    for (const StateName& rs : kRenderStates) {
      DWORD value = 0;
      device_->GetRenderState(D3DRENDERSTATETYPE(rs.value), &value);
      std::fprintf(drawLog_, "  %s = 0x%lX\n", rs.name, static_cast<unsigned long>(value));
    }
    for (DWORD stage = 0; stage < 8; ++stage) {
      DWORD op = 0;
      device_->GetTextureStageState(stage, D3DTSS_COLOROP, &op);
      IDirect3DBaseTexture8* texture = nullptr;
      device_->GetTexture(stage, &texture);
      std::fprintf(drawLog_, "  stage %lu: texture %s", static_cast<unsigned long>(stage), texture ? "bound" : "none");
      if (texture) texture->Release();
      for (const StateName& tss : kStageStates) {
        DWORD value = 0;
        device_->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(tss.value), &value);
        std::fprintf(drawLog_, ", %s 0x%lX", tss.name, static_cast<unsigned long>(value));
      }
      std::fprintf(drawLog_, "\n");
      // Checked after printing, so the stage that ends the chain is still in the log.
      if (op == D3DTOP_DISABLE) break;
    }
    DWORD ps = 0;
    device_->GetPixelShader(&ps);
    std::fprintf(drawLog_, "  vertex shader %s0x%X, pixel shader %s\n", vertexIsShader_ ? "handle " : "fvf ",
                 vertexShader_,
                 ps ? "set" : depthDraw_ ? "none (drawn with the stages' ps.1.1 equivalent: a depth texture)" : "none");
  }

  // Writes what the program had put into a locked surface. The trace holds the finished bytes with
  // their row length and row count, so no knowledge of the pixel format is needed here. Textures
  // and cubes pass the surface of one level, having read the arguments before the flags
  // themselves.
  void Unlock(IDirect3DSurface8* surface, ArgReader& a) {
    const DWORD flags = a.U32();
    TraceRect rect;
    const bool hasRect = a.OptRect(rect);
    const uint32_t rowBytes = a.U32(), rows = a.U32();
    const uint8_t* bytes = a.Bytes(rowBytes * rows);
    if (!bytes) Fail(OpName(record_->op) + " at byte " + std::to_string(record_->offset) + " is cut short");
    RECT r = ToRect(rect);
    D3DLOCKED_RECT locked;
    // Of the recorded flags only the one that suppresses dirty marking is kept.
    Check(surface->LockRect(&locked, hasRect ? &r : nullptr, flags & D3DLOCK_NO_DIRTY_UPDATE));
    // In the trace the rows follow one another rowBytes apart, on the surface Pitch apart, so they
    // are copied one at a time.
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, bytes + size_t(y) * rowBytes,
                  rowBytes);
    Check(surface->UnlockRect());
  }

  // DWORD is unsigned long on Windows, a different type from uint32_t although both have 32 bits,
  // so the elements are copied into a new vector.
  static std::vector<DWORD> Dwords(const std::vector<uint32_t>& tokens) {
    return std::vector<DWORD>(tokens.begin(), tokens.end());
  }

  // Turns one record into the matching device call. Arguments must be read in trace order, so the
  // reads stand in separate statements or declarators: C++ fixes the order of those but not the
  // order in which a call's arguments are evaluated. When adding a case, put at most one read
  // inside a call. Each record has a reader of its own, so trailing arguments may be left unread.
  void Replay(const Record& r) {
    // What failed for the player changed nothing there; it is not replayed.
    if (r.result < 0 && r.op != gfx::trace::kFrameMark) return;
    ArgReader a = r.Args();
    using namespace gfx::trace;
    // Without a device most records have nothing to act on. Skipping them here lets the cases
    // below use device_ without testing it.
    if (!device_ && r.op != kCreateDevice && r.op != kInfo) return;
    switch (r.op) {
      case kInfo:
      case kFrameMark:
      case kSimulateDeviceLoss:
        break;
      case kReadback: {
        // What a drawing test read back: the picture of that render target now.
        IDirect3DSurface8* surface = Get<IDirect3DSurface8>(a.U32(), Kind::Surface);
        // Counted even when no picture is written, since the count supplies both the file number
        // and the position that AfterDraw compares.
        ++pictures_;
        if (options_.drawsFrame < 0 && (pictures_ - 1) % options_.every == 0) {
          char name[32];
          std::snprintf(name, sizeof name, "frame%06u.png", pictures_);
          WritePicture(surface, name);
        }
        break;
      }
      case kCreateDevice:
        CreateDevice(a);
        break;
      case kDeviceCaps:
        CompareCaps(a);
        break;
      case kReset: {
        D3DPRESENT_PARAMETERS pp = ReadPresentParams(a, window_);
        // Reset fails while resources in the default pool are still alive. It depends on the trace
        // having destroyed its own before this point and on this class holding no stray references
        // to them.
        Check(device_->Reset(&pp));
        width_ = pp.BackBufferWidth;
        height_ = pp.BackBufferHeight;
        break;
      }
      case kTestCooperativeLevel:
        device_->TestCooperativeLevel();
        break;
      case kPresent:
        Present(a);
        break;
      case kBeginScene:
        Check(device_->BeginScene());
        break;
      case kEndScene:
        Check(device_->EndScene());
        break;
      case kClear: {
        const uint32_t count = a.U32(), flags = a.U32(), color = a.U32();
        const float z = a.F32();
        const uint32_t stencil = a.U32(), hasRects = a.U32();
        std::vector<D3DRECT> rects;
        if (hasRects)
          for (uint32_t i = 0; i < count && a.ok(); ++i) {
            D3DRECT d;
            d.x1 = a.I32(), d.y1 = a.I32(), d.x2 = a.I32(), d.y2 = a.I32();
            rects.push_back(d);
          }
        Check(device_->Clear(count, hasRects ? rects.data() : nullptr, flags, color, z, stencil));
        break;
      }
      case kGetBackBuffer: {
        const uint32_t index = a.U32(), type = a.U32(), id = a.U32();
        IDirect3DSurface8* s = nullptr;
        Check(device_->GetBackBuffer(index, D3DBACKBUFFER_TYPE(type), &s));
        // Getters hand out a reference of their own, and Keep takes it over. This holds for the
        // other cases that fetch a surface as well.
        Keep(id, Kind::Surface, s);
        break;
      }
      case kGetFrontBuffer:
        Check(device_->GetFrontBuffer(Get<IDirect3DSurface8>(a.U32(), Kind::Surface)));
        break;
      case kCreateTexture: {
        const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), levels = a.U32(), usage = a.U32(), format = a.U32(),
                       pool = a.U32();
        IDirect3DTexture8* t = nullptr;
        Check(device_->CreateTexture(w, h, levels, usage, D3DFORMAT(format), D3DPOOL(pool), &t));
        Keep(id, Kind::Texture, t);
        break;
      }
      case kCreateCubeTexture: {
        const uint32_t id = a.U32(), edge = a.U32(), levels = a.U32(), usage = a.U32(), format = a.U32(),
                       pool = a.U32();
        IDirect3DCubeTexture8* t = nullptr;
        Check(device_->CreateCubeTexture(edge, levels, usage, D3DFORMAT(format), D3DPOOL(pool), &t));
        Keep(id, Kind::Cube, t);
        break;
      }
      case kCreateVertexBuffer: {
        const uint32_t id = a.U32(), length = a.U32(), usage = a.U32(), fvf = a.U32(), pool = a.U32();
        IDirect3DVertexBuffer8* b = nullptr;
        Check(device_->CreateVertexBuffer(length, usage, fvf, D3DPOOL(pool), &b));
        Keep(id, Kind::VertexBuffer, b);
        break;
      }
      case kCreateIndexBuffer: {
        const uint32_t id = a.U32(), length = a.U32(), usage = a.U32(), format = a.U32(), pool = a.U32();
        IDirect3DIndexBuffer8* b = nullptr;
        Check(device_->CreateIndexBuffer(length, usage, D3DFORMAT(format), D3DPOOL(pool), &b));
        Keep(id, Kind::IndexBuffer, b);
        break;
      }
      case kCreateRenderTarget: {
        const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), format = a.U32();
        // Read only to get past it to `lockable`; the target is made without multisampling.
        a.U32();
        const uint32_t lockable = a.U32();
        IDirect3DSurface8* s = nullptr;
        Check(device_->CreateRenderTarget(w, h, D3DFORMAT(format), D3DMULTISAMPLE_NONE, lockable, &s));
        Keep(id, Kind::Surface, s);
        break;
      }
      case kCreateDepthStencilSurface: {
        const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), format = a.U32();
        IDirect3DSurface8* s = nullptr;
        Check(device_->CreateDepthStencilSurface(w, h, D3DFORMAT(format), D3DMULTISAMPLE_NONE, &s));
        Keep(id, Kind::Surface, s);
        break;
      }
      case kCreateImageSurface: {
        const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), format = a.U32();
        IDirect3DSurface8* s = nullptr;
        Check(device_->CreateImageSurface(w, h, D3DFORMAT(format), &s));
        Keep(id, Kind::Surface, s);
        break;
      }
      case kGetSurfaceLevel: {
        IDirect3DTexture8* t = Get<IDirect3DTexture8>(a.U32(), Kind::Texture);
        const uint32_t level = a.U32(), id = a.U32();
        IDirect3DSurface8* s = nullptr;
        Check(t->GetSurfaceLevel(level, &s));
        Keep(id, Kind::Surface, s);
        break;
      }
      case kGetCubeMapSurface: {
        IDirect3DCubeTexture8* t = Get<IDirect3DCubeTexture8>(a.U32(), Kind::Cube);
        const uint32_t face = a.U32(), level = a.U32(), id = a.U32();
        IDirect3DSurface8* s = nullptr;
        Check(t->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &s));
        Keep(id, Kind::Surface, s);
        break;
      }
      case kGetRenderTarget:
      case kGetDepthStencilSurface: {
        IDirect3DSurface8* s = nullptr;
        Check(r.op == kGetRenderTarget ? device_->GetRenderTarget(&s) : device_->GetDepthStencilSurface(&s));
        Keep(a.U32(), Kind::Surface, s);
        break;
      }
      case kGetTexture: {
        const uint32_t stage = a.U32(), id = a.U32();
        IDirect3DBaseTexture8* t = nullptr;
        Check(device_->GetTexture(stage, &t));
        // The stage may be empty, and id 0 means that there is nothing to file. A texture that is
        // not kept must still be released, since GetTexture added a reference. The kind is asked
        // of the object itself so that later lookups cast it correctly. The two cases below treat
        // their buffers the same way.
        if (t && id) Keep(id, t->GetType() == D3DRTYPE_CUBETEXTURE ? Kind::Cube : Kind::Texture, t);
        else if (t) t->Release();
        break;
      }
      case kGetStreamSource: {
        const uint32_t stream = a.U32(), id = a.U32();
        IDirect3DVertexBuffer8* b = nullptr;
        UINT stride = 0;
        Check(device_->GetStreamSource(stream, &b, &stride));
        if (b && id) Keep(id, Kind::VertexBuffer, b);
        else if (b) b->Release();
        break;
      }
      case kGetIndices: {
        const uint32_t id = a.U32();
        IDirect3DIndexBuffer8* b = nullptr;
        UINT base = 0;
        Check(device_->GetIndices(&b, &base));
        if (b && id) Keep(id, Kind::IndexBuffer, b);
        else if (b) b->Release();
        break;
      }
      // Drops the reference and forgets the id, so a later use of it is reported by Get. An id
      // that is not in the map is passed over.
      case kDestroy: {
        auto it = objects_.find(a.U32());
        if (it != objects_.end()) {
          it->second.unknown->Release();
          objects_.erase(it);
        }
        break;
      }
      // Id 0 becomes null: for the target that keeps the current one, for the depth surface it
      // means drawing without depth.
      case kSetRenderTarget: {
        IDirect3DSurface8* target = Get<IDirect3DSurface8>(a.U32(), Kind::Surface);
        IDirect3DSurface8* depth = Get<IDirect3DSurface8>(a.U32(), Kind::Surface);
        Check(device_->SetRenderTarget(target, depth));
        break;
      }
      case kSetViewport: {
        D3DVIEWPORT8 vp;
        vp.X = a.U32(), vp.Y = a.U32(), vp.Width = a.U32(), vp.Height = a.U32();
        vp.MinZ = a.F32(), vp.MaxZ = a.F32();
        Check(device_->SetViewport(&vp));
        break;
      }
      case kSetTransform:
      case kMultiplyTransform: {
        const D3DTRANSFORMSTATETYPE state = D3DTRANSFORMSTATETYPE(a.U32());
        D3DMATRIX m;
        a.F32s(&m.m[0][0], 16);
        Check(r.op == kSetTransform ? device_->SetTransform(state, &m) : device_->MultiplyTransform(state, &m));
        break;
      }
      case kSetMaterial: {
        D3DMATERIAL8 m;
        a.F32s(&m.Diffuse.r, 4);
        a.F32s(&m.Ambient.r, 4);
        a.F32s(&m.Specular.r, 4);
        a.F32s(&m.Emissive.r, 4);
        m.Power = a.F32();
        Check(device_->SetMaterial(&m));
        break;
      }
      // The colors are read in the struct's own order, which differs from the material above: a
      // light has diffuse, specular, ambient, a material diffuse, ambient, specular.
      case kSetLight: {
        const uint32_t index = a.U32();
        D3DLIGHT8 l;
        l.Type = D3DLIGHTTYPE(a.U32());
        a.F32s(&l.Diffuse.r, 4);
        a.F32s(&l.Specular.r, 4);
        a.F32s(&l.Ambient.r, 4);
        a.F32s(&l.Position.x, 3);
        a.F32s(&l.Direction.x, 3);
        l.Range = a.F32(), l.Falloff = a.F32();
        l.Attenuation0 = a.F32(), l.Attenuation1 = a.F32(), l.Attenuation2 = a.F32();
        l.Theta = a.F32(), l.Phi = a.F32();
        Check(device_->SetLight(index, &l));
        break;
      }
      case kLightEnable: {
        const uint32_t index = a.U32(), enable = a.U32();
        Check(device_->LightEnable(index, enable));
        break;
      }
      case kSetClipPlane: {
        const uint32_t index = a.U32();
        float plane[4];
        a.F32s(plane, 4);
        Check(device_->SetClipPlane(index, plane));
        break;
      }
      case kSetRenderState: {
        const uint32_t state = a.U32(), value = a.U32();
        Check(device_->SetRenderState(D3DRENDERSTATETYPE(state), value));
        break;
      }
      case kSetTextureStageState: {
        const uint32_t stage = a.U32(), type = a.U32(), value = a.U32();
        Check(device_->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), value));
        break;
      }
      case kSetTexture: {
        const uint32_t stage = a.U32();
        Check(device_->SetTexture(stage, BaseTexture(a.U32())));
        break;
      }
      case kValidateDevice: {
        DWORD passes = 0;
        device_->ValidateDevice(&passes);
        break;
      }
      case kBeginStateBlock:
        Check(device_->BeginStateBlock());
        break;
      // This device chooses its own token for the block, so it is stored under the recorded one,
      // by which the later records name it.
      case kEndStateBlock: {
        DWORD token = 0;
        Check(device_->EndStateBlock(&token));
        blocks_[a.U32()] = token;
        break;
      }
      case kApplyStateBlock:
        Check(device_->ApplyStateBlock(Mapped(blocks_, a.U32(), "state block")));
        break;
      case kCaptureStateBlock:
        Check(device_->CaptureStateBlock(Mapped(blocks_, a.U32(), "state block")));
        break;
      case kDeleteStateBlock: {
        const uint32_t token = a.U32();
        Check(device_->DeleteStateBlock(Mapped(blocks_, token, "state block")));
        // Forgotten after the deletion, so that a later use of the token is reported rather than
        // sent to the device.
        blocks_.erase(token);
        break;
      }
      case kSetVertexShader: {
        const uint32_t isShader = a.U32(), value = a.U32();
        vertexIsShader_ = isShader != 0;
        vertexShader_ = value;
        // Direct3D 8 uses one call for both uses: a shader handle has to be translated, while a
        // vertex format code means the same on each device and goes through unchanged, for example
        // 0x42 for position with diffuse color.
        Check(device_->SetVertexShader(isShader ? Mapped(vertexShaders_, value, "vertex shader") : value));
        break;
      }
      case kSetPixelShader: {
        const uint32_t handle = a.U32();
        // Handle 0 unbinds the shader and has no entry in the map, so it must not be looked up.
        Check(device_->SetPixelShader(handle ? Mapped(pixelShaders_, handle, "pixel shader") : 0));
        break;
      }
      case kCreateVertexShader: {
        const uint32_t handle = a.U32(), usage = a.U32();
        const std::vector<DWORD> declaration = Dwords(a.Tokens()), function = Dwords(a.Tokens());
        DWORD real = 0;
        // A null function tells Direct3D 8 to use the declaration with fixed-function vertex
        // processing, so an empty token list is passed as null.
        Check(device_->CreateVertexShader(declaration.data(), function.empty() ? nullptr : function.data(), &real,
                                          usage));
        vertexShaders_[handle] = real;
        break;
      }
      case kCreatePixelShader: {
        const uint32_t handle = a.U32();
        const std::vector<DWORD> function = Dwords(a.Tokens());
        DWORD real = 0;
        Check(device_->CreatePixelShader(function.data(), &real));
        pixelShaders_[handle] = real;
        break;
      }
      case kDeleteVertexShader:
      case kDeletePixelShader: {
        const uint32_t handle = a.U32();
        auto& shaders = r.op == kDeleteVertexShader ? vertexShaders_ : pixelShaders_;
        const DWORD real = Mapped(shaders, handle, "shader");
        Check(r.op == kDeleteVertexShader ? device_->DeleteVertexShader(real) : device_->DeletePixelShader(real));
        shaders.erase(handle);
        break;
      }
      case kSetVertexShaderConstant:
      case kSetPixelShaderConstant: {
        const uint32_t reg = a.U32(), count = a.U32();
        // A constant is four floats, 16 bytes. Checking before the allocation keeps a damaged
        // count from asking for a huge vector, and dividing avoids the overflow of count * 16:
        // 0x10000000 times 16 would wrap to 0 in 32 bits.
        if (count > a.Remaining() / 16) Fail(OpName(r.op) + " is cut short");
        std::vector<float> values(size_t(count) * 4);
        a.F32s(values.data(), count * 4);
        Check(r.op == kSetVertexShaderConstant ? device_->SetVertexShaderConstant(reg, values.data(), count)
                                               : device_->SetPixelShaderConstant(reg, values.data(), count));
        break;
      }
      case kSetStreamSource: {
        const uint32_t stream = a.U32();
        IDirect3DVertexBuffer8* b = Get<IDirect3DVertexBuffer8>(a.U32(), Kind::VertexBuffer);
        Check(device_->SetStreamSource(stream, b, a.U32()));
        break;
      }
      case kSetIndices: {
        IDirect3DIndexBuffer8* b = Get<IDirect3DIndexBuffer8>(a.U32(), Kind::IndexBuffer);
        // In Direct3D 8 the base vertex index is set together with the index buffer, not passed to
        // the draw call.
        Check(device_->SetIndices(b, a.U32()));
        break;
      }
      case kDrawPrimitive: {
        const uint32_t type = a.U32(), start = a.U32(), count = a.U32();
        // The four draw cases share this order. BeginDraw may swap in a shader and matrices,
        // EndDraw must undo that before the trace goes on, and AfterDraw comes last so that it
        // logs the trace's states.
        BeginDraw();
        Check(device_->DrawPrimitive(D3DPRIMITIVETYPE(type), start, count));
        EndDraw();
        AfterDraw();
        break;
      }
      case kDrawIndexedPrimitive: {
        const uint32_t type = a.U32(), minIndex = a.U32(), vertices = a.U32(), start = a.U32(), count = a.U32();
        BeginDraw();
        Check(device_->DrawIndexedPrimitive(D3DPRIMITIVETYPE(type), minIndex, vertices, start, count));
        EndDraw();
        AfterDraw();
        break;
      }
      case kDrawPrimitiveUP: {
        const uint32_t type = a.U32(), count = a.U32(), stride = a.U32();
        uint32_t bytes = 0;
        const uint8_t* vertices = a.Blob(bytes);
        if (!vertices) Fail("DrawPrimitiveUP is cut short");
        BeginDraw();
        Check(device_->DrawPrimitiveUP(D3DPRIMITIVETYPE(type), count, vertices, stride));
        EndDraw();
        AfterDraw();
        break;
      }
      case kDrawIndexedPrimitiveUP: {
        const uint32_t type = a.U32(), minIndex = a.U32(), vertices = a.U32(), count = a.U32(), format = a.U32(),
                       stride = a.U32();
        uint32_t indexBytes = 0, vertexBytes = 0;
        const uint8_t* indices = a.Blob(indexBytes);
        const uint8_t* data = a.Blob(vertexBytes);
        if (!indices || !data) Fail("DrawIndexedPrimitiveUP is cut short");
        BeginDraw();
        Check(device_->DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE(type), minIndex, vertices, count, indices,
                                              D3DFORMAT(format), data, stride));
        EndDraw();
        AfterDraw();
        break;
      }
      case kTextureUnlock: {
        IDirect3DTexture8* t = Get<IDirect3DTexture8>(a.U32(), Kind::Texture);
        IDirect3DSurface8* s = nullptr;
        Check(t->GetSurfaceLevel(a.U32(), &s));
        Unlock(s, a);
        // GetSurfaceLevel added a reference that is not kept in objects_, so it is released here.
        s->Release();
        break;
      }
      case kCubeUnlock: {
        IDirect3DCubeTexture8* t = Get<IDirect3DCubeTexture8>(a.U32(), Kind::Cube);
        const uint32_t face = a.U32(), level = a.U32();
        IDirect3DSurface8* s = nullptr;
        Check(t->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &s));
        Unlock(s, a);
        s->Release();
        break;
      }
      case kSurfaceUnlock:
        Unlock(Get<IDirect3DSurface8>(a.U32(), Kind::Surface), a);
        break;
      case kVertexBufferUnlock:
      case kIndexBufferUnlock: {
        const uint32_t id = a.U32(), offset = a.U32(), size = a.U32(), flags = a.U32();
        const uint8_t* bytes = a.Bytes(size);
        if (!bytes) Fail(OpName(r.op) + " is cut short");
        BYTE* p = nullptr;
        // Only the two flags that tell the driver how the old contents are used are passed on; the
        // rest of the recorded flags are dropped.
        const DWORD lockFlags = flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE);
        if (r.op == kVertexBufferUnlock) {
          IDirect3DVertexBuffer8* b = Get<IDirect3DVertexBuffer8>(id, Kind::VertexBuffer);
          Check(b->Lock(offset, size, &p, lockFlags));
          std::memcpy(p, bytes, size);
          Check(b->Unlock());
        } else {
          IDirect3DIndexBuffer8* b = Get<IDirect3DIndexBuffer8>(id, Kind::IndexBuffer);
          Check(b->Lock(offset, size, &p, lockFlags));
          std::memcpy(p, bytes, size);
          Check(b->Unlock());
        }
        break;
      }
      case kAddDirtyRect: {
        IDirect3DTexture8* t = Get<IDirect3DTexture8>(a.U32(), Kind::Texture);
        TraceRect rect;
        const bool has = a.OptRect(rect);
        RECT rr = ToRect(rect);
        // Null marks the whole texture as dirty.
        Check(t->AddDirtyRect(has ? &rr : nullptr));
        break;
      }
      case kCubeAddDirtyRect: {
        IDirect3DCubeTexture8* t = Get<IDirect3DCubeTexture8>(a.U32(), Kind::Cube);
        const uint32_t face = a.U32();
        TraceRect rect;
        const bool has = a.OptRect(rect);
        RECT rr = ToRect(rect);
        Check(t->AddDirtyRect(D3DCUBEMAP_FACES(face), has ? &rr : nullptr));
        break;
      }
      case kSetLOD: {
        IDirect3DBaseTexture8* t = BaseTexture(a.U32());
        // Id 0 gives null, which is skipped.
        if (t) t->SetLOD(a.U32());
        break;
      }
      case kPreLoad: {
        auto it = objects_.find(a.U32());
        // Other kinds and unknown ids are passed over without an error, since preloading is only a
        // hint about when to upload.
        if (it != objects_.end() && (it->second.kind == Kind::Texture || it->second.kind == Kind::Cube))
          BaseTexture(it->first)->PreLoad();
        break;
      }
      default:
        break;  // an op this replayer does not know: skipped, as the format allows
    }
    // One test after the switch covers the plain reads of all cases. Cases that take a pointer
    // into the trace's data test it for null themselves, before using it.
    if (!a.ok()) Fail(OpName(r.op) + " at byte " + std::to_string(r.offset) + " is cut short");
  }

  // What the trace left alive, then the device: the end of a trace is the device's release.
  void Release() {
    // Called at the end of Run and by Fail, so it must work in any state, even before the device
    // exists; clearing each member makes a second call harmless. The order matters: objects before
    // the device that made them, the device before its Direct3D object, and the window last
    // because the device presents to it. Shaders and state blocks are only handles and go with the
    // device.
    if (drawLog_) std::fclose(drawLog_);
    drawLog_ = nullptr;
    for (auto& [id, object] : objects_) object.unknown->Release();
    objects_.clear();
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    device_ = nullptr;
    d3d_ = nullptr;
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
  }

  // Translates a recorded handle or token. Unlike Get it gives 0 no special meaning, so callers
  // for whom 0 is valid test it first.
  DWORD Mapped(const std::map<uint32_t, DWORD>& map, uint32_t handle, const char* what) {
    auto it = map.find(handle);
    if (it == map.end())
      Fail(OpName(record_->op) + " at byte " + std::to_string(record_->offset) + " names " + what + " " +
           std::to_string(handle) + ", which the trace has not made");
    return it->second;
  }

  const Options& options_;
  const Record* record_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
  HWND window_ = nullptr;
  UINT width_ = 0, height_ = 0;
  std::map<uint32_t, Object> objects_;
  // Recorded token or handle to this device's. They are separate maps because the same number may
  // occur as a block, a vertex shader and a pixel shader.
  std::map<uint32_t, DWORD> blocks_, vertexShaders_, pixelShaders_;
  // Count of successful Presents, from 1, to the frame number used in the file name. A Present
  // without an entry gives no picture.
  std::map<uint32_t, uint32_t> frameOfPresent_;
  uint32_t presents_ = 0, written_ = 0, drawsPresent_ = 0, draw_ = 0, pictures_ = 0;
  bool readbacks_ = false;
  bool vertexIsShader_ = false, depthDraw_ = false;
  uint32_t depthDraws_ = 0;
  // Pixel shader tokens to the handle created for them, filled by BeginDraw and kept for the whole
  // replay.
  std::map<std::vector<DWORD>, DWORD> stageShaders_;
  std::vector<std::pair<D3DTRANSFORMSTATETYPE, D3DMATRIX>> restoreTransforms_;
  uint32_t vertexShader_ = 0;
  FILE* drawLog_ = nullptr;
};

// Reads until fread returns nothing, so the size need not be known beforehand. An empty file gives
// an empty vector, which is left to the trace reader to judge.
std::vector<uint8_t> ReadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail("cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

constexpr const char* kUsage =
    "usage: d3d8-replay TRACE -o DIR [--every N] [--draws FRAME] [--quiet] [--fixed-function-depth]";

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-o") {
      options.out = value();
    } else if (arg == "--every") {
      // strtoul returns 0 for text that is not a number, so the test below rejects "abc" as well
      // as "0".
      options.every = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
      if (options.every == 0) Fail("--every needs a whole number above 0");
    } else if (arg == "--draws") {
      options.drawsFrame = std::strtoll(value().c_str(), nullptr, 10);
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--fixed-function-depth") {
      options.fixedFunctionDepth = true;
    } else if (options.trace.empty() && arg[0] != '-') {
      options.trace = arg;
    } else {
      Fail(kUsage);
    }
  }
  if (options.trace.empty() || options.out.empty()) Fail(kUsage);
  // Creates only the last part of the path; its parent must exist. The result is not checked,
  // since the folder may already be there, and a folder that cannot be used shows up when the
  // first file is written.
  CreateDirectoryA(options.out.c_str(), nullptr);
  // From here on Fail releases the device before leaving. Errors in the arguments above end the
  // process before there is anything to release.
  Replayer replayer(options);
  // The temporary vector lives until Run returns, and so outlasts both readers made from it.
  replayer.Run(ReadFile(options.trace));
  return 0;
}
