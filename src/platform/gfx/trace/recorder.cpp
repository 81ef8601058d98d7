// The recorder: every device object the program receives is a wrapper of ours around the
// real one. A wrapper counts the references the program holds; it forwards AddRef and
// Release, so the counts the program sees are the real object's. When the program lets go
// of its last reference the object's id ends (a Destroy record) and the wrapper goes;
// should the device hand the object out again later (GetRenderTarget, GetTexture), it
// gets a new wrapper and id, named by that Get record.
//
// Not recorded: read-only locks and calls that only read values back (they change nothing
// a replay could see), and the Direct3D object's queries (a replay needs only the device).
#include "platform/gfx/trace/recorder.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/gfx/format.h"
#include "platform/gfx/trace/trace_format.h"

namespace gfx::trace {
namespace {

// 4 << 20 is 4194304 bytes. Session::End writes the buffer out once it has grown to this size,
// which bounds memory between presents.
constexpr size_t kFlushBytes = size_t(4) << 20;
// 65536 tokens: the searches for an end token give up here instead of running on through memory.
constexpr size_t kMaxShaderTokens = size_t(1) << 16;

// WriteCaps copies the first 53 * 4 = 212 bytes of Caps raw and writes DepthTextures separately,
// so a field inserted before DepthTextures would change the record's layout.
static_assert(offsetof(Caps, DepthTextures) == kCapsWords * 4, "Caps holds D3DCAPS8's 53 words first");

class RecordingDevice;

// The side of a wrapper that the recorder works with. It is reached by dynamic_cast from the
// interface pointer the program passes in, which is how wrappers are told from foreign objects.
struct Tracked {
  virtual ~Tracked() = default;
  // Counts one more reference of the program's whose real reference was already taken.
  virtual void Adopt() = 0;
  // 0 stands for no object in the records; Session::NewId starts at 1.
  uint32_t id = 0;
  // The real object, also the key of this wrapper in Session::wrappers.
  Unknown* inner = nullptr;
};

// The open trace file and what every wrapper shares.
class Session {
 public:
  // The header goes into the buffer ahead of any record and reaches the file with the first Flush.
  explicit Session(FILE* file) : file_(file) { w_.Header(); }
  ~Session() { Close(); }

  // Opens a record; the caller writes its arguments to the returned writer and then calls End.
  // Callers test Open() first: with the file gone Flush returns before clearing the buffer, so
  // further records would pile up in memory.
  RecordWriter& Begin(uint32_t op, Result result) {
    w_.Begin(op, result);
    return w_;
  }
  // The count goes up here, once per finished record; NoteReadback compares it to see whether
  // anything was recorded in between.
  void End() {
    w_.End();
    ++records_;
    if (w_.Bytes().size() >= kFlushBytes) Flush();
  }
  uint64_t records() const { return records_; }
  // One record of u32 arguments.
  void Simple(uint32_t op, Result result, std::initializer_list<uint32_t> args) {
    if (!Open()) return;
    Begin(op, result);
    for (uint32_t a : args) w_.U32(a);
    End();
  }
  // Hands the buffer to the file and through to the system. The buffer is emptied whether or not
  // the write worked, and a failure closes the file, which turns Open() false and stops the
  // recording.
  void Flush() {
    if (!file_) return;
    auto& bytes = w_.Bytes();
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    bytes.clear();
    if (written && std::fflush(file_) == 0) return;
    // A full disk ends the recording, not the run.
    std::fprintf(stderr, "device trace: writing failed (%s); the trace stops here\n", std::strerror(errno));
    std::fclose(file_);
    file_ = nullptr;
  }
  // Ends the trace with a kEnd record. The device calls this at its last Release and the
  // destructor calls it again, so a closed session must return at once.
  void Close() {
    if (!file_) return;
    Begin(kEnd, 0);
    End();
    Flush();
    std::fclose(file_);
    file_ = nullptr;
  }
  bool Open() const { return file_ != nullptr; }
  // Ids only count up, so an id ended by a Destroy record isn't given to a later object.
  uint32_t NewId() { return nextId_++; }

  // Holds no references. A wrapper must take its entry out before it is deleted, or Handed would
  // give the program a dead wrapper when the device returns the same object.
  std::unordered_map<Unknown*, Tracked*> wrappers;  // real object -> its wrapper
  // Set by the device wrapper's constructor and cleared in its last Release; DeviceOf reads it to
  // answer GetDevice.
  RecordingDevice* device = nullptr;
  bool readbacks = false;  // read-only locks of render targets become Readback records

 private:
  FILE* file_;
  RecordWriter w_;
  uint32_t nextId_ = 1;
  uint64_t records_ = 0;
};

// Gives 0 both for a null pointer and for an object that isn't one of our wrappers.
uint32_t IdOf(Unknown* outer) {
  auto* t = dynamic_cast<Tracked*>(outer);
  return t ? t->id : 0;
}

// The real object behind a wrapper; a foreign object passes as it is.
template <typename I>
I* Inner(I* outer) {
  if (!outer) return nullptr;
  auto* t = dynamic_cast<Tracked*>(static_cast<Unknown*>(outer));
  return t ? static_cast<I*>(t->inner) : outer;
}

TraceRect ToTrace(const Rect& r) {
  return {r.left, r.top, r.right, r.bottom};
}

// Keeps a null rectangle distinct from a given one, since null has its own meaning in the calls
// that take it.
void WriteOptRect(RecordWriter& w, const Rect* rect) {
  if (!rect) return w.OptRect(nullptr);
  const TraceRect r = ToTrace(*rect);
  w.OptRect(&r);
}

void WritePresentParameters(RecordWriter& w, const PresentParameters& p) {
  // Twelve words in a fixed order, shared by the CreateDevice and Reset records; changing the
  // order changes the trace format for both.
  for (uint32_t v : {p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat, p.BackBufferCount,
                     p.MultiSampleType_, p.SwapEffect_, uint32_t(p.Windowed), uint32_t(p.EnableAutoDepthStencil),
                     p.AutoDepthStencilFormat, p.Flags, p.FullScreen_RefreshRateInHz,
                     p.FullScreen_PresentationInterval})
    w.U32(v);
}

// A locked area's rows, copied out while the lock holds.
struct PendingLock {
  // Whether the program passed a rectangle at all; the record repeats that instead of naming the
  // full area.
  bool hasRect = false;
  Rect rect;
  uint32_t flags = 0;
  const uint8_t* bits = nullptr;
  int32_t pitch = 0;
  uint32_t rowBytes = 0, rows = 0;
};

// Notes where the locked bytes are and how many there will be. The bytes themselves are read later
// by CopyRows, once the program has written them.
PendingLock StartLock(const Rect* rect, uint32_t flags, const LockedRect& locked, const SurfaceDesc& desc) {
  PendingLock p;
  p.hasRect = rect != nullptr;
  if (rect) p.rect = *rect;
  p.flags = flags;
  p.bits = static_cast<const uint8_t*>(locked.pBits);
  p.pitch = locked.Pitch;
  uint32_t w = desc.Width, h = desc.Height;
  // The rectangle 8,4 to 24,12 gives w = 16 and h = 8. An empty or inverted one leaves the full
  // width and height of the surface.
  if (rect && rect->right > rect->left && rect->bottom > rect->top) {
    w = uint32_t(rect->right - rect->left);
    h = uint32_t(rect->bottom - rect->top);
  }
  // Row size and row count come from the format, so the copy loop doesn't need to know how pixels
  // are stored.
  p.rowBytes = RowPitch(desc.Format_, w);
  p.rows = RowCount(desc.Format_, h);
  return p;
}

// Packs the rows without the padding between them. With rowBytes 64 and pitch 256, row 2 is read
// at bits + 512 and stored at offset 128. Without a bits pointer the result stays zero-filled at
// full size.
std::vector<uint8_t> CopyRows(const PendingLock& p) {
  std::vector<uint8_t> bytes(size_t(p.rowBytes) * p.rows);
  for (uint32_t y = 0; y < p.rows && p.bits; ++y)
    std::memcpy(bytes.data() + size_t(y) * p.rowBytes, p.bits + ptrdiff_t(y) * p.pitch, p.rowBytes);
  return bytes;
}

// The common tail of the unlock records. The caller writes the object's id, and for a texture the
// level's place, before it.
void WriteLockedRows(RecordWriter& w, const PendingLock& p, const std::vector<uint8_t>& rows) {
  w.U32(p.flags);
  WriteOptRect(w, p.hasRect ? &p.rect : nullptr);
  w.U32(p.rowBytes);
  w.U32(p.rows);
  w.Raw(rows.data(), rows.size());
}

// The wrapper of a counted object of its own (not a texture level).
template <typename I>
class Wrapper : public I, public Tracked {
 public:
  // Takes over the reference that came with the real object, so refs_ starts at 1 and AddRef isn't
  // called. The new wrapper is registered at once, so a later Get call finds it.
  Wrapper(std::shared_ptr<Session> session, I* real) : session_(std::move(session)), real_(real) {
    inner = real;
    id = session_->NewId();
    session_->wrappers[inner] = this;
  }

