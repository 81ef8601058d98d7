#pragma once
// The GL context state the device has set, so that a draw sends GL only what changes. Every
// value starts unknown (the first call always goes to GL); Forget makes them all unknown
// again, for when someone else has drawn on the context. Whatever binds or changes these
// states on the device's context goes through here, or says what it changed (the Forget
// calls), so that what is recorded is what GL holds.
#include <cmath>
#include <cstdint>

#include "platform/gfx/gl/gl_api.h"

namespace gfx::gl {

class GlState {
 public:
  static constexpr uint32_t kUnits = 8;  // texture units the device binds (its stages)

  void Forget() { *this = GlState{}; }

  // GL_DEPTH_TEST, GL_STENCIL_TEST, GL_BLEND, GL_CULL_FACE, GL_SCISSOR_TEST, GL_DEPTH_CLAMP.
  void Enable(GLenum cap, bool on) {
    int8_t& known = caps_[CapIndex(cap)];
    if (known == int8_t(on)) return;
    known = int8_t(on);
    if (on)
      glEnable(cap);
    else
      glDisable(cap);
  }
  void DepthFunc(GLenum func) {
    if (Changed(depthFunc_, func)) glDepthFunc(func);
  }
  void DepthMask(bool on) {
    if (Changed(depthMask_, uint32_t(on))) glDepthMask(on ? GL_TRUE : GL_FALSE);
  }
  void StencilFunc(GLenum func, GLint ref, GLuint mask) {
    if (Changed(stencilFunc_, {func, uint32_t(ref), mask})) glStencilFunc(func, ref, mask);
  }
  void StencilOp(GLenum fail, GLenum zfail, GLenum pass) {
    if (Changed(stencilOp_, {fail, zfail, pass})) glStencilOp(fail, zfail, pass);
  }
  void StencilMask(GLuint mask) {
    if (Changed(stencilMask_, mask)) glStencilMask(mask);
  }
  void BlendFunc(GLenum src, GLenum dst) {
    if (Changed(blendFunc_, {src, dst, 0})) glBlendFunc(src, dst);
  }
  void BlendEquation(GLenum mode) {
    if (Changed(blendEquation_, mode)) glBlendEquation(mode);
  }
  void ColorMask(bool r, bool g, bool b, bool a) {
    if (Changed(colorMask_, uint32_t(r) | uint32_t(g) << 1 | uint32_t(b) << 2 | uint32_t(a) << 3))
      glColorMask(r, g, b, a);
  }
  void FrontFace(GLenum mode) {
    if (Changed(frontFace_, mode)) glFrontFace(mode);
  }
  void CullFace(GLenum mode) {
    if (Changed(cullFace_, mode)) glCullFace(mode);
  }
  void PolygonMode(GLenum mode) {
    if (Changed(polygonMode_, mode)) glPolygonMode(GL_FRONT_AND_BACK, mode);
  }
  void PointSize(float size) {
    if (!(size == pointSize_)) glPointSize(pointSize_ = size);  // NaN, unknown, never equals
  }
  void DepthRange(float nearZ, float farZ) {
    if (nearZ == depthRange_[0] && farZ == depthRange_[1]) return;
    depthRange_[0] = nearZ, depthRange_[1] = farZ;
    glDepthRange(nearZ, farZ);
  }
  void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (Changed(viewport_, {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)})) glViewport(x, y, w, h);
  }
  void Scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (Changed(scissor_, {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)})) glScissor(x, y, w, h);
  }
  void UseProgram(GLuint program) {
    if (Changed(program_, program)) glUseProgram(program);
  }
  // The program in use was deleted or changed behind: the next UseProgram goes to GL.
  void ForgetProgram() { program_ = kUnknown; }

  void ActiveTexture(uint32_t unit) {
    if (Changed(activeUnit_, unit)) glActiveTexture(GL_TEXTURE0 + unit);
  }
  // GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP on a unit below kUnits.
  void BindTexture(uint32_t unit, GLenum target, GLuint texture) {
    uint32_t& known = textures_[unit][target == GL_TEXTURE_CUBE_MAP];
    if (known == texture) return;
    ActiveTexture(unit);
    known = texture;
    glBindTexture(target, texture);
  }
  // Binds a texture to change it (create, upload), on whichever unit is active.
  void BindTextureToEdit(GLenum target, GLuint texture) {
    if (activeUnit_ >= kUnits) ActiveTexture(0);
    BindTexture(activeUnit_, target, texture);
  }
  void BindSampler(uint32_t unit, GLuint sampler) {
    if (Changed(samplers_[unit], sampler)) glBindSampler(unit, sampler);
  }
  // A texture about to be deleted: GL unbinds it from every unit.
  void ForgetTexture(GLuint texture) {
    for (auto& unit : textures_)
      for (uint32_t& known : unit)
        if (known == texture) known = kUnknown;
  }

  // GL_DRAW_FRAMEBUFFER, GL_READ_FRAMEBUFFER or GL_FRAMEBUFFER (both).
  void BindFramebuffer(GLenum target, GLuint framebuffer) {
    const bool draw = target != GL_READ_FRAMEBUFFER, read = target != GL_DRAW_FRAMEBUFFER;
    if ((!draw || drawFramebuffer_ == framebuffer) && (!read || readFramebuffer_ == framebuffer)) return;
    if (draw) drawFramebuffer_ = framebuffer;
    if (read) readFramebuffer_ = framebuffer;
    glBindFramebuffer(target, framebuffer);
  }

  // GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER (the device's one vertex array's).
  void BindBuffer(GLenum target, GLuint buffer) {
    if (Changed(buffers_[target == GL_ELEMENT_ARRAY_BUFFER], buffer)) glBindBuffer(target, buffer);
  }
  // A buffer about to be deleted: GL unbinds it.
  void ForgetBuffer(GLuint buffer) {
    for (uint32_t& known : buffers_)
      if (known == buffer) known = kUnknown;
  }

 private:
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;  // never a GL name or enum
  static uint32_t CapIndex(GLenum cap) {
    switch (cap) {
      case GL_DEPTH_TEST: return 0;
      case GL_STENCIL_TEST: return 1;
      case GL_BLEND: return 2;
      case GL_CULL_FACE: return 3;
      case GL_SCISSOR_TEST: return 4;
      default: return 5;  // GL_DEPTH_CLAMP
    }
  }
  static bool Changed(uint32_t& known, uint32_t value) {
    if (known == value) return false;
    known = value;
    return true;
  }
  template <size_t N>
  static bool Changed(uint32_t (&known)[N], const uint32_t (&value)[N]) {
    bool same = true;
    for (size_t i = 0; i < N; ++i) same &= known[i] == value[i];
    if (same) return false;
    for (size_t i = 0; i < N; ++i) known[i] = value[i];
    return true;
  }

  int8_t caps_[6] = {-1, -1, -1, -1, -1, -1};
  uint32_t depthFunc_ = kUnknown, depthMask_ = kUnknown;
  uint32_t stencilFunc_[3] = {kUnknown, kUnknown, kUnknown}, stencilOp_[3] = {kUnknown, kUnknown, kUnknown};
  uint32_t stencilMask_ = kUnknown;
  uint32_t blendFunc_[3] = {kUnknown, kUnknown, kUnknown}, blendEquation_ = kUnknown;
  uint32_t colorMask_ = kUnknown;
  uint32_t frontFace_ = kUnknown, cullFace_ = kUnknown, polygonMode_ = kUnknown;
  float pointSize_ = NAN;
  float depthRange_[2] = {NAN, NAN};
  uint32_t viewport_[4] = {kUnknown, kUnknown, kUnknown, kUnknown};
  uint32_t scissor_[4] = {kUnknown, kUnknown, kUnknown, kUnknown};
  uint32_t program_ = kUnknown;
  uint32_t activeUnit_ = kUnknown;
  uint32_t textures_[kUnits][2] = {{kUnknown, kUnknown}, {kUnknown, kUnknown}, {kUnknown, kUnknown},
                                   {kUnknown, kUnknown}, {kUnknown, kUnknown}, {kUnknown, kUnknown},
                                   {kUnknown, kUnknown}, {kUnknown, kUnknown}};
  uint32_t samplers_[kUnits] = {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown};
  uint32_t drawFramebuffer_ = kUnknown, readFramebuffer_ = kUnknown;
  uint32_t buffers_[2] = {kUnknown, kUnknown};
};

}  // namespace gfx::gl
