/*
 * Carries Direct3D-style surfaces, textures and vertex and index buffers on OpenGL objects. A lock
 * hands out a pointer into system memory; texture levels go to GL on unlock, while buffers only
 * widen a dirty range that is sent at the next Bind. Each object registers with its device, and
 * Orphan deletes its GL names, unregisters it and clears the device pointer, so that the object
 * may outlive the device. A texture owns one surface per face and level, and those surfaces share
 * its reference count. Construction makes no GL object: Create must follow it.
 */
#include <algorithm>
#include <cstring>

#include "platform/gfx/gl/device_gl.h"

namespace gfx::gl {

// Gives the GL storage format, transfer format and channel swizzle for a Direct3D format,
// separately for targets and for sampled textures. A null out only asks whether the format is
// supported; on false, out is left unwritten.
bool GetGlFormat(Format format, bool renderTarget, GlFormat* out) {
  GlFormat f;
  // Must be called after f is assigned: the assignment replaces the whole struct, swizzle
  // included.
  auto swizzle = [&f](GLint r, GLint g, GLint b, GLint a) {
    f.swizzle[0] = r, f.swizzle[1] = g, f.swizzle[2] = b, f.swizzle[3] = a;
  };
  if (renderTarget) {
    // Every colour target is stored as RGBA8; formats without alpha keep alpha at one.
    switch (format) {
      case D3DFMT_A8R8G8B8:
      case D3DFMT_A1R5G5B5:
      case D3DFMT_A4R4G4B4: f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE}; break;
      case D3DFMT_X8R8G8B8:
      case D3DFMT_R5G6B5:
      case D3DFMT_X1R5G5B5:
        // Stored without alpha, so that writes masked to the colour channels still write all
        // the target holds: llvmpipe then overwrites covered tiles of opaque draws instead of
        // reading them back to keep an alpha channel.
        f = {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE};
        swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        break;
      case D3DFMT_D16:
      case D3DFMT_D16_LOCKABLE: f = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}; break;
      // Formats without stencil bits share plain 24-bit depth; those below with any stencil bits
      // all get the packed 24 and 8 bit layout, even where they ask for less.
      case D3DFMT_D24X8:
      case D3DFMT_D32: f = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT}; break;
      case D3DFMT_D24S8:
      case D3DFMT_D24X4S4:
      case D3DFMT_D15S1: f = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8}; break;
      default: return false;
    }
    if (out) *out = f;
    return true;
  }
  switch (format) {
    // The unsized format lets the driver store the levels in the order they are sent
    // (B, G, R, A bytes, 8 bits each): Mesa then copies an upload instead of converting it.
    case D3DFMT_A8R8G8B8: f = {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE}; break;
    case D3DFMT_X8R8G8B8:
      f = {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE};
      swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
      break;
    case D3DFMT_R8G8B8: f = {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE}; break;
    case D3DFMT_R5G6B5: f = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}; break;
    // The packed 16-bit word holds blue in its low five bits and the unused bit where GL expects
    // alpha, so the swizzle reads alpha as one whatever that bit contains.
    case D3DFMT_X1R5G5B5:
      f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
      swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
      break;
    case D3DFMT_A1R5G5B5: f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}; break;
    case D3DFMT_A4R4G4B4: f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV}; break;
    case D3DFMT_X4R4G4B4:
      f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
      swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
      break;
    // One-channel data is kept in red and moved by the swizzle: a stored byte of 128 is sampled as
    // (0, 0, 0, 128/255).
    case D3DFMT_A8:
      f = {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
      swizzle(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
      break;
    case D3DFMT_L8:
      f = {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
      swizzle(GL_RED, GL_RED, GL_RED, GL_ONE);
      break;
    // The first byte of each texel lands in red and serves as luminance for all three colours; the
    // second lands in green and is read as alpha.
    case D3DFMT_A8L8:
      f = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
      swizzle(GL_RED, GL_RED, GL_RED, GL_GREEN);
      break;
    // Signed bytes, so that samples range from -1 to 1; the two channels the format lacks read as
    // one.
    case D3DFMT_V8U8:
      f = {GL_RG8_SNORM, GL_RG, GL_BYTE};
      swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
      break;
    case D3DFMT_Q8W8V8U8: f = {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE}; break;
    case D3DFMT_V16U16:
      f = {GL_RG16_SNORM, GL_RG, GL_SHORT};
      swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
      break;
    // Compressed formats have no transfer format or type. The last field sends Create and Upload
    // to the glCompressed calls, and without the S3TC extension the format is refused.
    case D3DFMT_DXT1:
      if (!ProbeGl().s3tc) return false;
      f = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true};
      break;
    // Both formats have the same block layout and differ only in whether colours are taken as
    // premultiplied by alpha, which the storage does not record. The next pair is alike.
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
      if (!ProbeGl().s3tc) return false;
      f = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true};
      break;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      if (!ProbeGl().s3tc) return false;
      f = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true};
      break;
    default: {
      // Depth formats are usable as textures through their render-target storage.
      FormatInfo info;
      // The recursion goes one step deep, because the render-target branch returns without calling
      // back here.
      if (DescribeFormat(format, &info) && info.depth) return GetGlFormat(format, true, out);
      return false;
    }
  }
  if (out) *out = f;
  return true;
}