  // Both counts move together: refs_ holds the program's share, and the real count may also
  // include references the device holds.
  uint32_t AddRef() override {
    ++refs_;
    return real_->AddRef();
  }
  // The returned count is the real object's and can be above 0 when the wrapper goes, for example
  // while the device still has a texture bound.
  uint32_t Release() override {
    const uint32_t left = real_->Release();
    if (--refs_ == 0) {
      // Forget runs before the delete because it is virtual: from the base destructor the override
      // that drops level surfaces would no longer be reached. The real object may be gone by now,
      // so its pointer serves as a map key alone.
      Forget();
      delete this;
    }
    return left;
  }
  void Adopt() override { ++refs_; }

 protected:
  // Protected, so that the object's life ends through Release and not through an outside delete.
  ~Wrapper() override = default;

  // The id ends: the program holds no reference any more.
  virtual void Forget() {
    session_->wrappers.erase(inner);
    session_->Simple(kDestroy, 0, {id});
  }
  Result DeviceOf(Device** device);

  std::shared_ptr<Session> session_;
  I* real_;
  uint32_t refs_ = 1;
};

// A surface of its own: render target, depth-stencil, image surface, back buffer.
class RecordingSurface final : public Wrapper<Surface> {
 public:
  using Wrapper::Wrapper;
  Result GetDevice(Device** device) override { return DeviceOf(device); }
  Result GetDesc(SurfaceDesc* desc) override { return real_->GetDesc(desc); }
  Result LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) override;
  Result UnlockRect() override;

 private:
  // Filled by a successful lock that isn't read-only and emptied by UnlockRect.
  std::optional<PendingLock> lock_;
  // The session's record count right after this surface's last Readback record; 0 while there is
  // none.
  uint64_t lastReadback_ = 0;
};

// A level (or cube face level) of a texture: it shares the texture's reference count, so
// it lives and dies with the texture's wrapper.
class LevelSurface final : public Surface, public Tracked {
 public:
  // owner and ownerUnknown are the same texture wrapper seen through its two bases. The level
  // takes no reference on it, and LevelOwner::Level does the registering.
  LevelSurface(Tracked* owner, Unknown* ownerUnknown, Surface* real, uint32_t newId)
      : owner_(owner), ownerUnknown_(ownerUnknown), real_(real) {
    inner = real;
    id = newId;
  }
  // Counting goes to the texture's wrapper, so a program that holds just a level keeps the
  // texture's wrapper alive too.
  uint32_t AddRef() override { return ownerUnknown_->AddRef(); }
  uint32_t Release() override { return ownerUnknown_->Release(); }
  void Adopt() override { owner_->Adopt(); }
  Result GetDevice(Device** device) override;
  Result GetDesc(SurfaceDesc* desc) override { return real_->GetDesc(desc); }
  Result LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) override;
  Result UnlockRect() override;
  std::shared_ptr<Session> session;

 private:
  // LevelOwner creates and deletes levels; the private destructor keeps others from doing so.
  friend class LevelOwner;
  ~LevelSurface() override = default;
  Tracked* owner_;
  Unknown* ownerUnknown_;
  Surface* real_;
  std::optional<PendingLock> lock_;
  uint64_t lastReadback_ = 0;
};

// What textures and cube textures share: their level surfaces and pending locks.
class LevelOwner {
 protected:
  // The wrapper of a level surface the real texture handed out (with the texture's count
  // already raised by it), named by a Get record.
  Surface* Level(const std::shared_ptr<Session>& s, Tracked* self, Unknown* selfUnknown, Surface* real,
                 uint32_t op, std::initializer_list<uint32_t> where, Result result) {
    // A reference to the map slot: assigning level below also stores it, and asking for the same
    // real surface again returns the same wrapper and id.
    LevelSurface*& level = levels_[real];
    if (!level) {
      level = new LevelSurface(self, selfUnknown, real, s->NewId());
      level->session = s;
      s->wrappers[real] = level;
    }
    // The real call already raised the texture's real count; this brings the wrapper's own count
    // into line. Without it the wrapper would be deleted while the program still held a reference.
    self->Adopt();
    // A record is written even for a level already known, since the call raised the count again.
    if (s->Open()) {
      RecordWriter& w = s->Begin(op, result);
      for (uint32_t a : where) w.U32(a);
      w.U32(level->id);
      s->End();
    }
    return level;
  }
  // Ends the ids of the levels and deletes their wrappers. It must run while the session still
  // accepts the texture's last records, ahead of the texture's own Destroy.
  void ForgetLevels(Session& s) {
    for (auto& [real, level] : levels_) {
      s.wrappers.erase(real);
      s.Simple(kDestroy, 0, {level->id});
      delete level;
    }
    levels_.clear();
  }
  // Face 2, level 3 gives 515. The keys stay distinct while levels are below 256; plain textures
  // use face 0.
  static uint32_t Key(uint32_t face, uint32_t level) { return face * 256 + level; }

  std::map<Surface*, LevelSurface*> levels_;
  // Locks taken through the texture's own LockRect, by Key. A lock taken through a level surface
  // is kept in that surface instead.
  std::map<uint32_t, PendingLock> locks_;
};

