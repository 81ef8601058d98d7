// Cost per fragment on the rasterizer: full-target quads through the generated fixed-function
// programs, in the states the 2D effects draw with, beside a minimal textured-quad program
// written directly in GL on the same context and target. Run with LP_NUM_THREADS=0, so that
// llvmpipe rasterizes on the calling thread and the processor time measured is the whole
// cost, steady even on a busy machine.
#include <benchmark/benchmark.h>

#include "device_fixture.h"
#include "platform/gfx/gl/context_sharing.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/trace/recorder.h"

namespace gfxtest {
namespace {

using namespace gfx;

constexpr uint32_t kTarget = 1024;  // target and texture edge
// One quad per flush: llvmpipe drops what an opaque draw that covers a whole tile hides, so
// several opaque quads before one flush would shade the last one only.
constexpr int kQuadsPerIteration = 1;

// A 1024 x 1024 render target without depth and a texture of the same size, one level, as the
// effects' screen-sized layers are.
struct Scene {
  Ref<Surface> target;
  Ref<Texture> texture;
  Ref<Surface> savedTarget, savedDepth;

  explicit Scene(Format format = D3DFMT_A8R8G8B8) {
    Device* dev = SharedDevice();
    ResetDevice();
    dev->GetRenderTarget(savedTarget.Out());
    dev->GetDepthStencilSurface(savedDepth.Out());
    dev->CreateRenderTarget(kTarget, kTarget, format, D3DMULTISAMPLE_NONE, false, target.Out());
    dev->SetRenderTarget(target.Get(), nullptr);
    texture = SolidTexture(0xFF806040, kTarget);
    for (uint32_t s = 0; s < 4; ++s) {
      dev->SetTexture(s, texture.Get());
      dev->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
      dev->SetTextureStageState(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
      dev->SetTextureStageState(s, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    }
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetRenderState(D3DRS_LIGHTING, 0);
  }
  ~Scene() {
    Device* dev = SharedDevice();
    for (uint32_t s = 0; s < 4; ++s) dev->SetTexture(s, nullptr);
    dev->SetRenderTarget(savedTarget.Get(), savedDepth.Get());
  }
};

void Finish(benchmark::State& state) {
  glFinish();
  const double fragments = double(state.iterations()) * kQuadsPerIteration * kTarget * kTarget;
  state.SetItemsProcessed(int64_t(fragments));
  state.counters["ns_per_fragment"] = benchmark::Counter(fragments * 1e-9, benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
}

// Generated programs: 0 the texture times the diffuse colour (Image, CrossFade, a single
// blur sample), 1 the same blended over the target with its alpha, 2 four samples summed
// with MULTIPLYADD (RadialBlur and Blur passes), 3 the diffuse colour alone (Fade).
// 4 is 0 on a target without alpha (X8R8G8B8), as the back buffer usually is; 5 is 4 added
// onto the target (ONE, ONE), as every blur pass after the first; 6 and 7 are 2 on such a
// target, replacing and added.
void BM_FragmentGenerated(benchmark::State& state) {
  const int variant = int(state.range(0));
  Scene scene(variant >= 4 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8);
  Device* dev = SharedDevice();
  if (variant == 1) {
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  if (variant == 5 || variant == 7) {
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  }
  if (variant == 2 || variant >= 6) {
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF404040);
    for (uint32_t s = 1; s < 4; ++s) {
      dev->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      dev->SetTextureStageState(s, D3DTSS_COLORARG2, s == 1 ? D3DTA_DIFFUSE : D3DTA_TFACTOR);
      dev->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
      dev->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
      dev->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    }
  }
  if (variant == 3) dev->SetTexture(0, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kQuadsPerIteration; ++i) DrawRect(0, 0, kTarget, kTarget, 0xC0404040);
    glFinish();
  }
  Finish(state);
  for (uint32_t s = 1; s < 4; ++s) dev->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
}
BENCHMARK(BM_FragmentGenerated)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// A mipmapped texture minified on a turned footprint (three texels a pixel, 30 degrees), as
// distant floors are, sampled trilinearly: the program computes the level of detail.
void BM_FragmentMipmappedMinified(benchmark::State& state) {
  Scene scene;
  Device* dev = SharedDevice();
  Ref<Texture> mipmapped;
  dev->CreateTexture(256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, mipmapped.Out());
  for (uint32_t level = 0; level < mipmapped->GetLevelCount(); ++level) {
    LockedRect l;
    mipmapped->LockRect(level, &l, nullptr, 0);
    const uint32_t edge = 256 >> level;
    for (uint32_t y = 0; y < edge; ++y)
      for (uint32_t x = 0; x < edge; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + y * l.Pitch)[x] = (x ^ y) & 8 ? 0xFFFFFFFF : 0xFF000000;
    mipmapped->UnlockRect(level);
  }
  dev->SetTexture(0, mipmapped.Get());
  const float e = float(kTarget) - 0.5f, across = 3.0f * kTarget / 256, c = 0.8660254f * across, s = 0.5f * across;
  const TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                         {e, -0.5f, 0.5f, 1, 0xFFFFFFFF, c, s},
                         {-0.5f, e, 0.5f, 1, 0xFFFFFFFF, -s, c},
                         {e, e, 0.5f, 1, 0xFFFFFFFF, c - s, s + c}};
  dev->SetVertexShader(kTLFvf);
  for (auto _ : state) {
    for (int i = 0; i < kQuadsPerIteration; ++i) dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
    glFinish();
  }
  Finish(state);
}
BENCHMARK(BM_FragmentMipmappedMinified)->Unit(benchmark::kMillisecond);

// The least a textured quad can cost: a program that only samples (bilinear, no mipmaps).
void BM_FragmentMinimalTexturedQuad(benchmark::State& state) {
  Scene scene;
  Device* dev = SharedDevice();
  DrawRect(0, 0, 1, 1, 0);  // binds the target's framebuffer and makes the context current
  const char* vs = "#version 330 core\nlayout(location = 0) in vec2 p;\nout vec2 uv;\n"
                   "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
  const char* fs = "#version 330 core\nin vec2 uv;\nuniform sampler2D s;\nout vec4 o;\n"
                   "void main() { o = texture(s, uv); }\n";
  auto compile = [](GLenum type, const char* text) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
  };
  GLuint program = glCreateProgram();
  GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  GLuint array = 0, buffer = 0, texture = 0;
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  const float strip[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glBufferData(GL_ARRAY_BUFFER, sizeof strip, strip, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  std::vector<uint32_t> pixels(size_t(kTarget) * kTarget, 0xFF806040u);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTarget, kTarget, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindSampler(0, 0);
  glUseProgram(program);
  glDisable(GL_BLEND);
  for (auto _ : state) {
    for (int i = 0; i < kQuadsPerIteration; ++i) glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
  }
  Finish(state);
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &array);
  glDeleteProgram(program);
  gl::ForgetGlState(trace::InnerDevice(dev));
}
BENCHMARK(BM_FragmentMinimalTexturedQuad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gfxtest
