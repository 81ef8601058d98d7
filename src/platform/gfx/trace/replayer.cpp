// Replay onto our device. The recorded program ran windowed or full screen and kept to the
// display's rate or not; the replay always draws windowed on a hidden window and presents
// at once: neither changes a picture. Drawing calls that had failed when recorded (a lost
// device) are left out, so the pictures are the ones the program saw.
#include "platform/gfx/trace/replayer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "platform/gfx/format.h"
#include "platform/gfx/trace/trace_format.h"
#include "platform/os/window.h"

namespace gfx::trace {
namespace {

// Limits the descriptions only, not the count: a trace with 500 differing results reports
// `differing` as 500 and describes the first eight.
constexpr size_t kMaxDifferences = 8;
// Bounds the primitive count of the two UP draws, where the count is tested before VerticesOf is
// asked. At the limit a triangle list needs 3 * 16777216 = 50331648 vertices, which still fits 32
// bits.
constexpr uint32_t kMaxPrimitives = 1u << 24;

std::string Hex(Result r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(r));
  return text;
}

// The record holds the fields one after another, so each must be read in this order, also those
// overwritten below. Nothing is checked here: the callers test a.ok() before they use the result.
PresentParameters ReadPresentParameters(ArgReader& a) {
  PresentParameters p;
  p.BackBufferWidth = a.U32();
  p.BackBufferHeight = a.U32();
  p.BackBufferFormat = a.U32();
  p.BackBufferCount = a.U32();
  p.MultiSampleType_ = a.U32();
  p.SwapEffect_ = a.U32();
  p.Windowed = a.U32() != 0;
  p.EnableAutoDepthStencil = a.U32() != 0;
  p.AutoDepthStencilFormat = a.U32();
  p.Flags = a.U32();
  p.FullScreen_RefreshRateInHz = a.U32();
  p.FullScreen_PresentationInterval = a.U32();
  // Drawn on a hidden window, as fast as it goes.
  p.Windowed = true;
  // A refresh rate belongs to full-screen devices. Direct3D wants 0 for a windowed one, so a
  // recorded 60 cannot stay once Windowed is forced on.
  p.FullScreen_RefreshRateInHz = 0;
  p.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

// The return value tells whether the record held a rectangle. Callers hand Direct3D a null pointer
// when it is false, which means the whole area, so `r` must not be used then.
bool ReadRect(ArgReader& a, Rect& r) {
  TraceRect t;
  const bool present = a.OptRect(t);
  r = {t.left, t.top, t.right, t.bottom};
  return present;
}

// `count` is in floats, not in vectors: 16 for a matrix, 4 for one shader constant.
void ReadFloats(ArgReader& a, float* out, uint32_t count) {
  a.F32s(out, count);
}

ColorValue ReadColor(ArgReader& a) {
  ColorValue c;
  c.r = a.F32();
  c.g = a.F32();
  c.b = a.F32();
  c.a = a.F32();
  return c;
}

// Plays one trace, once. Run reads the records in order and Play makes the call each one names.
// Since objects and handles get new values on this device, everything the trace names goes through
// tables keyed by the recorded number: objects_ for COM objects, and three maps for shader handles
// and state block tokens. Check notes results that differ and goes on; Fail ends the replay with
// an exception.
class Replayer {
 public:
  Replayer(Direct3D* d3d, const FrameCallback& onFrame, const DrawCallback& onDraw, const ReadbackCallback& onReadback)
      : d3d_(d3d), onFrame_(onFrame), onDraw_(onDraw), onReadback_(onReadback) {}
  // The order matters: first the objects made by the device, then the device, then the window it
  // presents to. As Replay keeps the replayer in a local variable, this also cleans up when Fail
  // throws half way.
  ~Replayer() {
    for (auto& [id, object] : objects_) object.p->Release();
    objects_.clear();
    if (device_) device_->Release();
    if (window_) os::DestroyWindow(window_);
  }
  // A copy would hold the same pointers without references of its own, and both destructors would
  // release them.
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Goes over the trace twice: once to learn which kinds of picture records it holds, then to play
  // it. A file that cannot be opened throws; damage found later throws from Play or from the check
  // after it.
  ReplayReport Run(const std::vector<uint8_t>& bytes) {
    TraceReader reader(bytes);
    std::string error;
    if (!reader.Open(error)) throw std::runtime_error(error);
    Record r;
    {
      // Whether a Present counts as a frame depends on marks or readbacks that may come long after
      // it, so the whole trace is looked through before the first call is made.
      TraceReader scan(bytes);
      scan.Open(error);
      while (scan.Next(r)) {
        marked_ = marked_ || r.op == kFrameMark;
        readbacks_ = readbacks_ || r.op == kReadback;
      }
    }
    while (reader.Next(r)) {
      // Fail and Check take the op, offset and recorded result from here. It points to the local
      // `r`, which each Next fills anew, so it is good only while this loop runs.
      record_ = &r;
      ArgReader a = r.Args();
      Play(r, a);
      // Most cases in Play just skip their call when the arguments ran out and leave the error to
      // this one test. A new case must therefore check a.ok() before it uses what it read.
      if (!a.ok()) Fail("its arguments are cut short");
      // Skipped draws and unknown records count too, as Play returns normally for them.
      ++report_.calls;
    }
    // A trace that breaks off does not throw: what came before it has been played and handed out,
    // and the reason goes into the report.
    report_.cutOff = reader.error();
    return report_;
  }

 private:
  // Objects are stored as plain Unknown pointers, so this tag is what makes the static_casts in
  // the lookup functions and in PreLoad valid. A wrong kind would turn one interface into another.
  enum Kind { kTextureKind, kCubeKind, kVertexBufferKind, kIndexBufferKind, kSurfaceKind };
  // An entry owns exactly one reference, given back by a Destroy record or by the destructor.
  struct Object {
    Unknown* p = nullptr;
    Kind kind;
  };

  // Needs record_ to be set, so it may be called only while a record is being played. Being
  // noreturn, it also lets Find end without a return statement.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(OpName(record_->op) + " record at byte " + std::to_string(record_->offset) + ": " + what);
  }

  // Compares what the call returned with what it returned when recorded.
  Result Check(Result now) {
    // The caller gets the result of now, not the recorded one, and must branch on it: a Get that
    // worked for the program but fails here leaves no object to bind.
    if (now == record_->result) return now;
    ++report_.differing;
    if (report_.differences.size() < kMaxDifferences)
      report_.differences.push_back(OpName(record_->op) + " at byte " + std::to_string(record_->offset) +
                                    " returned " + Hex(now) + ", recorded " + Hex(record_->result));
    return now;
  }

  // Reached without a device when a call comes before any CreateDevice record, or when the only
  // such records had failed and were passed over.
  Device& D() {
    if (!device_) Fail("no device was created before it");
    return *device_;
  }

  // Id 0 stands for no object and gives null, which the Set calls pass on to unbind something. Any
  // other id must be in the table with a fitting kind: if 7 is a texture, a SetStreamSource naming
  // 7 ends the replay.
  Unknown* Find(uint32_t id, std::initializer_list<Kind> kinds) {
    if (id == 0) return nullptr;
    const auto found = objects_.find(id);
    if (found == objects_.end()) Fail("object " + std::to_string(id) + " is not one the trace made");
    for (Kind k : kinds)
      if (found->second.kind == k) return found->second.p;
    Fail("object " + std::to_string(id) + " is of another kind");
  }
  Texture* TextureAt(uint32_t id) { return static_cast<Texture*>(Find(id, {kTextureKind})); }
  CubeTexture* CubeAt(uint32_t id) { return static_cast<CubeTexture*>(Find(id, {kCubeKind})); }
  BaseTexture* AnyTextureAt(uint32_t id) {
    Unknown* p = Find(id, {kTextureKind, kCubeKind});
    if (!p) return nullptr;
    // Goes down to the concrete type first and then up to BaseTexture, so the compiler makes the
    // right pointer conversion for each class. Find has already proved that the id exists, so
    // objects_[id] cannot add an entry here.
    return objects_[id].kind == kTextureKind ? static_cast<BaseTexture*>(static_cast<Texture*>(p))
                                             : static_cast<BaseTexture*>(static_cast<CubeTexture*>(p));
  }
  VertexBuffer* VertexBufferAt(uint32_t id) { return static_cast<VertexBuffer*>(Find(id, {kVertexBufferKind})); }
  IndexBuffer* IndexBufferAt(uint32_t id) { return static_cast<IndexBuffer*>(Find(id, {kIndexBufferKind})); }
  Surface* SurfaceAt(uint32_t id) { return static_cast<Surface*>(Find(id, {kSurfaceKind})); }

  // Takes over the reference a Create or Get call handed out, under the recorded id.
  void Bind(uint32_t id, Unknown* p, Kind kind) {
    // A Get call may return an object the table already holds. If GetBackBuffer gives id 5 twice,
    // the first call stores the surface and the second only drops its extra reference, so a single
    // Destroy record for 5 clears it.
    if (!p) return;
    if (id == 0) {
      p->Release();
      return;
    }
    auto [it, added] = objects_.try_emplace(id, Object{p, kind});
    if (!added) p->Release();  // an object the program already held: one reference per id is enough
  }
  template <typename I>
  void Created(uint32_t id, Result r, I* p, Kind kind) {
    // A creation that worked when recorded but fails now has been noted by Check and leaves no
    // entry. The first later record that looks the id up through Find ends the replay.
    if (Failed(r) || !p) return;
    if (id == 0 || objects_.count(id)) {
      // The object is not in the table yet, so the destructor would not find it: it has to be
      // released before Fail throws.
      p->Release();
      Fail("object id " + std::to_string(id) + " is made twice");
    }
    objects_[id] = Object{p, kind};
  }

  // If the program got shader handle 3 and this device gave 9 for the same shader, a record naming
  // 3 is played with 9.
  uint32_t MapHandle(const std::map<uint32_t, uint32_t>& map, uint32_t recorded) const {
    const auto found = map.find(recorded);
    return found == map.end() ? recorded : found->second;  // unknown: as recorded (it failed then too)
  }

  // The rows of a TextureUnlock, CubeUnlock or SurfaceUnlock, copied into the lock.
  template <typename LockFn, typename UnlockFn>
  void Rows(ArgReader& a, const SurfaceDesc& desc, LockFn lock, UnlockFn unlock) {
    // Reading, checking and locking are kept apart: the device is touched only after the size, the
    // rectangle and the row layout have all been found to fit the surface.
    const uint32_t flags = a.U32();
    Rect rect;
    const bool hasRect = ReadRect(a, rect);
    const uint32_t rowBytes = a.U32(), rows = a.U32();
    // The size is cut to 32 bits for the read, so 0x10000 bytes times 0x10000 rows would ask for 0
    // bytes and succeed. The test below repeats the product in 64 bits to catch that.
    const uint8_t* data = a.Bytes(uint32_t(uint64_t(rowBytes) * rows));
    if (!a.ok() || uint64_t(rowBytes) * rows > 0xFFFFFFFFu) Fail("its rows are cut short");
    uint32_t w = desc.Width, h = desc.Height;
    if (hasRect) {
      // The signed tests come first, so the casts to unsigned below never see a negative number.
      // Right and bottom are exclusive: on a surface 64 wide, left 60 and right 64 is valid and
      // gives w = 4.
      if (rect.left < 0 || rect.top < 0 || rect.right <= rect.left || rect.bottom <= rect.top ||
          uint32_t(rect.right) > desc.Width || uint32_t(rect.bottom) > desc.Height)
        Fail("its rectangle lies outside the surface");
      w = uint32_t(rect.right - rect.left);
      h = uint32_t(rect.bottom - rect.top);
    }
    // The format decides both numbers along with the size. An exact match is asked for, as the
    // copy below writes rowBytes bytes into every one of the rows.
    if (rowBytes != RowPitch(desc.Format_, w) || rows != RowCount(desc.Format_, h))
      Fail("its rows do not fit the locked area");
    LockedRect locked;
    // A lock refused now is noted as a difference and its contents are dropped; the replay goes on
    // with the surface as it was.
    if (Failed(Check(lock(&locked, hasRect ? &rect : nullptr, flags)))) return;
    // Recorded rows lie packed while locked rows lie Pitch bytes apart, so they are copied one by
    // one. With 256-byte rows, row 2 is read at data + 512 and written at pBits + 2 * Pitch.
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(y) * locked.Pitch, data + size_t(y) * rowBytes,
                  rowBytes);
    unlock();
  }