// What every resource forwards alike.
template <typename I>
class ResourceWrapper : public Wrapper<I> {
 public:
  using Wrapper<I>::Wrapper;
  Result GetDevice(Device** device) override { return this->DeviceOf(device); }
  ResourceType GetType() override { return this->real_->GetType(); }
  void PreLoad() override {
    this->real_->PreLoad();
    this->session_->Simple(kPreLoad, 0, {this->id});
  }
 protected:
  ~ResourceWrapper() override = default;
};

// What textures and cube textures forward alike; locks of their levels are recorded at
// Unlock with the level's place (`where`) first.
template <typename I>
class TextureWrapper : public ResourceWrapper<I>, protected LevelOwner {
 public:
  using ResourceWrapper<I>::ResourceWrapper;
  uint32_t GetLevelCount() override { return this->real_->GetLevelCount(); }
  // The call returns the previous level of detail instead of an error code, and that number goes
  // into the record's result field.
  uint32_t SetLOD(uint32_t lod) override {
    const uint32_t old = this->real_->SetLOD(lod);
    this->session_->Simple(kSetLOD, Result(old), {this->id, lod});
    return old;
  }
  uint32_t GetLOD() override { return this->real_->GetLOD(); }
  Result GetLevelDesc(uint32_t level, SurfaceDesc* desc) override { return this->real_->GetLevelDesc(level, desc); }

 protected:
  ~TextureWrapper() override = default;
  void Forget() override {
    // Levels first, so their Destroy records come before that of the texture they belong to.
    ForgetLevels(*this->session_);
    Wrapper<I>::Forget();
  }
  // Wraps a level the real texture returned; a failed call or a null surface passes through
  // without a record.
  Surface* HandLevel(Result r, Surface* real, uint32_t op, std::initializer_list<uint32_t> where) {
    return Failed(r) || !real ? real : Level(this->session_, this, this, real, op, where, r);
  }
  // Gets the result of a lock already made and remembers it under face and level. Nothing is
  // recorded yet, because the program writes its data between lock and unlock. Read-only locks
  // aren't remembered.
  Result Locked(Result r, uint32_t face, uint32_t level, const LockedRect* locked, const Rect* rect, uint32_t flags) {
    SurfaceDesc desc;
    if (Succeeded(r) && locked && !(flags & D3DLOCK_READONLY) && Succeeded(this->real_->GetLevelDesc(level, &desc)))
      locks_[Key(face, level)] = StartLock(rect, flags, *locked, desc);
    return r;
  }
  template <typename UnlockFn>
  Result Unlocked(uint32_t face, uint32_t level, uint32_t op, std::initializer_list<uint32_t> where, UnlockFn unlock) {
    // Without a remembered lock, as after a read-only one, the unlock is forwarded and leaves no
    // record.
    const auto pending = locks_.find(Key(face, level));
    if (pending == locks_.end()) return unlock();
    const PendingLock p = pending->second;
    locks_.erase(pending);
    // The rows must be copied before unlock() runs, because the locked pointer holds good only
    // until then.
    const std::vector<uint8_t> rows = CopyRows(p);
    const Result r = unlock();
    if (this->session_->Open()) {
      RecordWriter& w = this->session_->Begin(op, r);
      w.U32(this->id);
      for (uint32_t v : where) w.U32(v);
      WriteLockedRows(w, p, rows);
      this->session_->End();
    }
    return r;
  }
  // Receives the result of the finished call and records it with the object's id, the place words
  // if there are any, and the optional rectangle.
  Result DirtyRect(Result r, uint32_t op, std::initializer_list<uint32_t> where, const Rect* rect) {
    if (this->session_->Open()) {
      RecordWriter& w = this->session_->Begin(op, r);
      w.U32(this->id);
      for (uint32_t v : where) w.U32(v);
      WriteOptRect(w, rect);
      this->session_->End();
    }
    return r;
  }
};

class RecordingTexture final : public TextureWrapper<Texture> {
 public:
  using TextureWrapper::TextureWrapper;
  Result GetSurfaceLevel(uint32_t level, Surface** surface) override {
    // A null out pointer goes straight to the real texture, which decides the result; there is
    // nothing to wrap.
    if (!surface) return real_->GetSurfaceLevel(level, surface);
    // The real surface lands in a local variable, so the program's pointer receives the wrapper
    // and not the object behind it.
    Surface* real = nullptr;
    const Result r = real_->GetSurfaceLevel(level, &real);
    *surface = HandLevel(r, real, kGetSurfaceLevel, {id, level});
    return r;
  }
  Result LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) override {
    return Locked(real_->LockRect(level, locked, rect, flags), 0, level, locked, rect, flags);
  }
  Result UnlockRect(uint32_t level) override {
    // The real unlock is passed as a function so that Unlocked can copy the rows before calling
    // it.
    return Unlocked(0, level, kTextureUnlock, {level}, [&] { return real_->UnlockRect(level); });
  }
  Result AddDirtyRect(const Rect* rect) override {
    return DirtyRect(real_->AddDirtyRect(rect), kAddDirtyRect, {}, rect);
  }

 private:
  ~RecordingTexture() override = default;
};

class RecordingCubeTexture final : public TextureWrapper<CubeTexture> {
 public:
  using TextureWrapper::TextureWrapper;
  // Works like the plain texture's GetSurfaceLevel, with the face as a further word in the record.
  Result GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface) override {
    if (!surface) return real_->GetCubeMapSurface(face, level, surface);
    Surface* real = nullptr;
    const Result r = real_->GetCubeMapSurface(face, level, &real);
    *surface = HandLevel(r, real, kGetCubeMapSurface, {id, face, level});
    return r;
  }
  Result LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) override {
    return Locked(real_->LockRect(face, level, locked, rect, flags), face, level, locked, rect, flags);
  }
  Result UnlockRect(CubeFace face, uint32_t level) override {
    return Unlocked(face, level, kCubeUnlock, {face, level}, [&] { return real_->UnlockRect(face, level); });
  }
  Result AddDirtyRect(CubeFace face, const Rect* rect) override {
    return DirtyRect(real_->AddDirtyRect(face, rect), kCubeAddDirtyRect, {face}, rect);
  }

 private:
  ~RecordingCubeTexture() override = default;
};