// The device keeps track of each child, so the matching Unregister must happen exactly once,
// either in Orphan or in the destructor below.
DeviceChild::DeviceChild(DeviceGL* device) : device_(device) { device_->Register(this); }

DeviceChild::~DeviceChild() {
  // Already null when a derived destructor has run Orphan, which prevents a second Unregister.
  if (device_) device_->Unregister(this);
}

// ---------------------------------------------------------------- surfaces

SurfaceGL::SurfaceGL(DeviceGL* device, TextureBaseGL* container, uint32_t face, uint32_t level, uint32_t width,
                     uint32_t height)
    : DeviceChild(device),
      kind_(SurfaceKind::TextureLevel),
      container_(container),
      face_(face),
      level_(level),
      width_(width),
      height_(height),
      format_(container->GetFormat()),
      pool_(container->ChildPool()),
      usage_(container->Usage()) {
  // Targets get no system copy here, since their pixels live in GL; LockRect fills the memory when
  // it is asked for them. Other levels start zeroed, and Create and Upload send from this copy.
  if (!container->IsRenderTarget() && !container->IsDepth()) memory_.assign(SurfaceBytes(format_, width, height), 0);
}

// A surface that stands alone: container_ stays unset, so it counts its own references. Only an
// image gets memory at once.
SurfaceGL::SurfaceGL(DeviceGL* device, SurfaceKind kind, uint32_t width, uint32_t height, Format format, Pool pool)
    : DeviceChild(device), kind_(kind), width_(width), height_(height), format_(format), pool_(pool) {
  if (kind == SurfaceKind::RenderTarget) usage_ = D3DUSAGE_RENDERTARGET;
  if (kind == SurfaceKind::DepthStencil) usage_ = D3DUSAGE_DEPTHSTENCIL;
  if (kind == SurfaceKind::Image) memory_.assign(SurfaceBytes(format_, width, height), 0);
}

SurfaceGL::~SurfaceGL() {
  if (device_) Orphan();
}

// Lets go of everything that belongs to the device but keeps the object and its memory, as the
// application may still hold a pointer. Running it again does nothing, since device_ is null by
// then.
void SurfaceGL::Orphan() {
  if (device_) {
    device_->MakeCurrent();
    if (texture_) {
      // Told before the deletion, because GL may hand the same name to a later texture and a
      // remembered binding would then look current.
      device_->ForgetTexture(texture_);
      glDeleteTextures(1, &texture_);
    }
    if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
    if (packBuffer_) glDeleteBuffers(1, &packBuffer_);
    device_->Unregister(this);
  }
  texture_ = renderbuffer_ = packBuffer_ = 0;
  packBytes_ = 0;
  readWidth_ = readHeight_ = 0;
  device_ = nullptr;
}

// Makes the GL object that the kind needs: a texture for a colour target, a renderbuffer for
// depth. An image lives in memory_ alone and succeeds without any GL call.
bool SurfaceGL::Create() {
  if (kind_ == SurfaceKind::RenderTarget) {
    GlFormat f;
    if (!GetGlFormat(format_, true, &f)) return false;
    glGenTextures(1, &texture_);
    device_->Gl().BindTextureToEdit(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, width_, height_, 0, f.format, f.type, nullptr);
    // With a single level, GL's default mipmapped minification would leave the texture incomplete;
    // limiting the levels and using plain filters makes it usable.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    device_->Gl().BindTextureToEdit(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR;
  }
  if (kind_ == SurfaceKind::DepthStencil) {
    GlFormat f;
    if (!GetGlFormat(format_, true, &f)) return false;
    glGenRenderbuffers(1, &renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, f.internalFormat, width_, height_);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return glGetError() == GL_NO_ERROR;
  }
  return true;
}