  template <typename B, typename Desc>
  void BufferBytes(ArgReader& a, B* buffer) {
    // The declarators of one declaration are evaluated from left to right, so the values are read
    // in record order. Written as arguments of a single call, the same reads would have no fixed
    // order.
    const uint32_t offset = a.U32(), size = a.U32(), flags = a.U32();
    const uint8_t* data = a.Bytes(size);
    if (!a.ok()) Fail("its bytes are cut short");
    if (!buffer) Fail("it names no buffer");
    Desc desc;
    buffer->GetDesc(&desc);
    // Subtracting keeps the test from overflowing, which offset + size could do. For a buffer of
    // 100 bytes, offset 90 with size 20 fails as 20 > 10. Size 0 is refused because Direct3D takes
    // it as a lock of the whole buffer, while the record holds no bytes.
    if (size == 0 || offset > desc.Size || size > desc.Size - offset) Fail("its bytes lie outside the buffer");
    uint8_t* p = nullptr;
    if (Failed(Check(buffer->Lock(offset, size, &p, flags))) || !p) return;
    std::memcpy(p, data, size);
    buffer->Unlock();
  }

  // Counts the frame even when the caller gave no callback.
  void Frame(uint32_t number) {
    ++report_.frames;
    if (onFrame_) onFrame_(number, &D());
  }