// Vertex and index buffers: the locked bytes go into the trace at Unlock.
template <typename I, typename Desc, uint32_t kUnlockOp>
class RecordingBuffer final : public ResourceWrapper<I> {
 public:
  using ResourceWrapper<I>::ResourceWrapper;
  Result GetDesc(Desc* desc) override { return this->real_->GetDesc(desc); }
  // Remembers the range of a lock that may write. The real call gets the program's arguments
  // unchanged; size is adjusted only afterwards, for the record.
  Result Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) override {
    const Result r = this->real_->Lock(offset, size, data, flags);
    Desc desc;
    if (Failed(r) || !data || (flags & D3DLOCK_READONLY) || Failed(this->real_->GetDesc(&desc))) return r;
    // Size 0 locks up to the end of the buffer: with 1000 bytes and offset 600 it becomes 400. An
    // offset at or past the end gives 0.
    if (size == 0) size = desc.Size > offset ? desc.Size - offset : 0;
    pending_ = Pending{offset, size, flags, *data};
    return r;
  }
  Result Unlock() override {
    if (!pending_) return this->real_->Unlock();
    const Pending p = *pending_;
    pending_.reset();
    // Copies the locked range before the real Unlock ends the pointer's validity. The whole range
    // is stored, whether or not the program changed it.
    std::vector<uint8_t> bytes(p.data, p.data + p.size);
    const Result r = this->real_->Unlock();
    if (this->session_->Open()) {
      RecordWriter& w = this->session_->Begin(kUnlockOp, r);
      for (uint32_t v : {this->id, p.offset, p.size, p.flags}) w.U32(v);
      w.Raw(bytes.data(), bytes.size());
      this->session_->End();
    }
    return r;
  }

 private:
  ~RecordingBuffer() override = default;
  struct Pending {
    uint32_t offset, size, flags;
    const uint8_t* data;
  };
  std::optional<Pending> pending_;
};
using RecordingVertexBuffer = RecordingBuffer<VertexBuffer, VertexBufferDesc, kVertexBufferUnlock>;
using RecordingIndexBuffer = RecordingBuffer<IndexBuffer, IndexBufferDesc, kIndexBufferUnlock>;

// A read-only lock of a render target is a picture the program looks at: with readbacks on
// it becomes a Readback record, unless nothing was recorded since this surface's last one
// (a test probing pixel after pixel of one picture).
void NoteReadback(Session& s, uint32_t id, const SurfaceDesc& desc, uint64_t& lastReadback) {
  // Only render targets count as pictures, and only while readbacks are on and the trace is open.
  if (!s.readbacks || !s.Open() || !(desc.Usage & D3DUSAGE_RENDERTARGET)) return;
  if (desc.Format_ != D3DFMT_A8R8G8B8 && desc.Format_ != D3DFMT_X8R8G8B8) return;
  // If the last Readback was record 41 and the count is still 41, the picture can't have changed
  // through a recorded call. Once another record makes it 42, the next read is noted again.
  if (lastReadback && lastReadback == s.records()) return;
  s.Simple(kReadback, 0, {id});
  // Taken after the record is written, so that the count includes the Readback itself.
  lastReadback = s.records();
}

// Shared by surfaces of their own and texture levels; pending and lastReadback belong to the
// calling wrapper. A failed lock leaves both untouched.
Result LockSurface(Session& s, uint32_t id, uint64_t& lastReadback, Surface* real,
                   std::optional<PendingLock>& pending, LockedRect* locked, const Rect* rect, uint32_t flags) {
  const Result r = real->LockRect(locked, rect, flags);
  SurfaceDesc desc;
  if (Succeeded(r) && locked && Succeeded(real->GetDesc(&desc))) {
    // A lock that may write waits for UnlockSurface, as its bytes aren't there yet. A read-only
    // one can be noted right away.
    if (!(flags & D3DLOCK_READONLY)) pending = StartLock(rect, flags, *locked, desc);
    else NoteReadback(s, id, desc, lastReadback);
  }
  return r;
}

Result UnlockSurface(Session& s, uint32_t id, Surface* real, std::optional<PendingLock>& pending) {
  if (!pending) return real->UnlockRect();
  const PendingLock p = *pending;
  // Cleared before the real unlock, so a second UnlockRect without a new lock is forwarded and not
  // recorded again.
  pending.reset();
  const std::vector<uint8_t> rows = CopyRows(p);
  const Result r = real->UnlockRect();
  if (s.Open()) {
    RecordWriter& w = s.Begin(kSurfaceUnlock, r);
    w.U32(id);
    WriteLockedRows(w, p, rows);
    s.End();
  }
  return r;
}

Result RecordingSurface::LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) {
  return LockSurface(*session_, id, lastReadback_, real_, lock_, locked, rect, flags);
}
Result RecordingSurface::UnlockRect() {
  return UnlockSurface(*session_, id, real_, lock_);
}
Result LevelSurface::LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) {
  return LockSurface(*session, id, lastReadback_, real_, lock_, locked, rect, flags);
}
Result LevelSurface::UnlockRect() {
  return UnlockSurface(*session, id, real_, lock_);
}

// A vertex declaration's length through its end token; 0 when none is found.
size_t DeclarationLength(const uint32_t* t) {
  // Walks token by token and steps over raw data, whose words may look like an end token. A stream
  // token, two register tokens and the end token give 4.
  for (size_t i = 0; i < kMaxShaderTokens;) {
    const uint32_t token = t[i];
    // Tested before the type is taken from the top three bits, which would read 7 for the end
    // token.
    if (token == 0xFFFFFFFFu) return i + 1;
    const uint32_t type = token >> 29;
    // With a count of 2 this skips the token and 8 value words, 9 in total.
    if (type == 4) i += 1 + 4 * ((token >> 25) & 0xF);       // constants: four words each
    else if (type == 5) i += 1 + ((token >> 24) & 0x1F);     // extension data
    else ++i;
  }
  return 0;
}

// A shader function's length through its end token (comments and def's four raw values,
// which may hold the end token's bits, skipped); 0 when none is found.
size_t FunctionLength(const uint32_t* t) {
  constexpr uint32_t kDef = 0x51;
  // Starts at 1 to pass the version token. With a def in words 1 to 6, a mov with two operands in
  // 7 to 9 and the end token in 10, the result is 11.
  for (size_t i = 1; i < kMaxShaderTokens;) {
    const uint32_t token = t[i];
    if (token == 0x0000FFFFu) return i + 1;
    // The comment's length is in bits 16 to 30: 0x0003FFFE skips itself and 3 words.
    if ((token & 0xFFFF) == 0xFFFE) i += 1 + ((token >> 16) & 0x7FFF);
    else if (token == kDef) i += 6;  // def, its register, four values
    else ++i;
  }
  return 0;
}

// Stands in for the real device. Most calls follow one pattern: run the real call first, then
// write its result and arguments as a record, with objects replaced by their ids. Calls that
// return an object go through Created or Handed, which put a wrapper in the program's pointer.
class RecordingDevice final : public Device {
 public:
  // Takes over the reference CreateDevice returned and makes itself known to the session, so that
  // resources can name it in GetDevice.
  RecordingDevice(std::shared_ptr<Session> session, Device* real) : s_(std::move(session)), real_(real) {
    s_->device = this;
  }

  uint32_t AddRef() override {
    ++refs_;
    return real_->AddRef();
  }
  // The last Release ends the trace before it releases the real device. Objects the program still
  // holds keep working, but their later calls and Destroy records are no longer written because
  // the session is closed.
  uint32_t Release() override {
    if (--refs_ == 0) {
      s_->device = nullptr;
      s_->Close();
      const uint32_t left = real_->Release();
      delete this;
      return left;
    }
    return real_->Release();
  }
  Device* Real() const { return real_; }
  Session& session() { return *s_; }

  // Written after the device is created and after a successful Reset, so the trace holds the
  // capabilities that apply to the calls that follow.
  void WriteCaps() {
    Caps caps;
    if (!s_->Open() || Failed(real_->GetDeviceCaps(&caps))) return;
    RecordWriter& w = s_->Begin(kDeviceCaps, 0);
    // Copies the leading words as they lie in memory; the static_assert at the top guards this
    // layout.
    w.Raw(&caps, kCapsWords * 4);
    w.U32(caps.DepthTextures ? 1 : 0);
    s_->End();
  }