// A level of a texture counts on the texture, so holding the surface keeps the whole texture
// alive.
uint32_t SurfaceGL::AddRef() {
  if (container_) return container_->AddRefImpl();
  return ++refs_;
}

// Only a surface that stands alone deletes itself here. A level is owned by its container's
// surfaces_ and goes when the container does.
uint32_t SurfaceGL::Release() {
  if (container_) return container_->ReleaseImpl();
  const uint32_t r = --refs_;
  if (r == 0) delete this;
  return r;
}

// After Orphan this stores null and fails, so the caller is not left with a stale pointer. On
// success the caller owns a reference to the device.
Result SurfaceGL::GetDevice(Device** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = device_;
  if (device_) device_->AddRef();
  return device_ ? D3D_OK : D3DERR_INVALIDCALL;
}

Result SurfaceGL::GetDesc(SurfaceDesc* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format_ = format_;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage_;
  desc->Pool_ = pool_;
  desc->Size = SurfaceBytes(format_, width_, height_);
  desc->MultiSampleType_ = D3DMULTISAMPLE_NONE;
  desc->Width = width_;
  desc->Height = height_;
  return D3D_OK;
}

bool SurfaceGL::IsRenderTarget() const {
  return kind_ == SurfaceKind::RenderTarget || (container_ && container_->IsRenderTarget());
}

bool SurfaceGL::IsDepthStencil() const {
  return kind_ == SurfaceKind::DepthStencil || (container_ && container_->IsDepth());
}

// A format that DescribeFormat does not know counts as having no alpha.
bool SurfaceGL::HasAlpha() const {
  FormatInfo info;
  return DescribeFormat(format_, &info) && info.hasAlpha;
}

bool SurfaceGL::HasStencil() const {
  FormatInfo info;
  return DescribeFormat(format_, &info) && info.stencil;
}

// For a texture level this goes through Name, which first sends any levels GL has not received. A
// depth surface that stands alone has a renderbuffer instead and gives zero.
GLuint SurfaceGL::GlTexture() const { return container_ ? container_->Name() : texture_; }

// Attaches to the framebuffer currently bound at target, which the caller must have bound. The
// renderbuffer is tested first, then the container's face and level, and last the surface's own
// texture.
void SurfaceGL::Attach(GLenum target, GLenum attachment) const {
  if (renderbuffer_) {
    glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, renderbuffer_);
  } else if (container_) {
    glFramebufferTexture2D(target, attachment, container_->FaceTarget(face_), container_->Name(), level_);
  } else {
    glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, texture_, 0);
  }
}

namespace {

// Copies rows of BGRA pixels with alpha made opaque, as the front buffer has no alpha.
void CopyOpaque(const uint8_t* from, size_t fromPitch, uint8_t* to, size_t toPitch, uint32_t width, uint32_t height) {
  // The two pitches are separate because the source is tightly packed while the destination may be
  // wider. Pixels go through memcpy so that neither side needs alignment; on a little-endian
  // machine the top byte is alpha, so 0x00102030 becomes 0xFF102030.
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* in = from + row * fromPitch;
    uint8_t* out = to + row * toPitch;
    for (uint32_t col = 0; col < width; ++col) {
      uint32_t pixel;
      std::memcpy(&pixel, in + col * 4, 4);
      pixel |= 0xFF000000u;
      std::memcpy(out + col * 4, &pixel, 4);
    }
  }
}

}  // namespace

// Starts copying the bound read framebuffer into a pack buffer without waiting; FinishReadback
// later moves it into memory_. The size must fit this surface, whose pixels must be four bytes
// each. A second call before the finish replaces the first, as only one size is remembered.
void SurfaceGL::BeginReadback(uint32_t width, uint32_t height) {
  if (!packBuffer_) glGenBuffers(1, &packBuffer_);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
  // The same storage for every readback (GL orders the copies into it): fresh storage each
  // time would cost its pages anew.
  const GLsizeiptr bytes = GLsizeiptr(width) * height * 4;
  // The buffer is reallocated only when the byte count changes: 640 by 480 needs 1,228,800 bytes,
  // and repeated readbacks of that size reuse them.
  if (bytes != packBytes_) glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  packBytes_ = bytes;
  // With a pack buffer bound the null pointer means offset zero in it, and the call need not wait
  // for the pixels.
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // Left bound, the buffer would turn the pointer of any later glReadPixels into an offset.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Sent now, so that the copy runs while the caller goes on.
  glFlush();
  // A nonzero width marks a readback as pending.
  readWidth_ = width;
  readHeight_ = height;
}