  // Called whatever the draw returned: one that this device refuses is noted by Check and still
  // shown to the callback.
  void Drawn() {
    if (onDraw_) onDraw_(&D());
  }

  void Play(const Record& r, ArgReader& a);

  // Borrowed from the caller of Replay and not released here.
  Direct3D* d3d_;
  // These are references to the arguments of Replay, not copies. They stay valid because a
  // Replayer lives only as long as that call.
  const FrameCallback& onFrame_;
  const DrawCallback& onDraw_;
  const ReadbackCallback& onReadback_;
  Device* device_ = nullptr;
  os::Window* window_ = nullptr;
  // Keyed by the id the trace uses, never by anything of this device.
  std::unordered_map<uint32_t, Object> objects_;
  // Recorded number to the number this device gave. The kinds are kept apart, so a vertex shader
  // and a pixel shader recorded under the same number do not overwrite each other.
  std::map<uint32_t, uint32_t> vertexShaders_, pixelShaders_, stateBlocks_;
  const Record* record_ = nullptr;
  // Both are settled by the scan in Run before the first record is played, and do not change
  // afterwards.
  bool marked_ = false, readbacks_ = false;
  // presents_ numbers frames in traces without marks and readbacks; pictures_ numbers the
  // readbacks.
  uint32_t presents_ = 0, pictures_ = 0;
  ReplayReport report_;
};