  // The real call is an argument of Simple, so it has finished before its record is written. The
  // other one-line forwards rely on the same order.
  Result TestCooperativeLevel() override { return Simple(kTestCooperativeLevel, real_->TestCooperativeLevel(), {}); }
  uint32_t GetAvailableTextureMem() override { return real_->GetAvailableTextureMem(); }
  Result GetDirect3D(Direct3D** d3d) override { return real_->GetDirect3D(d3d); }
  Result GetDeviceCaps(Caps* caps) override { return real_->GetDeviceCaps(caps); }
  Result GetDisplayMode(DisplayMode* mode) override { return real_->GetDisplayMode(mode); }
  Result Reset(PresentParameters* params) override {
    if (!params) return real_->Reset(params);
    // Multisampling is turned off in the program's own structure, so the device and the record
    // agree on it.
    params->MultiSampleType_ = D3DMULTISAMPLE_NONE;
    const Result r = real_->Reset(params);
    if (s_->Open()) {
      RecordWriter& w = s_->Begin(kReset, r);
      // Written after the call, so the record holds the parameters as the device left them.
      WritePresentParameters(w, *params);
      s_->End();
      if (Succeeded(r)) WriteCaps();
    }
    return r;
  }
  // Records the two rectangles; the window and the dirty region are passed on but not stored.
  Result Present(const Rect* source, const Rect* dest, os::Window* window, const void* dirty) override {
    const Result r = real_->Present(source, dest, window, dirty);
    if (s_->Open()) {
      RecordWriter& w = s_->Begin(kPresent, r);
      WriteOptRect(w, source);
      WriteOptRect(w, dest);
      s_->End();
      s_->Flush();  // a frame at a time, so a run that dies keeps what it drew
    }
    return r;
  }
  Result GetBackBuffer(uint32_t index, uint32_t type, Surface** surface) override {
    const Result r = real_->GetBackBuffer(index, type, surface);
    // Though this only asks for an object, it needs a record: it gives the program a reference and
    // may introduce a new id.
    Handed(r, surface, kGetBackBuffer, {index, type});
    return r;
  }
  Result BeginScene() override { return Simple(kBeginScene, real_->BeginScene(), {}); }
  Result EndScene() override { return Simple(kEndScene, real_->EndScene(), {}); }
  Result Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil) override {
    const Result r = real_->Clear(count, rects, flags, color, z, stencil);
    if (s_->Open()) {
      RecordWriter& w = s_->Begin(kClear, r);
      w.U32(count);
      w.U32(flags);
      w.U32(color);
      w.F32(z);
      w.U32(stencil);
      // Says whether rectangles follow, since count is recorded even when rects is null.
      w.U32(rects ? 1 : 0);
      for (uint32_t i = 0; rects && i < count; ++i) {
        const Rect& q = rects[i];
        for (int32_t v : {q.left, q.top, q.right, q.bottom}) w.I32(v);
      }
      s_->End();
    }
    return r;
  }
  Result GetFrontBuffer(Surface* dest) override {
    // The real device must get its own surface and not our wrapper, so Inner unwraps it for the
    // call while IdOf names it in the record.
    return Simple(kGetFrontBuffer, real_->GetFrontBuffer(Inner(dest)), {IdOf(dest)});
  }
  // Recorded as the plain copy: replayed, the surface holds the same picture.
  Result GetFrontBufferAsync(Surface* dest) override {
    return Simple(kGetFrontBuffer, real_->GetFrontBufferAsync(Inner(dest)), {IdOf(dest)});
  }

  Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                       Texture** texture) override {
    const Result r = real_->CreateTexture(width, height, levels, usage, format, pool, texture);
    // The wrapper replaces the real texture in the program's pointer; the record holds the new id
    // and then these arguments.
    Created<RecordingTexture>(r, texture, kCreateTexture, {width, height, levels, usage, format, pool});
    return r;
  }
  Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                           CubeTexture** texture) override {
    const Result r = real_->CreateCubeTexture(edge, levels, usage, format, pool, texture);
    Created<RecordingCubeTexture>(r, texture, kCreateCubeTexture, {edge, levels, usage, format, pool});
    return r;
  }
  Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool, VertexBuffer** buffer) override {
    const Result r = real_->CreateVertexBuffer(length, usage, fvf, pool, buffer);
    Created<RecordingVertexBuffer>(r, buffer, kCreateVertexBuffer, {length, usage, fvf, pool});
    return r;
  }
  Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** buffer) override {
    const Result r = real_->CreateIndexBuffer(length, usage, format, pool, buffer);
    Created<RecordingIndexBuffer>(r, buffer, kCreateIndexBuffer, {length, usage, format, pool});
    return r;
  }
  Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultiSampleType, bool lockable,
                            Surface** surface) override {
    // The requested multisample type is ignored: none is both passed on and recorded, as in
    // CreateDevice and Reset.
    const Result r = real_->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, lockable, surface);
    Created<RecordingSurface>(r, surface, kCreateRenderTarget,
                              {width, height, format, D3DMULTISAMPLE_NONE, uint32_t(lockable)});
    return r;
  }
  Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, MultiSampleType,
                                   Surface** surface) override {
    const Result r = real_->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, surface);
    Created<RecordingSurface>(r, surface, kCreateDepthStencilSurface, {width, height, format, D3DMULTISAMPLE_NONE});
    return r;
  }
  Result CreateImageSurface(uint32_t width, uint32_t height, Format format, Surface** surface) override {
    const Result r = real_->CreateImageSurface(width, height, format, surface);
    Created<RecordingSurface>(r, surface, kCreateImageSurface, {width, height, format});
    return r;
  }

  Result SetRenderTarget(Surface* target, Surface* depth) override {
    // Either surface may be null and is then recorded as id 0.
    return Simple(kSetRenderTarget, real_->SetRenderTarget(Inner(target), Inner(depth)), {IdOf(target), IdOf(depth)});
  }
  Result GetRenderTarget(Surface** surface) override {
    const Result r = real_->GetRenderTarget(surface);
    // The target may be a texture level the program already knows; Handed then returns that
    // level's wrapper and not a second one.
    Handed(r, surface, kGetRenderTarget, {});
    return r;
  }
  Result GetDepthStencilSurface(Surface** surface) override {
    const Result r = real_->GetDepthStencilSurface(surface);
    Handed(r, surface, kGetDepthStencilSurface, {});
    return r;
  }
  Result SetViewport(const Viewport* v) override {
    const Result r = real_->SetViewport(v);
    // A null viewport is still forwarded for its result, but there are no values to record. The
    // other setters that take a structure do the same.
    if (v && s_->Open()) {
      RecordWriter& w = s_->Begin(kSetViewport, r);
      for (uint32_t x : {v->X, v->Y, v->Width, v->Height}) w.U32(x);
      w.F32(v->MinZ);
      w.F32(v->MaxZ);
      s_->End();
    }
    return r;
  }
  Result GetViewport(Viewport* viewport) override { return real_->GetViewport(viewport); }

  Result SetTransform(TransformState state, const Matrix* m) override {
    return WithMatrix(kSetTransform, real_->SetTransform(state, m), state, m);
  }
  Result GetTransform(TransformState state, Matrix* m) override { return real_->GetTransform(state, m); }
  Result MultiplyTransform(TransformState state, const Matrix* m) override {
    return WithMatrix(kMultiplyTransform, real_->MultiplyTransform(state, m), state, m);
  }
  Result SetMaterial(const Material* m) override {
    const Result r = real_->SetMaterial(m);
    if (m && s_->Open()) {
      RecordWriter& w = s_->Begin(kSetMaterial, r);
      // The order here is diffuse, ambient, specular, emissive, which differs from the light's
      // record below.
      for (const ColorValue& c : {m->Diffuse, m->Ambient, m->Specular, m->Emissive}) WriteColor(w, c);
      w.F32(m->Power);
      s_->End();
    }
    return r;
  }
  Result GetMaterial(Material* m) override { return real_->GetMaterial(m); }
  Result SetLight(uint32_t index, const Light* l) override {
    const Result r = real_->SetLight(index, l);
    if (l && s_->Open()) {
      RecordWriter& w = s_->Begin(kSetLight, r);
      w.U32(index);
      w.U32(l->Type);
      // Diffuse, specular, ambient: specular comes before ambient here, unlike in the material's
      // record.
      for (const ColorValue& c : {l->Diffuse, l->Specular, l->Ambient}) WriteColor(w, c);
      for (const Vector3& v : {l->Position, l->Direction}) {
        w.F32(v.x);
        w.F32(v.y);
        w.F32(v.z);
      }
      for (float f : {l->Range, l->Falloff, l->Attenuation0, l->Attenuation1, l->Attenuation2, l->Theta, l->Phi})
        w.F32(f);
      s_->End();
    }
    return r;
  }
  Result GetLight(uint32_t index, Light* l) override { return real_->GetLight(index, l); }
  Result LightEnable(uint32_t index, bool enable) override {
    return Simple(kLightEnable, real_->LightEnable(index, enable), {index, uint32_t(enable)});
  }
  Result GetLightEnable(uint32_t index, bool* enable) override { return real_->GetLightEnable(index, enable); }
  Result SetClipPlane(uint32_t index, const float* plane) override {
    const Result r = real_->SetClipPlane(index, plane);
    if (plane && s_->Open()) {
      RecordWriter& w = s_->Begin(kSetClipPlane, r);
      w.U32(index);
      w.F32s(plane, 4);
      s_->End();
    }
    return r;
  }
  Result GetClipPlane(uint32_t index, float* plane) override { return real_->GetClipPlane(index, plane); }
  Result SetRenderState(RenderState state, uint32_t value) override {
    return Simple(kSetRenderState, real_->SetRenderState(state, value), {state, value});
  }
  Result GetRenderState(RenderState state, uint32_t* value) override { return real_->GetRenderState(state, value); }
  Result SetTexture(uint32_t stage, BaseTexture* texture) override {
    // Inner and IdOf work on the base type, so plain and cube textures take the same path.
    return Simple(kSetTexture, real_->SetTexture(stage, Inner(texture)), {stage, IdOf(texture)});
  }
  Result GetTexture(uint32_t stage, BaseTexture** texture) override {
    const Result r = real_->GetTexture(stage, texture);
    Handed(r, texture, kGetTexture, {stage});
    return r;
  }
  Result SetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t value) override {
    return Simple(kSetTextureStageState, real_->SetTextureStageState(stage, type, value), {stage, type, value});
  }
  Result GetTextureStageState(uint32_t stage, TextureStageStateType type, uint32_t* value) override {
    return real_->GetTextureStageState(stage, type, value);
  }
  Result ValidateDevice(uint32_t* passes) override {
    // Made in a statement of its own because the record reads *passes afterwards; the order in
    // which call arguments are evaluated isn't fixed.
    const Result r = real_->ValidateDevice(passes);
    return Simple(kValidateDevice, r, {passes ? *passes : 0});
  }

  Result BeginStateBlock() override { return Simple(kBeginStateBlock, real_->BeginStateBlock(), {}); }
  Result EndStateBlock(uint32_t* token) override {
    const Result r = real_->EndStateBlock(token);
    // The token is read only after success; otherwise, or with a null pointer, the record holds 0.
    return Simple(kEndStateBlock, r, {token && Succeeded(r) ? *token : 0});
  }
  Result ApplyStateBlock(uint32_t token) override {
    return Simple(kApplyStateBlock, real_->ApplyStateBlock(token), {token});
  }
  Result CaptureStateBlock(uint32_t token) override {
    return Simple(kCaptureStateBlock, real_->CaptureStateBlock(token), {token});
  }
  Result DeleteStateBlock(uint32_t token) override {
    return Simple(kDeleteStateBlock, real_->DeleteStateBlock(token), {token});
  }

  Result SetVertexShader(uint32_t handle) override {
    // One parameter carries either a shader handle or a vertex format, so the record says which. A
    // replay may get other handles and must translate those, while a format has to stay as it is.
    const uint32_t isShader = vertexShaders_.count(handle) ? 1 : 0;
    return Simple(kSetVertexShader, real_->SetVertexShader(handle), {isShader, handle});
  }
  Result GetVertexShader(uint32_t* handle) override { return real_->GetVertexShader(handle); }
  Result SetPixelShader(uint32_t handle) override {
    return Simple(kSetPixelShader, real_->SetPixelShader(handle), {handle});
  }
  Result GetPixelShader(uint32_t* handle) override { return real_->GetPixelShader(handle); }
  Result CreateVertexShader(const uint32_t* declaration, const uint32_t* function, uint32_t* handle,
                            uint32_t usage) override {
    const Result r = real_->CreateVertexShader(declaration, function, handle, usage);
    // Only a shader the device took is known to end where its tokens say.
    if (Failed(r) || !handle || !declaration || !s_->Open()) return r;
    // Remembered so that SetVertexShader can recognise the handle; DeleteVertexShader takes it out
    // again.
    vertexShaders_.insert(*handle);
    RecordWriter& w = s_->Begin(kCreateVertexShader, r);
    w.U32(*handle);
    w.U32(usage);
    w.Tokens(declaration, uint32_t(DeclarationLength(declaration)));
    // A null function is allowed here and recorded with a length of 0.
    w.Tokens(function, function ? uint32_t(FunctionLength(function)) : 0);
    s_->End();
    return r;
  }
  Result DeleteVertexShader(uint32_t handle) override {
    // Once erased, the same number passed to SetVertexShader is recorded as a vertex format.
    vertexShaders_.erase(handle);
    return Simple(kDeleteVertexShader, real_->DeleteVertexShader(handle), {handle});
  }
  Result CreatePixelShader(const uint32_t* function, uint32_t* handle) override {
    const Result r = real_->CreatePixelShader(function, handle);
    // The function is scanned only after the device accepted it, as with vertex shaders.
    if (Failed(r) || !handle || !function || !s_->Open()) return r;
    RecordWriter& w = s_->Begin(kCreatePixelShader, r);
    w.U32(*handle);
    w.Tokens(function, uint32_t(FunctionLength(function)));
    s_->End();
    return r;
  }
  Result DeletePixelShader(uint32_t handle) override {
    return Simple(kDeletePixelShader, real_->DeletePixelShader(handle), {handle});
  }
  Result SetVertexShaderConstant(uint32_t reg, const void* data, uint32_t count) override {
    return WithConstants(kSetVertexShaderConstant, real_->SetVertexShaderConstant(reg, data, count), reg, data, count);
  }
  Result SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) override {
    return WithConstants(kSetPixelShaderConstant, real_->SetPixelShaderConstant(reg, data, count), reg, data, count);
  }
  Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) override {
    return Simple(kSetStreamSource, real_->SetStreamSource(stream, Inner(buffer), stride),
                  {stream, IdOf(buffer), stride});
  }
  Result GetStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* stride) override {
    const Result r = real_->GetStreamSource(stream, buffer, stride);
    // The record names the stream and the buffer's id; the stride is returned to the program but
    // not recorded.
    Handed(r, buffer, kGetStreamSource, {stream});
    return r;
  }
  Result SetIndices(IndexBuffer* buffer, uint32_t base) override {
    return Simple(kSetIndices, real_->SetIndices(Inner(buffer), base), {IdOf(buffer), base});
  }
  Result GetIndices(IndexBuffer** buffer, uint32_t* base) override {
    const Result r = real_->GetIndices(buffer, base);
    Handed(r, buffer, kGetIndices, {});
    return r;
  }
  Result DrawPrimitive(PrimitiveType type, uint32_t start, uint32_t count) override {
    return Simple(kDrawPrimitive, real_->DrawPrimitive(type, start, count), {type, start, count});
  }
  Result DrawIndexedPrimitive(PrimitiveType type, uint32_t minIndex, uint32_t numVertices, uint32_t startIndex,
                              uint32_t count) override {
    return Simple(kDrawIndexedPrimitive, real_->DrawIndexedPrimitive(type, minIndex, numVertices, startIndex, count),
                  {type, minIndex, numVertices, startIndex, count});
  }
  Result DrawPrimitiveUP(PrimitiveType type, uint32_t count, const void* vertices, uint32_t stride) override {
    const Result r = real_->DrawPrimitiveUP(type, count, vertices, stride);
    if (s_->Open()) {
      RecordWriter& w = s_->Begin(kDrawPrimitiveUP, r);
      for (uint32_t v : {type, count, stride}) w.U32(v);
      // The vertices lie in the program's memory, so their bytes go into the record. Two triangles
      // of a list use 6 vertices; at a stride of 32 that makes 192 bytes.
      const uint64_t bytes = vertices ? uint64_t(VerticesOf(type, count)) * stride : 0;
      w.Blob(vertices, uint32_t(bytes));
      s_->End();
    }
    return r;
  }
  Result DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices, uint32_t count,
                                const void* indices, Format indexFormat, const void* vertices,
                                uint32_t stride) override {
    const Result r = real_->DrawIndexedPrimitiveUP(type, minIndex, numVertices, count, indices, indexFormat,
                                                   vertices, stride);
    if (s_->Open()) {
      RecordWriter& w = s_->Begin(kDrawIndexedPrimitiveUP, r);
      for (uint32_t v : {type, minIndex, numVertices, count, indexFormat, stride}) w.U32(v);
      // Anything other than 32-bit indices is counted as 2 bytes per index.
      const uint32_t indexBytes = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
      w.Blob(indices, indices ? VerticesOf(type, count) * indexBytes : 0);
      // Indices count from the start of the array, so the copy begins there and not at minIndex.
      // With minIndex 10, 20 vertices and a stride of 32 it takes 30 * 32 = 960 bytes.
      w.Blob(vertices, vertices ? (minIndex + numVertices) * stride : 0);
      s_->End();
    }
    return r;
  }
  void SimulateDeviceLoss() override {
    real_->SimulateDeviceLoss();
    Simple(kSimulateDeviceLoss, 0, {});
  }

  // An object the real device made for the program: wrapped and named.
  template <typename W, typename I>
  void Created(Result r, I** out, uint32_t op, std::initializer_list<uint32_t> args) {
    if (Failed(r) || !out || !*out) return;
    // The wrapper is made even after the trace has closed, so the program's objects behave the
    // same with or without a file.
    auto* wrapper = new W(s_, *out);
    *out = wrapper;
    if (!s_->Open()) return;
    RecordWriter& w = s_->Begin(op, r);
    // The new id comes first, ahead of the arguments; in the Get records written by Handed it
    // comes last.
    w.U32(wrapper->id);
    for (uint32_t a : args) w.U32(a);
    s_->End();
  }

 private:
  ~RecordingDevice() override = default;

  // Hands the result back, so a forwarding method can make the call, record it and return in one
  // statement.
  Result Simple(uint32_t op, Result r, std::initializer_list<uint32_t> args) {
    s_->Simple(op, r, args);
    return r;
  }
  Result WithMatrix(uint32_t op, Result r, TransformState state, const Matrix* m) {
    if (m && s_->Open()) {
      RecordWriter& w = s_->Begin(op, r);
      w.U32(state);
      // Sixteen floats row by row, read as one contiguous block from the first element.
      w.F32s(&m->m[0][0], 16);
      s_->End();
    }
    return r;
  }
  Result WithConstants(uint32_t op, Result r, uint32_t reg, const void* data, uint32_t count) {
    if (data && s_->Open()) {
      RecordWriter& w = s_->Begin(op, r);
      w.U32(reg);
      w.U32(count);
      // A constant register is four floats, 16 bytes, so 3 registers make 48 bytes.
      w.Raw(data, size_t(count) * 16);
      s_->End();
    }
    return r;
  }
  static void WriteColor(RecordWriter& w, const ColorValue& c) {
    w.F32(c.r);
    w.F32(c.g);
    w.F32(c.b);
    w.F32(c.a);
  }

  // An object the device handed out (with a reference for the program): the wrapper the
  // program knows, or a new one, named by the Get record.
  template <typename I>
  void Handed(Result r, I** out, uint32_t op, std::initializer_list<uint32_t> args) {
    // A failed call leaves no record. A successful one that found nothing is recorded with id 0.
    if (!out || Failed(r)) return;
    uint32_t id = 0;  // nothing there
    if (Unknown* real = *out) {
      Tracked* t = nullptr;
      if (auto found = s_->wrappers.find(real); found != s_->wrappers.end()) {
        t = found->second;
        // The device already took the real reference for the program, so only the wrapper's own
        // count goes up.
        t->Adopt();
      } else {
        // A new wrapper starts with a count of 1, which stands for the reference just handed out,
        // so no Adopt is needed.
        t = MakeWrapper(*out);
      }
      *out = dynamic_cast<I*>(t);
      id = t->id;
    }
    if (!s_->Open()) return;
    RecordWriter& w = s_->Begin(op, r);
    for (uint32_t a : args) w.U32(a);
    w.U32(id);
    s_->End();
  }
  Tracked* MakeWrapper(Surface* real) { return new RecordingSurface(s_, real); }
  Tracked* MakeWrapper(BaseTexture* real) {
    // The pointer has the base type here, so the object is asked for its kind; the cast and the
    // wrapper class must match it.
    if (real->GetType() == D3DRTYPE_CUBETEXTURE)
      return new RecordingCubeTexture(s_, static_cast<CubeTexture*>(real));
    return new RecordingTexture(s_, static_cast<Texture*>(real));
  }
  Tracked* MakeWrapper(VertexBuffer* real) { return new RecordingVertexBuffer(s_, real); }
  Tracked* MakeWrapper(IndexBuffer* real) { return new RecordingIndexBuffer(s_, real); }

  std::shared_ptr<Session> s_;
  Device* real_;
  uint32_t refs_ = 1;
  std::set<uint32_t> vertexShaders_;  // handles the program holds, to tell them from vertex formats
};