// Completes a pending readback, or returns true at once when there is none. The pending mark is
// cleared before mapping, so a failed map is reported once and not tried again.
bool SurfaceGL::FinishReadback() {
  if (!readWidth_) return true;
  const uint32_t width = readWidth_, height = readHeight_;
  readWidth_ = readHeight_ = 0;
  device_->MakeCurrent();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
  // Mapping waits for the copy to complete.
  const auto* pixels = static_cast<const uint8_t*>(
      glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(width) * height * 4, GL_MAP_READ_BIT));
  if (pixels) {
    CopyOpaque(pixels, size_t(width) * 4, memory_.data(), RowPitch(format_, width_), width, height);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return pixels != nullptr;
}

// Gives a pointer into memory_ after bringing it up to date. It refuses a second lock, an orphaned
// surface and depth surfaces, and it first waits for a pending readback, whose pixels would
// otherwise land on top of the caller's writes.
Result SurfaceGL::LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) {
  if (!locked || locked_ || !device_) return D3DERR_INVALIDCALL;
  if (IsDepthStencil()) return D3DERR_INVALIDCALL;
  if (!FinishReadback()) return D3DERR_DRIVERINTERNALERROR;
  uint32_t x = 0, y = 0;
  if (rect) {
    // The rectangle must lie inside the surface and must not be empty or inverted, so the offset
    // computed below stays within the memory.
    if (rect->left < 0 || rect->top < 0 || rect->right > int32_t(width_) || rect->bottom > int32_t(height_) ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    x = uint32_t(rect->left), y = uint32_t(rect->top);
    if (IsCompressed(format_)) {
      // Compressed data is addressed in blocks of 4 by 4, so the corner must fall on a block and x
      // and y become block counts. In DXT1, with 8 bytes a block, the corner (8, 4) becomes (2,
      // 1): one pitch plus 16 bytes.
      if ((x | y) & 3) return D3DERR_INVALIDCALL;
      x /= 4, y /= 4;
    }
  }
  // The whole surface is read even for a small rectangle, because unlocking a target that stands
  // alone writes every pixel back.
  if (IsRenderTarget()) {
    // Read the current contents back into a buffer of the surface's format.
    std::vector<uint32_t> pixels;
    device_->ReadSurface(this, pixels);
    memory_.assign(SurfaceBytes(format_, width_, height_), 0);
    FormatInfo info;
    DescribeFormat(format_, &info);
    const uint32_t bpp = info.bitsPerPixel / 8;
    for (uint32_t row = 0; row < height_; ++row)
      for (uint32_t col = 0; col < width_; ++col)
        WritePixel(format_, pixels[row * width_ + col], &memory_[row * RowPitch(format_, width_) + col * bpp]);
  }
  FormatInfo info;
  DescribeFormat(format_, &info);
  const uint32_t pitch = RowPitch(format_, width_);
  // Bytes per block for compressed formats, otherwise bytes per pixel, to match the units of x and
  // y.
  const uint32_t unit = info.blockBytes ? info.blockBytes : info.bitsPerPixel / 8;
  locked->Pitch = int32_t(pitch);
  locked->pBits = memory_.data() + y * pitch + x * unit;
  locked_ = true;
  // Kept for UnlockRect, which uses them to decide whether anything has to be sent.
  lockFlags_ = flags;
  return D3D_OK;
}

// Ends the lock and sends the memory to GL unless the lock was read-only. A surface orphaned while
// locked still unlocks with success but sends nothing; an image has no GL copy to update.
Result SurfaceGL::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  if (!device_ || (lockFlags_ & D3DLOCK_READONLY)) return D3D_OK;
  device_->MakeCurrent();
  if (container_) {
    container_->Upload(face_, level_);
  } else if (kind_ == SurfaceKind::RenderTarget) {
    // The surface's own format is widened to 32-bit pixels, the reverse of the conversion in
    // LockRect, since the texture takes BGRA bytes whatever the format.
    std::vector<uint32_t> pixels(width_ * height_);
    FormatInfo info;
    DescribeFormat(format_, &info);
    for (uint32_t row = 0; row < height_; ++row)
      for (uint32_t col = 0; col < width_; ++col)
        pixels[row * width_ + col] =
            ReadPixel(format_, &memory_[row * RowPitch(format_, width_) + col * (info.bitsPerPixel / 8)]);
    device_->Gl().BindTextureToEdit(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    device_->Gl().BindTextureToEdit(GL_TEXTURE_2D, 0);
  }
  return D3D_OK;
}

// ---------------------------------------------------------------- textures

TextureBaseGL::TextureBaseGL(DeviceGL* device, GLenum target, uint32_t width, uint32_t height, uint32_t levels,
                             uint32_t usage, Format format, Pool pool, uint32_t faces)
    : DeviceChild(device),
      target_(target),
      width_(width),
      height_(height),
      levels_(levels),
      usage_(usage),
      format_(format),
      pool_(pool),
      faces_(faces) {}

TextureBaseGL::~TextureBaseGL() {
  // The levels go first, while the texture and device are still there for them: each surface
  // unregisters itself as it is destroyed, and Orphan then finds none left to visit.
  surfaces_.clear();
  if (device_) Orphan();
}

// Deletes the texture and detaches it from the device, then does the same for its levels. The
// surface objects stay allocated, as the application may hold pointers to them.
void TextureBaseGL::Orphan() {
  if (device_) {
    device_->MakeCurrent();
    if (texture_) {
      device_->ForgetTexture(texture_);
      glDeleteTextures(1, &texture_);
    }
    device_->Unregister(this);
  }
  texture_ = 0;
  device_ = nullptr;
  for (auto& s : surfaces_)
    if (s) s->Orphan();
}

GLenum TextureBaseGL::FaceTarget(uint32_t face) const {
  // GL numbers the six cube faces consecutively from positive X, so face 2 gives positive Y. A
  // plain texture ignores the face.
  return target_ == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
}

// Surfaces lie face by face, with all levels of a face together: with three levels, face 2 level 1
// is at index 7. Out of range gives null, and the pointer returned carries no new reference.
SurfaceGL* TextureBaseGL::SurfaceAt(uint32_t face, uint32_t level) const {
  if (face >= faces_ || level >= levels_) return nullptr;
  return surfaces_[face * levels_ + level].get();
}

// Defines each level in GL and makes its surface alongside. The nesting of the loops, face outside
// and level inside, is what SurfaceAt and Name rely on to find a level.
bool TextureBaseGL::Create() {
  const bool rt = IsRenderTarget() || IsDepth();
  GlFormat f;
  if (!GetGlFormat(format_, rt, &f)) return false;
  glGenTextures(1, &texture_);
  device_->Gl().BindTextureToEdit(target_, texture_);
  // Tells GL that rows follow each other without padding. At the default of 4, an L8 row five
  // texels wide would be read as eight bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (uint32_t face = 0; face < faces_; ++face) {
    for (uint32_t level = 0; level < levels_; ++level) {
      // Each side halves and stops at one: 16 by 4 goes 8 by 2, 4 by 1, 2 by 1, 1 by 1.
      const uint32_t w = std::max(1u, width_ >> level), h = std::max(1u, height_ >> level);
      surfaces_.push_back(std::make_unique<SurfaceGL>(device_, this, face, level, w, h));
      if (f.compressed) {
        // Compressed levels are sent at once, zeros included, so they are never counted as unsent.
        glCompressedTexImage2D(FaceTarget(face), level, f.internalFormat, w, h, 0, SurfaceBytes(format_, w, h),
                               surfaces_.back()->Memory().data());
      } else {
        // A level's zeroed system copy is sent only if GL reads the level before its first
        // Upload (Name): nearly every level is filled and sent at once, and sending the zeros
        // first doubled the driver's work in making a texture.
        glTexImage2D(FaceTarget(face), level, f.internalFormat, w, h, 0, f.format, f.type, nullptr);
      }
    }
  }
  // For compressed textures and targets the list stays empty and the count zero, so Name has
  // nothing to send.
  if (!f.compressed && !rt) {
    unsent_.assign(surfaces_.size(), true);
    unsentCount_ = surfaces_.size();
  }
  glTexParameteri(target_, GL_TEXTURE_BASE_LEVEL, 0);
  // Without this limit GL would expect levels down to 1 by 1, and a shorter chain would be
  // incomplete when mipmapped.
  glTexParameteri(target_, GL_TEXTURE_MAX_LEVEL, levels_ - 1);
  glTexParameteriv(target_, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
  device_->Gl().BindTextureToEdit(target_, 0);
  return glGetError() == GL_NO_ERROR;
}

// Use this wherever GL is about to read the texture: it sends the levels still unsent and returns
// the name. Upload lowers the count, so the loop ends as soon as none remain and costs nothing
// afterwards. Since Upload binds and unbinds, call it before binding the texture for use.
GLuint TextureBaseGL::Name() {
  for (size_t i = 0; unsentCount_ > 0 && i < unsent_.size(); ++i)
    if (unsent_[i]) Upload(uint32_t(i / levels_), uint32_t(i % levels_));
  return texture_;
}

// Sends the whole of one level from its surface's memory, however small the locked rectangle was.
// Both UnlockRect and Name come here.
void TextureBaseGL::Upload(uint32_t face, uint32_t level) {
  SurfaceGL* surface = SurfaceAt(face, level);
  if (!surface || !texture_ || IsRenderTarget() || IsDepth()) return;
  GlFormat f;
  if (!GetGlFormat(format_, false, &f) || !device_) return;
  // The first upload of a level, from either caller, settles its debt, so that Name does not send
  // it again.
  if (const size_t i = size_t(face) * levels_ + level; i < unsent_.size() && unsent_[i]) {
    unsent_[i] = false;
    --unsentCount_;
  }
  device_->Gl().BindTextureToEdit(target_, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (f.compressed)
    glCompressedTexSubImage2D(FaceTarget(face), level, 0, 0, surface->Width(), surface->Height(), f.internalFormat,
                              GLsizei(surface->Memory().size()), surface->Memory().data());
  else
    glTexSubImage2D(FaceTarget(face), level, 0, 0, surface->Width(), surface->Height(), f.format, f.type,
                    surface->Memory().data());
  device_->Gl().BindTextureToEdit(target_, 0);
}

// Passes the level chosen by SetLOD on to GL, calling it only when the value differs from the last
// one applied. The texture is left bound afterwards, unlike in Create and Upload.
void TextureBaseGL::ApplyLod() {
  const uint32_t level = std::min(lod_, levels_ - 1);
  if (level == baseLevel_) return;
  baseLevel_ = level;
  device_->Gl().BindTextureToEdit(target_, texture_);
  glTexParameteri(target_, GL_TEXTURE_BASE_LEVEL, GLint(level));
}

// Works out the level's size by shifting and checks nothing: callers must have verified level and
// desc.
void TextureBaseGL::FillDesc(uint32_t level, SurfaceDesc* desc) const {
  const uint32_t w = std::max(1u, width_ >> level), h = std::max(1u, height_ >> level);
  desc->Format_ = format_;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage_;
  desc->Pool_ = pool_;
  desc->Size = SurfaceBytes(format_, w, h);
  desc->MultiSampleType_ = D3DMULTISAMPLE_NONE;
  desc->Width = w;
  desc->Height = h;
}

TextureGL::TextureGL(DeviceGL* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                     Pool pool)
    : TextureBaseGL(device, GL_TEXTURE_2D, width, height, levels, usage, format, pool, 1) {}

// References taken through GetSurfaceLevel are counted here too, so the texture lasts until its
// surfaces are released as well.
uint32_t TextureGL::Release() {
  const uint32_t r = --refs_;
  if (r == 0) delete this;
  return r;
}

Result TextureGL::GetDevice(Device** device) {
  if (!device || !device_) return D3DERR_INVALIDCALL;
  *device = device_;
  device_->AddRef();
  return D3D_OK;
}

// Only managed textures take the setting; others keep theirs. It is limited to the last level, so
// 9 on a texture of five levels becomes 4. GL learns of it in ApplyLod. The previous value is
// returned.
uint32_t TextureGL::SetLOD(uint32_t lod) {
  const uint32_t old = lod_;
  if (pool_ == D3DPOOL_MANAGED) lod_ = std::min(lod, levels_ - 1);
  return old;
}

Result TextureGL::GetLevelDesc(uint32_t level, SurfaceDesc* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  FillDesc(level, desc);
  return D3D_OK;
}

// The reference is taken on the texture because the surface's Release gives it back there.
Result TextureGL::GetSurfaceLevel(uint32_t level, Surface** surface) {
  if (!surface || level >= levels_) return D3DERR_INVALIDCALL;
  *surface = SurfaceAt(0, level);
  AddRef();
  return D3D_OK;
}

Result TextureGL::LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) {
  SurfaceGL* s = SurfaceAt(0, level);
  return s ? s->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

Result TextureGL::UnlockRect(uint32_t level) {
  SurfaceGL* s = SurfaceAt(0, level);
  return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
}

CubeTextureGL::CubeTextureGL(DeviceGL* device, uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                             Pool pool)
    : TextureBaseGL(device, GL_TEXTURE_CUBE_MAP, edge, edge, levels, usage, format, pool, 6) {}

uint32_t CubeTextureGL::Release() {
  const uint32_t r = --refs_;
  if (r == 0) delete this;
  return r;
}

Result CubeTextureGL::GetDevice(Device** device) {
  if (!device || !device_) return D3DERR_INVALIDCALL;
  *device = device_;
  device_->AddRef();
  return D3D_OK;
}

// Works as in TextureGL, with one setting for all six faces.
uint32_t CubeTextureGL::SetLOD(uint32_t lod) {
  const uint32_t old = lod_;
  if (pool_ == D3DPOOL_MANAGED) lod_ = std::min(lod, levels_ - 1);
  return old;
}

Result CubeTextureGL::GetLevelDesc(uint32_t level, SurfaceDesc* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  FillDesc(level, desc);
  return D3D_OK;
}

// SurfaceAt checks both face and level; the reference goes to the cube texture, as the surface
// counts on it.
Result CubeTextureGL::GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface) {
  SurfaceGL* s = SurfaceAt(face, level);
  if (!surface || !s) return D3DERR_INVALIDCALL;
  *surface = s;
  AddRef();
  return D3D_OK;
}

Result CubeTextureGL::LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) {
  SurfaceGL* s = SurfaceAt(face, level);
  return s ? s->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

Result CubeTextureGL::UnlockRect(CubeFace face, uint32_t level) {
  SurfaceGL* s = SurfaceAt(face, level);
  return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
}

// Reaches the implementation behind an interface pointer. GetType picks the class, and the cast
// passes through the matching interface so that the pointer is adjusted correctly. Null or another
// texture type gives null, and no reference is added.
TextureBaseGL* AsGl(BaseTexture* texture) {
  if (!texture) return nullptr;
  if (texture->GetType() == D3DRTYPE_TEXTURE) return static_cast<TextureGL*>(static_cast<Texture*>(texture));
  if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
    return static_cast<CubeTextureGL*>(static_cast<CubeTexture*>(texture));
  return nullptr;
}

// ---------------------------------------------------------------- buffers

BufferGL::BufferGL(DeviceGL* device, GLenum target, uint32_t length, uint32_t usage, Pool pool)
    : DeviceChild(device), target_(target), length_(length), usage_(usage), pool_(pool), memory_(length, 0) {}

BufferGL::~BufferGL() {
  if (device_) Orphan();
}

// The system copy survives, so locking still works on an orphaned buffer, while Bind returns zero.
void BufferGL::Orphan() {
  if (device_) {
    device_->MakeCurrent();
    if (buffer_) {
      device_->ForgetBuffer(buffer_);
      glDeleteBuffers(1, &buffer_);
    }
    device_->Unregister(this);
  }
  buffer_ = 0;
  device_ = nullptr;
}

bool BufferGL::Create() {
  glGenBuffers(1, &buffer_);
  // Index buffers use the array target as well: binding to the element array target would alter
  // the vertex array object bound at the time.
  device_->Gl().BindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, length_, nullptr, (usage_ & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  device_->Gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  // The storage has no contents yet, so the whole length is marked dirty and the first Bind fills
  // it.
  dirtyBegin_ = 0;
  dirtyEnd_ = length_;
  ++revision_;
  return glGetError() == GL_NO_ERROR;
}

// Gives a pointer into the system copy and records what may be written; GL is not touched. Locks
// may overlap and are counted, and a size of zero means everything from offset to the end.
Result BufferGL::LockImpl(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) {
  // The sum is taken in 64 bits: offset 16 with size 0xFFFFFFF8 would wrap to 8 in 32 bits and
  // pass the test.
  if (!data || offset > length_ || (size && offset + uint64_t(size) > length_)) return D3DERR_INVALIDCALL;
  if (size == 0) size = length_ - offset;
  *data = memory_.data() + offset;
  if (!(flags & D3DLOCK_READONLY)) {
    // Equal ends mean nothing is dirty. Otherwise one range covers all writes, gaps included: 0 to
    // 64 and then 256 to 320 become 0 to 320.
    if (dirtyBegin_ == dirtyEnd_) {
      dirtyBegin_ = offset;
      dirtyEnd_ = offset + size;
    } else {
      dirtyBegin_ = std::min(dirtyBegin_, offset);
      dirtyEnd_ = std::max(dirtyEnd_, offset + size);
    }
  }
  ++locks_;
  // Raised at lock and again at unlock, even for reading, so that a maximum remembered by MaxIndex
  // no longer matches.
  ++revision_;
  return D3D_OK;
}

Result BufferGL::UnlockImpl() {
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  ++revision_;
  return D3D_OK;
}

// Finds the largest index in a range, remembering the last range asked for. Start and count are in
// indices, not bytes, and must lie within the buffer, as nothing checks them here. A count of zero
// gives zero.
uint32_t IndexBufferGL::MaxIndex(uint32_t start, uint32_t count) {
  // While locked the contents may change under the draw: nothing is remembered then.
  if (locks_ == 0 && checked_.revision == revision_ && checked_.start == start && checked_.count == count)
    return checked_.maxIndex;
  uint32_t maxIndex = 0;
  if (format_ == D3DFMT_INDEX16) {
    const auto* indices = reinterpret_cast<const uint16_t*>(memory_.data()) + start;
    for (uint32_t i = 0; i < count; ++i) maxIndex = std::max<uint32_t>(maxIndex, indices[i]);
  } else {
    const auto* indices = reinterpret_cast<const uint32_t*>(memory_.data()) + start;
    for (uint32_t i = 0; i < count; ++i) maxIndex = std::max(maxIndex, indices[i]);
  }
  if (locks_ == 0) checked_ = {revision_, start, count, maxIndex};
  return maxIndex;
}

// Sends the dirty range, if any, and returns the GL name, so several locks between draws cost one
// upload. The buffer is bound only when something was sent, so callers must not count on the
// binding.
GLuint BufferGL::Bind() {
  if (dirtyEnd_ > dirtyBegin_ && buffer_ && device_) {
    device_->Gl().BindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferSubData(GL_ARRAY_BUFFER, dirtyBegin_, dirtyEnd_ - dirtyBegin_, memory_.data() + dirtyBegin_);
    dirtyBegin_ = dirtyEnd_ = 0;
  }
  return buffer_;
}

// The last release runs the destructor, whose Orphan deletes the GL buffer and unregisters it.
uint32_t VertexBufferGL::Release() {
  const uint32_t r = --refs_;
  if (r == 0) delete this;
  return r;
}

Result VertexBufferGL::GetDevice(Device** device) {
  if (!device || !device_) return D3DERR_INVALIDCALL;
  *device = device_;
  device_->AddRef();
  return D3D_OK;
}

Result VertexBufferGL::GetDesc(VertexBufferDesc* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format_ = D3DFMT_VERTEXDATA;
  desc->Type = D3DRTYPE_VERTEXBUFFER;
  desc->Usage = usage_;
  desc->Pool_ = pool_;
  desc->Size = length_;
  desc->FVF = fvf_;
  return D3D_OK;
}

uint32_t IndexBufferGL::Release() {
  const uint32_t r = --refs_;
  if (r == 0) delete this;
  return r;
}

Result IndexBufferGL::GetDevice(Device** device) {
  if (!device || !device_) return D3DERR_INVALIDCALL;
  *device = device_;
  device_->AddRef();
  return D3D_OK;
}

Result IndexBufferGL::GetDesc(IndexBufferDesc* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format_ = format_;
  desc->Type = D3DRTYPE_INDEXBUFFER;
  desc->Usage = usage_;
  desc->Pool_ = pool_;
  desc->Size = length_;
  return D3D_OK;
}

}  // namespace gfx::gl