// Each case reads all its arguments first and makes the call only if they were complete. Creations
// of objects that failed when recorded are passed over, since no later record can name what they
// did not make.
void Replayer::Play(const Record& r, ArgReader& a) {
  // Drawing that failed when recorded drew nothing then.
  const bool failedDraw = Failed(r.result) && (r.op == kPresent || r.op == kClear || r.op == kDrawPrimitive ||
                                               r.op == kDrawIndexedPrimitive || r.op == kDrawPrimitiveUP ||
                                               r.op == kDrawIndexedPrimitiveUP);
  // A Present left out here does not reach Frame either. Without marks or readbacks, three
  // Presents of which the second had failed give frames 1 and 2.
  if (failedDraw) {
    ++report_.skipped;
    a.Bytes(a.Remaining());
    return;
  }
  switch (r.op) {
    case kInfo: {
      uint32_t n = 0;
      const uint8_t* text = a.Blob(n);
      // Assigned with its length, as nothing in the record promises a terminating zero.
      if (text) report_.info.assign(reinterpret_cast<const char*>(text), n);
      break;
    }
    case kCreateDevice: {
      const uint32_t adapter = a.U32(), type = a.U32(), behavior = a.U32();
      PresentParameters pp = ReadPresentParameters(a);
      // A program may try several settings until one works. Only the attempt that succeeded is
      // made again, so failed ones do not count as a second device.
      if (!a.ok() || Failed(r.result)) break;
      if (device_) Fail("the trace makes a second device");
      // The limits also keep the casts to int for the window size in range. A size of 0, which
      // lets Direct3D take the window's own, is refused as the window is made from these numbers.
      if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0 || pp.BackBufferWidth > 16384 ||
          pp.BackBufferHeight > 16384)
        Fail("its back buffer is " + std::to_string(pp.BackBufferWidth) + "x" + std::to_string(pp.BackBufferHeight));
      window_ = os::CreateWindow({.title = "Corvalith replay",
                                  .width = int(pp.BackBufferWidth),
                                  .height = int(pp.BackBufferHeight),
                                  .visible = false});
      if (!window_) Fail("no window for the device");
      // The trace may come from a machine with more adapters: recorded adapter 1 becomes 0 where
      // only one exists.
      const uint32_t useAdapter = adapter < d3d_->GetAdapterCount() ? adapter : 0;
      // Does not go through Check: without a device nothing further can be played, so a failure
      // ends the replay instead of being noted as a difference.
      const Result made = d3d_->CreateDevice(useAdapter, type, window_, behavior, &pp, &device_);
      if (Failed(made) || !device_) Fail("the device cannot be made (" + Hex(made) + ")");
      break;
    }
    case kDeviceCaps: a.Bytes(a.Remaining()); break;
    case kReset: {
      // The same window settings are forced as at creation. Only the device takes the new size;
      // the hidden window keeps the one it was made with.
      PresentParameters pp = ReadPresentParameters(a);
      if (a.ok()) Check(D().Reset(&pp));
      break;
    }
    case kTestCooperativeLevel: Check(D().TestCooperativeLevel()); break;
    case kPresent: {
      Rect source, dest;
      const bool hasSource = ReadRect(a, source), hasDest = ReadRect(a, dest);
      if (!a.ok()) break;
      Check(D().Present(hasSource ? &source : nullptr, hasDest ? &dest : nullptr, nullptr, nullptr));
      // Presents are numbered 1, 2, 3 only if the trace names no pictures itself. A single mark or
      // readback anywhere in it turns this off from the start.
      if (!marked_ && !readbacks_) Frame(++presents_);
      break;
    }
    case kBeginScene: Check(D().BeginScene()); break;
    case kEndScene: Check(D().EndScene()); break;
    case kClear: {
      const uint32_t count = a.U32(), flags = a.U32(), color = a.U32();
      const float z = a.F32();
      const uint32_t stencil = a.U32(), hasRects = a.U32();
      std::vector<Rect> rects;
      if (hasRects) {
        // A rectangle takes four 32-bit numbers, 16 bytes. Testing this before the resize keeps a
        // damaged count from asking for a huge block of memory.
        if (count > a.Remaining() / 16) Fail("its rectangles are cut short");
        rects.resize(count);
        for (Rect& q : rects) {
          q.left = a.I32();
          q.top = a.I32();
          q.right = a.I32();
          q.bottom = a.I32();
        }
      }
      if (a.ok()) Check(D().Clear(count, hasRects ? rects.data() : nullptr, flags, color, z, stencil));
      break;
    }
    case kGetBackBuffer: {
      const uint32_t index = a.U32(), type = a.U32(), id = a.U32();
      Surface* s = nullptr;
      // Get calls are replayed for their object: later records name the surface by this id, and
      // Bind is what makes it known.
      if (a.ok() && Succeeded(Check(D().GetBackBuffer(index, type, &s)))) Bind(id, s, kSurfaceKind);
      break;
    }
    case kGetFrontBuffer: {
      const uint32_t id = a.U32();
      // Unlike GetBackBuffer, this call copies the picture into a surface the program already has,
      // so the id is looked up and not bound.
      if (a.ok()) Check(D().GetFrontBuffer(SurfaceAt(id)));
      break;
    }
    case kCreateTexture: {
      const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), levels = a.U32(), usage = a.U32(), format = a.U32(),
                     pool = a.U32();
      if (!a.ok() || Failed(r.result)) break;
      Texture* t = nullptr;
      const Result made = Check(D().CreateTexture(w, h, levels, usage, format, pool, &t));
      Created(id, made, t, kTextureKind);
      break;
    }
    case kCreateCubeTexture: {
      const uint32_t id = a.U32(), edge = a.U32(), levels = a.U32(), usage = a.U32(), format = a.U32(),
                     pool = a.U32();
      if (!a.ok() || Failed(r.result)) break;
      CubeTexture* t = nullptr;
      const Result made = Check(D().CreateCubeTexture(edge, levels, usage, format, pool, &t));
      Created(id, made, t, kCubeKind);
      break;
    }
    case kCreateVertexBuffer: {
      const uint32_t id = a.U32(), length = a.U32(), usage = a.U32(), fvf = a.U32(), pool = a.U32();
      if (!a.ok() || Failed(r.result)) break;
      VertexBuffer* b = nullptr;
      const Result made = Check(D().CreateVertexBuffer(length, usage, fvf, pool, &b));
      Created(id, made, b, kVertexBufferKind);
      break;
    }
    case kCreateIndexBuffer: {
      const uint32_t id = a.U32(), length = a.U32(), usage = a.U32(), format = a.U32(), pool = a.U32();
      if (!a.ok() || Failed(r.result)) break;
      IndexBuffer* b = nullptr;
      const Result made = Check(D().CreateIndexBuffer(length, usage, format, pool, &b));
      Created(id, made, b, kIndexBufferKind);
      break;
    }
    case kCreateRenderTarget: {
      const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), format = a.U32(), samples = a.U32(),
                     lockable = a.U32();
      if (!a.ok() || Failed(r.result)) break;
      Surface* s = nullptr;
      const Result made = Check(D().CreateRenderTarget(w, h, format, samples, lockable != 0, &s));
      Created(id, made, s, kSurfaceKind);
      break;
    }
    case kCreateDepthStencilSurface: {
      const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), format = a.U32(), samples = a.U32();
      if (!a.ok() || Failed(r.result)) break;
      Surface* s = nullptr;
      const Result made = Check(D().CreateDepthStencilSurface(w, h, format, samples, &s));
      Created(id, made, s, kSurfaceKind);
      break;
    }
    case kCreateImageSurface: {
      const uint32_t id = a.U32(), w = a.U32(), h = a.U32(), format = a.U32();
      if (!a.ok() || Failed(r.result)) break;
      Surface* s = nullptr;
      const Result made = Check(D().CreateImageSurface(w, h, format, &s));
      Created(id, made, s, kSurfaceKind);
      break;
    }
    case kGetSurfaceLevel: {
      const uint32_t texture = a.U32(), level = a.U32(), id = a.U32();
      Surface* s = nullptr;
      Texture* t = a.ok() ? TextureAt(texture) : nullptr;
      if (t && Succeeded(Check(t->GetSurfaceLevel(level, &s)))) Bind(id, s, kSurfaceKind);
      break;
    }
    case kGetCubeMapSurface: {
      const uint32_t cube = a.U32(), face = a.U32(), level = a.U32(), id = a.U32();
      Surface* s = nullptr;
      CubeTexture* t = a.ok() ? CubeAt(cube) : nullptr;
      if (t && Succeeded(Check(t->GetCubeMapSurface(face, level, &s)))) Bind(id, s, kSurfaceKind);
      break;
    }
    case kGetRenderTarget:
    case kGetDepthStencilSurface: {
      const uint32_t id = a.U32();
      Surface* s = nullptr;
      if (!a.ok()) break;
      const Result got = r.op == kGetRenderTarget ? D().GetRenderTarget(&s) : D().GetDepthStencilSurface(&s);
      if (Succeeded(Check(got))) Bind(id, s, kSurfaceKind);
      break;
    }
    case kGetTexture: {
      const uint32_t stage = a.U32(), id = a.U32();
      BaseTexture* t = nullptr;
      if (!a.ok() || Failed(Check(D().GetTexture(stage, &t))) || !t) break;
      // GetTexture gives only the base type, so the object is asked what it is. The kind must be
      // right, as later lookups cast by it.
      Bind(id, t, t->GetType() == D3DRTYPE_CUBETEXTURE ? kCubeKind : kTextureKind);
      break;
    }
    case kGetStreamSource: {
      const uint32_t stream = a.U32(), id = a.U32();
      VertexBuffer* b = nullptr;
      uint32_t stride = 0;
      if (a.ok() && Succeeded(Check(D().GetStreamSource(stream, &b, &stride)))) Bind(id, b, kVertexBufferKind);
      break;
    }
    case kGetIndices: {
      const uint32_t id = a.U32();
      IndexBuffer* b = nullptr;
      uint32_t base = 0;
      if (a.ok() && Succeeded(Check(D().GetIndices(&b, &base)))) Bind(id, b, kIndexBufferKind);
      break;
    }
    case kDestroy: {
      const uint32_t id = a.U32();
      // An unknown id is passed over here, not treated as damage: the object may be one whose
      // creation failed in this replay.
      if (const auto found = objects_.find(id); a.ok() && found != objects_.end()) {
        found->second.p->Release();
        objects_.erase(found);
      }
      break;
    }
    case kSetRenderTarget: {
      const uint32_t target = a.U32(), depth = a.U32();
      if (a.ok()) Check(D().SetRenderTarget(SurfaceAt(target), SurfaceAt(depth)));
      break;
    }
    case kSetViewport: {
      Viewport v;
      v.X = a.U32();
      v.Y = a.U32();
      v.Width = a.U32();
      v.Height = a.U32();
      v.MinZ = a.F32();
      v.MaxZ = a.F32();
      if (a.ok()) Check(D().SetViewport(&v));
      break;
    }
    case kSetTransform:
    case kMultiplyTransform: {
      const uint32_t state = a.U32();
      Matrix m;
      // Fills all four rows in one go, as the 16 floats of the matrix lie one after another.
      ReadFloats(a, &m.m[0][0], 16);
      if (!a.ok()) break;
      Check(r.op == kSetTransform ? D().SetTransform(state, &m) : D().MultiplyTransform(state, &m));
      break;
    }
    case kSetMaterial: {
      Material m;
      m.Diffuse = ReadColor(a);
      m.Ambient = ReadColor(a);
      m.Specular = ReadColor(a);
      m.Emissive = ReadColor(a);
      m.Power = a.F32();
      if (a.ok()) Check(D().SetMaterial(&m));
      break;
    }
    case kSetLight: {
      const uint32_t index = a.U32();
      Light l;
      l.Type = a.U32();
      l.Diffuse = ReadColor(a);
      l.Specular = ReadColor(a);
      l.Ambient = ReadColor(a);
      ReadFloats(a, &l.Position.x, 1);
      ReadFloats(a, &l.Position.y, 1);
      ReadFloats(a, &l.Position.z, 1);
      ReadFloats(a, &l.Direction.x, 1);
      ReadFloats(a, &l.Direction.y, 1);
      ReadFloats(a, &l.Direction.z, 1);
      // The order of this list is the order of the fields in the record, so it cannot be
      // rearranged freely.
      for (float* f : {&l.Range, &l.Falloff, &l.Attenuation0, &l.Attenuation1, &l.Attenuation2, &l.Theta, &l.Phi})
        *f = a.F32();
      if (a.ok()) Check(D().SetLight(index, &l));
      break;
    }
    case kLightEnable: {
      const uint32_t index = a.U32(), enable = a.U32();
      if (a.ok()) Check(D().LightEnable(index, enable != 0));
      break;
    }
    case kSetClipPlane: {
      const uint32_t index = a.U32();
      float plane[4];
      ReadFloats(a, plane, 4);
      if (a.ok()) Check(D().SetClipPlane(index, plane));
      break;
    }
    case kSetRenderState: {
      const uint32_t state = a.U32(), value = a.U32();
      if (a.ok()) Check(D().SetRenderState(state, value));
      break;
    }
    case kSetTextureStageState: {
      const uint32_t stage = a.U32(), type = a.U32(), value = a.U32();
      if (a.ok()) Check(D().SetTextureStageState(stage, type, value));
      break;
    }
    case kSetTexture: {
      const uint32_t stage = a.U32(), id = a.U32();
      // Id 0 becomes null, which clears the stage.
      if (a.ok()) Check(D().SetTexture(stage, AnyTextureAt(id)));
      break;
    }
    case kValidateDevice: {
      uint32_t passes = 0;
      Check(D().ValidateDevice(&passes));
      break;
    }
    case kBeginStateBlock: Check(D().BeginStateBlock()); break;
    case kEndStateBlock: {
      const uint32_t recorded = a.U32();
      uint32_t token = 0;
      // The program's token is only a key here. The Apply, Capture and Delete records below find
      // this device's token through it.
      if (a.ok() && Succeeded(Check(D().EndStateBlock(&token)))) stateBlocks_[recorded] = token;
      break;
    }
    case kApplyStateBlock:
    case kCaptureStateBlock:
    case kDeleteStateBlock: {
      const uint32_t token = MapHandle(stateBlocks_, a.U32());
      if (!a.ok()) break;
      if (r.op == kApplyStateBlock) Check(D().ApplyStateBlock(token));
      else if (r.op == kCaptureStateBlock) Check(D().CaptureStateBlock(token));
      else Check(D().DeleteStateBlock(token));
      break;
    }
    case kSetVertexShader: {
      const uint32_t isShader = a.U32(), value = a.U32();
      // Direct3D takes either a shader handle or a vertex format code through this one call. Only
      // a handle may be mapped: a format code such as 0x112 must arrive unchanged even if some
      // shader was recorded under that number.
      if (a.ok()) Check(D().SetVertexShader(isShader ? MapHandle(vertexShaders_, value) : value));
      break;
    }
    case kSetPixelShader: {
      const uint32_t handle = a.U32();
      if (a.ok()) Check(D().SetPixelShader(handle ? MapHandle(pixelShaders_, handle) : 0));
      break;
    }
    case kCreateVertexShader: {
      const uint32_t recorded = a.U32(), usage = a.U32();
      const std::vector<uint32_t> declaration = a.Tokens(), function = a.Tokens();
      if (!a.ok()) break;
      // The device gets only a pointer and no length, and reads the declaration up to its end
      // token. Without one it would read past the vector.
      if (declaration.empty() || declaration.back() != 0xFFFFFFFFu) Fail("its declaration has no end token");
      // A damaged function the device refused when recorded made nothing: passed over.
      if (!function.empty() && !ValidateShaderFunction(function.data(), function.size())) {
        if (Failed(r.result)) break;
        Fail("its shader function is damaged");
      }
      uint32_t handle = 0;
      // An empty function is passed as null: the declaration then goes with the fixed-function
      // pipeline.
      if (Succeeded(Check(D().CreateVertexShader(declaration.data(), function.empty() ? nullptr : function.data(),
                                                 &handle, usage))))
        vertexShaders_[recorded] = handle;
      break;
    }
    case kCreatePixelShader: {
      const uint32_t recorded = a.U32();
      const std::vector<uint32_t> function = a.Tokens();
      if (!a.ok()) break;
      // An empty function has no special meaning for a pixel shader, so it goes through the same
      // check as any other.
      if (!ValidateShaderFunction(function.data(), function.size())) {
        if (Failed(r.result)) break;
        Fail("its shader function is damaged");
      }
      uint32_t handle = 0;
      if (Succeeded(Check(D().CreatePixelShader(function.data(), &handle)))) pixelShaders_[recorded] = handle;
      break;
    }
    case kDeleteVertexShader:
    case kDeletePixelShader: {
      auto& map = r.op == kDeleteVertexShader ? vertexShaders_ : pixelShaders_;
      const uint32_t recorded = a.U32();
      if (!a.ok()) break;
      const uint32_t handle = MapHandle(map, recorded);
      Check(r.op == kDeleteVertexShader ? D().DeleteVertexShader(handle) : D().DeletePixelShader(handle));
      // Once the entry is gone, a later use of the deleted shader is played with the recorded
      // number, as MapHandle does for any it does not know.
      map.erase(recorded);
      break;
    }
    case kSetVertexShaderConstant:
    case kSetPixelShaderConstant: {
      const uint32_t reg = a.U32(), count = a.U32();
      // One constant is four floats, 16 bytes. The test also keeps count * 4 below from wrapping:
      // a count of 0x40000000 would give 0 there.
      if (count > a.Remaining() / 16) Fail("its constants are cut short");
      std::vector<float> values(size_t(count) * 4);
      ReadFloats(a, values.data(), count * 4);
      if (!a.ok()) break;
      Check(r.op == kSetVertexShaderConstant ? D().SetVertexShaderConstant(reg, values.data(), count)
                                             : D().SetPixelShaderConstant(reg, values.data(), count));
      break;
    }
    case kSetStreamSource: {
      const uint32_t stream = a.U32(), id = a.U32(), stride = a.U32();
      if (a.ok()) Check(D().SetStreamSource(stream, VertexBufferAt(id), stride));
      break;
    }
    case kSetIndices: {
      const uint32_t id = a.U32(), base = a.U32();
      if (a.ok()) Check(D().SetIndices(IndexBufferAt(id), base));
      break;
    }
    case kDrawPrimitive: {
      const uint32_t type = a.U32(), start = a.U32(), count = a.U32();
      if (a.ok()) Check(D().DrawPrimitive(type, start, count));
      Drawn();
      break;
    }
    case kDrawIndexedPrimitive: {
      const uint32_t type = a.U32(), minIndex = a.U32(), numVertices = a.U32(), start = a.U32(), count = a.U32();
      if (a.ok()) Check(D().DrawIndexedPrimitive(type, minIndex, numVertices, start, count));
      Drawn();
      break;
    }
    case kDrawPrimitiveUP: {
      const uint32_t type = a.U32(), count = a.U32(), stride = a.U32();
      uint32_t bytes = 0;
      const uint8_t* data = a.Blob(bytes);
      if (!a.ok()) break;
      // Two triangles of a list with a stride of 20 need 6 * 20 = 120 bytes. The device gets no
      // length, so a shorter record must be stopped here.
      if (count > kMaxPrimitives || uint64_t(VerticesOf(type, count)) * stride > bytes)
        Fail("its vertices are cut short");
      // Copied out: the record's bytes need not be aligned for floats.
      std::vector<uint32_t> vertices((bytes + 3) / 4);
      // With no bytes either pointer may be null, which memcpy does not allow even for a size of
      // 0.
      if (bytes) std::memcpy(vertices.data(), data, bytes);
      Check(D().DrawPrimitiveUP(type, count, bytes ? vertices.data() : nullptr, stride));
      Drawn();
      break;
    }
    case kDrawIndexedPrimitiveUP: {
      const uint32_t type = a.U32(), minIndex = a.U32(), numVertices = a.U32(), count = a.U32(), format = a.U32(),
                     stride = a.U32();
      uint32_t indexBytes = 0, vertexBytes = 0;
      const uint8_t* indexData = a.Blob(indexBytes);
      const uint8_t* vertexData = a.Blob(vertexBytes);
      if (!a.ok()) break;
      // Every format but D3DFMT_INDEX32 is taken as 16-bit.
      const uint32_t indexSize = format == D3DFMT_INDEX32 ? 4 : 2;
      // The vertex data begins at vertex 0, not at minIndex, so everything below minIndex must be
      // there too. With minIndex 4 and numVertices 8 that is 12 vertices, or 288 bytes at a stride
      // of 24. The 64-bit sum cannot wrap.
      const uint64_t vertexCount = uint64_t(minIndex) + numVertices;
      if (count > kMaxPrimitives || uint64_t(VerticesOf(type, count)) * indexSize > indexBytes ||
          vertexCount * stride > vertexBytes)
        Fail("its indices or vertices are cut short");
      std::vector<uint32_t> indices((indexBytes + 3) / 4), vertices((vertexBytes + 3) / 4);
      if (indexBytes) std::memcpy(indices.data(), indexData, indexBytes);
      if (vertexBytes) std::memcpy(vertices.data(), vertexData, vertexBytes);
      // Every index must name a vertex the record holds.
      const auto* narrow = reinterpret_cast<const uint16_t*>(indices.data());
      // Stays inside the index data because the size test above covered VerticesOf(type, count)
      // indices. In the case of 12 vertices, index 11 passes and 12 ends the replay.
      for (uint32_t i = 0; i < VerticesOf(type, count); ++i) {
        const uint32_t index = indexSize == 4 ? indices[i] : narrow[i];
        if (index >= vertexCount) Fail("index " + std::to_string(index) + " lies past its vertices");
      }
      Check(D().DrawIndexedPrimitiveUP(type, minIndex, numVertices, count, indexBytes ? indices.data() : nullptr,
                                       format, vertexBytes ? vertices.data() : nullptr, stride));
      Drawn();
      break;
    }
    case kTextureUnlock: {
      const uint32_t id = a.U32(), level = a.U32();
      Texture* t = a.ok() ? TextureAt(id) : nullptr;
      SurfaceDesc desc;
      // The description both proves that the level exists and gives Rows the size and format to
      // check against.
      if (!t || Failed(t->GetLevelDesc(level, &desc))) Fail("it names no texture level");
      Rows(
          a, desc, [&](LockedRect* l, const Rect* rect, uint32_t flags) { return t->LockRect(level, l, rect, flags); },
          [&] { t->UnlockRect(level); });
      break;
    }
    case kCubeUnlock: {
      const uint32_t id = a.U32(), face = a.U32(), level = a.U32();
      CubeTexture* t = a.ok() ? CubeAt(id) : nullptr;
      SurfaceDesc desc;
      // GetLevelDesc takes no face, so the face is tested by itself: a cube has faces 0 to 5.
      if (!t || face > 5 || Failed(t->GetLevelDesc(level, &desc))) Fail("it names no cube face level");
      Rows(
          a, desc,
          [&](LockedRect* l, const Rect* rect, uint32_t flags) { return t->LockRect(face, level, l, rect, flags); },
          [&] { t->UnlockRect(face, level); });
      break;
    }
    case kSurfaceUnlock: {
      const uint32_t id = a.U32();
      Surface* s = a.ok() ? SurfaceAt(id) : nullptr;
      SurfaceDesc desc;
      if (!s || Failed(s->GetDesc(&desc))) Fail("it names no surface");
      Rows(
          a, desc, [&](LockedRect* l, const Rect* rect, uint32_t flags) { return s->LockRect(l, rect, flags); },
          [&] { s->UnlockRect(); });
      break;
    }
    case kVertexBufferUnlock: {
      const uint32_t id = a.U32();
      // The second template argument names the description type, as vertex and index buffers fill
      // different structures but share the rest of BufferBytes.
      if (a.ok()) BufferBytes<VertexBuffer, VertexBufferDesc>(a, VertexBufferAt(id));
      break;
    }
    case kIndexBufferUnlock: {
      const uint32_t id = a.U32();
      if (a.ok()) BufferBytes<IndexBuffer, IndexBufferDesc>(a, IndexBufferAt(id));
      break;
    }
    case kAddDirtyRect: {
      const uint32_t id = a.U32();
      Rect rect;
      const bool hasRect = ReadRect(a, rect);
      Texture* t = a.ok() ? TextureAt(id) : nullptr;
      // Without a recorded rectangle null is passed, which marks the whole texture as changed.
      if (t) Check(t->AddDirtyRect(hasRect ? &rect : nullptr));
      break;
    }
    case kCubeAddDirtyRect: {
      const uint32_t id = a.U32(), face = a.U32();
      Rect rect;
      const bool hasRect = ReadRect(a, rect);
      CubeTexture* t = a.ok() ? CubeAt(id) : nullptr;
      if (t) Check(t->AddDirtyRect(face, hasRect ? &rect : nullptr));
      break;
    }
    case kSetLOD: {
      const uint32_t id = a.U32(), lod = a.U32();
      // SetLOD returns the former level of detail and not a status. Cast to Result it can still be
      // compared with the recorded value.
      if (BaseTexture* t = a.ok() ? AnyTextureAt(id) : nullptr) Check(Result(t->SetLOD(lod)));
      break;
    }
    case kPreLoad: {
      const uint32_t id = a.U32();
      if (!a.ok() || id == 0) break;
      Unknown* p = Find(id, {kTextureKind, kCubeKind, kVertexBufferKind, kIndexBufferKind});
      // Find let only four kinds through, so the default can only be an index buffer.
      switch (objects_[id].kind) {
        case kTextureKind: static_cast<Texture*>(p)->PreLoad(); break;
        case kCubeKind: static_cast<CubeTexture*>(p)->PreLoad(); break;
        case kVertexBufferKind: static_cast<VertexBuffer*>(p)->PreLoad(); break;
        default: static_cast<IndexBuffer*>(p)->PreLoad(); break;
      }
      break;
    }
    case kSimulateDeviceLoss: D().SimulateDeviceLoss(); break;
    case kFrameMark: {
      const uint32_t number = a.U32();
      // The number comes from the mark, not from a counter here, so the callback sees the
      // recorder's own numbering.
      if (a.ok()) Frame(number);
      break;
    }
    case kReadback: {
      Surface* surface = SurfaceAt(a.U32());
      if (!surface) Fail("it names no surface");
      // Readbacks count as frames in the report, though they go to another callback and have their
      // own numbers.
      ++report_.frames;
      if (onReadback_) onReadback_(++pictures_, surface);
      break;
    }
    default: a.Bytes(a.Remaining()); break;  // a newer recorder's call: passed over
  }
}

}  // namespace

ReplayReport Replay(const std::vector<uint8_t>& bytes, Direct3D* d3d, const FrameCallback& onFrame,
                    const DrawCallback& onDraw, const ReadbackCallback& onReadback) {
  // Checked before anything is built, as the first CreateDevice record would call through this
  // pointer.
  if (!d3d) throw std::runtime_error("no graphics object to replay onto");
  // Being a local, it releases the device, the objects and the window before Replay returns, so
  // what the callbacks are given must not be kept without a reference of its own.
  Replayer replayer(d3d, onFrame, onDraw, onReadback);
  return replayer.Run(bytes);
}

}  // namespace gfx::trace