// Resources name the recording device as theirs while it lives.
Result DeviceOf(Session& s, Device** device, Result (*real)(void*, Device**), void* object) {
  // Without a recording device, or with a null out pointer, the real object answers. Otherwise the
  // program gets back the wrapper it knows, not the device behind it.
  if (!device || !s.device) return real(object, device);
  // GetDevice hands out a reference; taking it through the wrapper raises the wrapper's count and
  // the real one together.
  s.device->AddRef();
  *device = s.device;
  return D3D_OK;
}

template <typename I>
Result Wrapper<I>::DeviceOf(Device** device) {
  // The lambda captures nothing, so it can be passed as a plain function pointer; real_ travels as
  // void* and is cast back to the type it had.
  return gfx::trace::DeviceOf(*session_, device, [](void* o, Device** d) { return static_cast<I*>(o)->GetDevice(d); },
                              real_);
}

Result LevelSurface::GetDevice(Device** device) {
  return gfx::trace::DeviceOf(*session, device, [](void* o, Device** d) { return static_cast<Surface*>(o)->GetDevice(d); },
                              real_);
}

// Forwards queries to the real object and steps in only at CreateDevice. It isn't Tracked and has
// no id, since the trace doesn't refer to it.
class RecordingDirect3DObject final : public Direct3D {
 public:
  RecordingDirect3DObject(std::shared_ptr<Session> session, Direct3D* real) : s_(std::move(session)), real_(real) {}

