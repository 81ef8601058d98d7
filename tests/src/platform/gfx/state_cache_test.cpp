// The device sends GL only what changed since its last draw. Each case sets a state, draws,
// goes through another path that touches GL state or objects (resource creation and
// upload, a clear, a new render target, presentation, a released buffer whose name GL
// hands out again, drawing with GL directly), then draws again: the second picture shows
// whether the device's idea of the GL state still held.
#include <cstring>
#include <functional>

#include "device_fixture.h"
#include "platform/gfx/gl/context_sharing.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/trace/recorder.h"

namespace gfxtest {
namespace {

using namespace gfx;

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// A quad over pixels [x0, x1) x [0, kSize) in a vertex buffer of its own.
Ref<VertexBuffer> QuadBuffer(float x0, float x1, uint32_t colour) {
  Device* dev = SharedDevice();
  Ref<VertexBuffer> buffer;
  dev->CreateVertexBuffer(4 * sizeof(TLVertex), 0, kTLFvf, D3DPOOL_MANAGED, buffer.Out());
  const float y0 = -0.5f, y1 = float(kSize) - 0.5f;
  x0 -= 0.5f, x1 -= 0.5f;
  const TLVertex quad[4] = {{x0, y0, 0.5f, 1, colour, 0, 0},
                            {x1, y0, 0.5f, 1, colour, 1, 0},
                            {x0, y1, 0.5f, 1, colour, 0, 1},
                            {x1, y1, 0.5f, 1, colour, 1, 1}};
  uint8_t* data = nullptr;
  buffer->Lock(0, 0, &data, 0);
  std::memcpy(data, quad, sizeof quad);
  buffer->Unlock();
  return buffer;
}

void DrawBuffer(VertexBuffer* buffer) {
  Device* dev = SharedDevice();
  dev->SetVertexShader(kTLFvf);
  dev->SetStreamSource(0, buffer, sizeof(TLVertex));
  dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  dev->SetStreamSource(0, nullptr, 0);
}

struct CacheCase {
  const char* name;
  std::function<void()> before;  // states and the first draw
  std::function<void()> behind;  // the other path
  std::function<void()> after;   // the second draw
  uint32_t left, right;          // expected at (8, 32) and (56, 32)
};

class StateCacheTest : public DeviceTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(StateCacheTest, TheSecondDrawSeesTheStatesSetBeforeIt) {
  const CacheCase& c = GetParam();
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1, 0);
  dev->BeginScene();
  c.before();
  c.behind();
  c.after();
  dev->EndScene();
  EXPECT_TRUE(ColorNear(Probe(8, 32), c.left, 2)) << std::hex << Probe(8, 32);
  EXPECT_TRUE(ColorNear(Probe(56, 32), c.right, 2)) << std::hex << Probe(56, 32);
}

// Colour writes limited to red: white drawn over blue gives magenta.
void RedWritesOnly() { SharedDevice()->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED); }
constexpr uint32_t kMagenta = 0xFFFF00FF;

Ref<Texture> gTexture;  // the texture the case's draws sample

const CacheCase kCases[] = {
    {"ReleasedBufferNameGivenOutAgain",
     [] { DrawBuffer(QuadBuffer(0, 32, kRed).Get()); },  // drawn and released
     [] {},
     // A new buffer of the same size likely gets the released one's GL name.
     [] { DrawBuffer(QuadBuffer(32, 64, kGreen).Get()); }, kRed, kGreen},
    {"TextureUploadedBetweenDraws",
     [] {
       gTexture = SolidTexture(kGreen);
       SharedDevice()->SetTexture(0, gTexture.Get());
       DrawRect(0, 0, 32, 64, kWhite);
     },
     [] {
       // Created and filled: its upload binds it where the device's texture was bound.
       Ref<Texture> other = SolidTexture(kRed, 4);
       LockedRect locked;
       other->LockRect(0, &locked, nullptr, 0);
       other->UnlockRect(0);
     },
     [] {
       DrawRect(32, 0, 64, 64, kWhite);
       SharedDevice()->SetTexture(0, nullptr);
       gTexture = nullptr;
     },
     kGreen, kGreen},
    {"RenderTargetCreatedBetweenDraws",
     [] {
       RedWritesOnly();
       DrawRect(0, 0, 32, 64, kWhite);
     },
     [] {
       // A new target is cleared with every channel written.
       Ref<Surface> target;
       SharedDevice()->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, false, target.Out());
     },
     [] { DrawRect(32, 0, 64, 64, kWhite); }, kMagenta, kMagenta},
    {"ClearOfARectBetweenDraws",
     [] {
       RedWritesOnly();
       DrawRect(0, 0, 32, 64, kWhite);
     },
     [] {
       // Clears write every channel, inside a scissor of their own.
       const Rect rect{0, 0, 4, 4};
       SharedDevice()->Clear(1, &rect, D3DCLEAR_TARGET, kBlue, 1, 0);
     },
     [] { DrawRect(32, 0, 64, 64, kWhite); }, kMagenta, kMagenta},
    {"PresentBetweenDraws",
     [] {
       // The viewport's scissor keeps the full-target quads to the left half.
       Viewport vp;
       vp.Width = 32, vp.Height = kSize;
       SharedDevice()->SetViewport(&vp);
       DrawRect(0, 0, 64, 64, kRed);
     },
     [] {
       SharedDevice()->EndScene();
       SharedDevice()->Present(nullptr, nullptr, nullptr, nullptr);
       SharedDevice()->BeginScene();
     },
     [] { DrawRect(0, 0, 64, 64, kGreen); }, kGreen, kBlue},
    {"DrawingWithGlDirectlyBetweenDraws",
     [] {
       SharedDevice()->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
       SharedDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
       SharedDevice()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
       DrawRect(0, 0, 32, 64, kRed);
     },
     [] {
       // What an overlay drawn with GL might leave behind, then said so.
       glDisable(GL_BLEND);
       glBlendFunc(GL_ZERO, GL_ZERO);
       glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
       glUseProgram(0);
       glBindVertexArray(0);
       glBindFramebuffer(GL_FRAMEBUFFER, 0);
       glViewport(0, 0, 1, 1);
       glDisable(GL_SCISSOR_TEST);
       gl::ForgetGlState(trace::InnerDevice(SharedDevice()));  // the GL device, behind a test trace's recorder
     },
     // Added onto the blue background: red and blue, green and blue.
     [] { DrawRect(32, 0, 64, 64, kGreen); }, 0xFFFF00FF, 0xFF00FFFF},
};

INSTANTIATE_TEST_SUITE_P(Paths, StateCacheTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gfxtest