  uint32_t AddRef() override {
    ++refs_;
    return real_->AddRef();
  }
  uint32_t Release() override {
    const uint32_t left = real_->Release();
    if (--refs_ == 0) delete this;
    return left;
  }
  uint32_t GetAdapterCount() override { return real_->GetAdapterCount(); }
  Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* identifier) override {
    return real_->GetAdapterIdentifier(adapter, flags, identifier);
  }
  uint32_t GetAdapterModeCount(uint32_t adapter) override { return real_->GetAdapterModeCount(adapter); }
  Result EnumAdapterModes(uint32_t adapter, uint32_t mode, DisplayMode* displayMode) override {
    return real_->EnumAdapterModes(adapter, mode, displayMode);
  }
  Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) override {
    return real_->GetAdapterDisplayMode(adapter, mode);
  }
  Result CheckDeviceType(uint32_t adapter, DevType type, Format display, Format back, bool windowed) override {
    return real_->CheckDeviceType(adapter, type, display, back, windowed);
  }
  Result CheckDeviceFormat(uint32_t adapter, DevType type, Format adapterFormat, uint32_t usage,
                           ResourceType resourceType, Format checkFormat) override {
    return real_->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, checkFormat);
  }
  Result CheckDeviceMultiSampleType(uint32_t adapter, DevType type, Format format, bool windowed,
                                    MultiSampleType multiSample) override {
    return real_->CheckDeviceMultiSampleType(adapter, type, format, windowed, multiSample);
  }
  Result CheckDepthStencilMatch(uint32_t adapter, DevType type, Format adapterFormat, Format target,
                                Format depth) override {
    return real_->CheckDepthStencilMatch(adapter, type, adapterFormat, target, depth);
  }
  Result GetDeviceCaps(uint32_t adapter, DevType type, Caps* caps) override {
    return real_->GetDeviceCaps(adapter, type, caps);
  }
  // The first device records; the trace holds one device's life.
  Result CreateDevice(uint32_t adapter, DevType type, os::Window* focus, uint32_t behavior, PresentParameters* params,
                      Device** device) override {
    // Later devices, and calls with a null params or device, go to the real object, and the
    // program then gets the unwrapped device.
    if (recorded_ || !params || !device) return real_->CreateDevice(adapter, type, focus, behavior, params, device);
    // Set before the call, so a failed first attempt uses up the recording as well.
    recorded_ = true;
    params->MultiSampleType_ = D3DMULTISAMPLE_NONE;
    const Result r = real_->CreateDevice(adapter, type, focus, behavior, params, device);
    // The attempt is recorded with its result even when it failed; the trace is then closed below.
    if (s_->Open()) {
      RecordWriter& w = s_->Begin(kCreateDevice, r);
      for (uint32_t v : {adapter, type, behavior}) w.U32(v);
      WritePresentParameters(w, *params);
      s_->End();
    }
    if (Failed(r) || !*device) {
      s_->Close();
      return r;
    }
    auto* recording = new RecordingDevice(s_, *device);
    // Runs before the program gets the device, so the capabilities directly follow the
    // CreateDevice record.
    recording->WriteCaps();
    *device = recording;
    return r;
  }

 private:
  ~RecordingDirect3DObject() override = default;
  std::shared_ptr<Session> s_;
  Direct3D* real_;
  uint32_t refs_ = 1;
  bool recorded_ = false;
};

}  // namespace

// Opens the trace file and returns the recording object. On failure it returns null with a message
// in error, and inner still belongs to the caller.
Direct3D* RecordingDirect3D(Direct3D* inner, const std::string& path, const std::string& info, std::string& error,
                            const RecordOptions& options) {
  if (!inner) {
    error = "no graphics object to record";
    return nullptr;
  }
  // An existing file at this path is emptied; binary mode keeps the bytes unchanged on Windows.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // From here the session owns the file. Wrappers share the session, so it lives until the last of
  // them is gone.
  auto session = std::make_shared<Session>(file);
  session->readbacks = options.readbacks;
  // The info text is the first record after the header, before any device call.
  RecordWriter& w = session->Begin(kInfo, 0);
  w.Blob(info.data(), uint32_t(info.size()));
  session->End();
  // No AddRef is called: the returned object takes over the caller's reference on inner and gives
  // it up through its own Release.
  return new RecordingDirect3DObject(std::move(session), inner);
}

// Does nothing for a device that isn't being recorded, so callers needn't check first.
void MarkFrame(Device* device, uint32_t frame) {
  if (auto* recording = dynamic_cast<RecordingDevice*>(device)) recording->session().Simple(kFrameMark, 0, {frame});
}

bool IsRecording(Device* device) {
  return dynamic_cast<RecordingDevice*>(device) != nullptr;
}

// Returns the real device without adding a reference; a device that isn't a recording one comes
// back unchanged. Calls made on the result bypass the trace.
Device* InnerDevice(Device* device) {
  auto* recording = dynamic_cast<RecordingDevice*>(device);
  return recording ? recording->Real() : device;
}

}  // namespace gfx::trace
