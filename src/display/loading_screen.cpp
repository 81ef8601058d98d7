#include "display/loading_screen.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "display/display_setup.h"
#include "display/pictures.h"
#include "platform/d3dx/texture.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

using namespace gfx;

LoadingScreen* gLoadingScreen = nullptr;

namespace {

// The built-in picture decoded on a worker thread and, once the adapter's caps are given,
// its texture's levels made there too.
class PictureWork {
 public:
  // Ends the offer of caps first: the worker may be waiting for them.
  ~PictureWork() { Close(); }

  void Start() {
    if (work_.valid()) return;
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
      caps_.reset();
    }
    work_ = std::async(std::launch::async, [this] { return Work(); });
  }
  void Provide(d3dx::TextureCaps caps) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      caps_ = std::move(caps);
    }
    changed_.notify_all();
  }
  // The picture made ahead, or as far as it got; made here when no work was started.
  d3dx::PreparedTexture Take() {
    if (!work_.valid()) return d3dx::PreparedTexture::Prepare(Decode(), {}, nullptr);
    Close();
    return work_.get();
  }

 private:
  static std::shared_ptr<const d3dx::DecodedImage> Decode() {
    const auto jpeg = LoadingPicture();
    return std::make_shared<const d3dx::DecodedImage>(d3dx::DecodedImage::Decode(jpeg.data(), uint32_t(jpeg.size())));
  }
  d3dx::PreparedTexture Work() {
    // The start-up's own thread goes first; the screen waits for this one only at the end.
    os::LowerThreadPriority();
    std::shared_ptr<const d3dx::DecodedImage> image = Decode();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || caps_; });
    const std::optional<d3dx::TextureCaps> caps = caps_;
    lock.unlock();
    return d3dx::PreparedTexture::Prepare(std::move(image), {}, caps ? &*caps : nullptr);
  }
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<d3dx::TextureCaps> caps_;
  bool closed_ = false;
  std::future<d3dx::PreparedTexture> work_;
};

PictureWork& ThePictureWork() {
  static PictureWork work;
  return work;
}

constexpr uint32_t kPictureFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

struct PictureVertex {
  float x, y, z, rhw, u, v;
};

// The whole screen, texel (0, 0) to (1, 1); pixel centres sit on integer coordinates, so the
// edges are half a pixel before them.
Result DrawScreenQuad(uint32_t width, uint32_t height) {
  const float right = float(width) - 0.5f, bottom = float(height) - 0.5f;
  const PictureVertex strip[4] = {
      {-0.5f, -0.5f, 1, 1, 0, 0}, {right, -0.5f, 1, 1, 1, 0}, {-0.5f, bottom, 1, 1, 0, 1}, {right, bottom, 1, 1, 1, 1}};
  return gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(PictureVertex));
}

// Whether the picture drawn with these states covers every pixel with a colour that depends
// on nothing the target already holds (no blending, tests, masks or clipping), and only on
// stage 0, so that a copy made once can stand for it.
bool Keepable(const std::array<uint32_t, kRenderStateCount>& rs, const std::array<uint32_t, kStageStateCount>& stage0) {
  for (RenderState off : {D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_STENCILENABLE, D3DRS_ZENABLE,
                          D3DRS_CLIPPLANEENABLE, D3DRS_EDGEANTIALIAS})
    if (rs[off] != 0) return false;
  return rs[D3DRS_COLORWRITEENABLE] == 0xF && rs[D3DRS_FILLMODE] == D3DFILL_SOLID && rs[D3DRS_CULLMODE] != D3DCULL_CW &&
         stage0[D3DTSS_TEXTURETRANSFORMFLAGS] == D3DTTFF_DISABLE;
}

// The states of the copy: the texel as it is, point-sampled from one level.
struct StateValue {
  uint32_t state, value;
};
constexpr StateValue kCopyRenderStates[] = {
    {D3DRS_FOGENABLE, 0}, {D3DRS_SPECULARENABLE, 0}, {D3DRS_DITHERENABLE, 0}, {D3DRS_WRAP0, 0}};
constexpr StateValue kCopyStageStates[] = {
    {D3DTSS_COLOROP, D3DTOP_SELECTARG1},  {D3DTSS_COLORARG1, D3DTA_TEXTURE},   {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
    {D3DTSS_ALPHAARG1, D3DTA_TEXTURE},    {D3DTSS_RESULTARG, D3DTA_CURRENT},   {D3DTSS_TEXCOORDINDEX, 0},
    {D3DTSS_MAGFILTER, D3DTEXF_POINT},    {D3DTSS_MINFILTER, D3DTEXF_POINT},   {D3DTSS_MIPFILTER, D3DTEXF_NONE},
    {D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP}, {D3DTSS_MAXMIPLEVEL, 0},
    {D3DTSS_MIPMAPLODBIAS, 0}};

}  // namespace

void StartDecodingLoadingPicture() { ThePictureWork().Start(); }

void StartPreparingLoadingPicture(gfx::Direct3D* d3d, uint32_t adapter, gfx::DevType type) {
  if (d3d) ThePictureWork().Provide(d3dx::TextureCaps::Read(d3d, adapter, type, 0));
}

void CreateLoadingScreen(LoadingPainter* painter) {
  // A second call while an instance is alive changes nothing, so its painter is ignored. Without a
  // display nothing is created and the pointer stays null.
  if (!gLoadingScreen && gDisplaySetup) gLoadingScreen = new LoadingScreen(*gDisplaySetup, painter);
}

void DestroyLoadingScreen() {
  delete gLoadingScreen;
  gLoadingScreen = nullptr;
}

void LoadingPainter::BeginPlain2D() {
  gDevice->SetRenderState(D3DRS_ZENABLE, 0);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
}

// Writes fixed values instead of what was set before BeginPlain2D, so depth testing, depth writes
// and lighting are on afterwards in any case. Blending and alpha testing end up off, though
// BeginPlain2D never touches them.
void LoadingPainter::EndPlain2D() {
  gDevice->SetRenderState(D3DRS_ZENABLE, 1);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  gDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
}

void LoadingPainter::FillRect(Color colour, const Rect& r) {
  struct Vertex {
    float x, y, z, rhw;
    Color diffuse;
  };
  // Pixel centres sit on integer coordinates: edges half a pixel before them.
  const float x0 = float(r.left) - 0.5f, y0 = float(r.top) - 0.5f;
  const float x1 = float(r.right) - 0.5f, y1 = float(r.bottom) - 0.5f;
  const Vertex strip[4] = {{x0, y0, 1, 1, colour}, {x1, y0, 1, 1, colour}, {x0, y1, 1, 1, colour}, {x1, y1, 1, 1, colour}};
  BeginPlain2D();
  gDevice->SetTexture(0, nullptr);
  gDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(Vertex));
  EndPlain2D();
}

LoadingScreen::LoadingScreen(DisplaySetup& display, LoadingPainter* painter)
    : display_(display), painter_(painter ? painter : &ownPainter_) {
  const d3dx::PreparedTexture prepared = ThePictureWork().Take();
  if (!gDevice || Failed(d3dx::CreateTextureFromPreparedTexture(gDevice, prepared, nullptr, &picture))) picture = nullptr;
}

LoadingScreen::~LoadingScreen() {
  if (!picture) return;
  Draw(100);
  ReleaseStretchedPicture();
  picture->Release();
  picture = nullptr;
}

void LoadingScreen::Draw(int percent) {
  if (!gDevice) return;
  const Result level = gDevice->TestCooperativeLevel();
  if (level == D3DERR_DEVICELOST || level == D3DERR_DEVICENOTRESET) {
    // The device can only be reset once the render targets are given back.
    ReleaseStretchedPicture();
    shown_ = {};
    return;
  }

  const uint32_t W = display_.presentParams.BackBufferWidth, H = display_.presentParams.BackBufferHeight;
  // Percentages outside 0..100 are held to it, so the bar never leaves its slot.
  percent = std::clamp(percent, 0, 100);
  const int done = std::clamp(stage, 0, 4);
  const double weight = stage >= 0 && stage <= 3 ? 1.0 : 0.0;
  progress = (done + weight * percent * 0.01) * 0.25;

  const int w = int(W), h = int(H);
  const int left = w * 150 / 1024;
  const int inner = w * 896 / 1024 - left - 2;
  const int x0 = left + 1;
  const int y0 = h * 666 / 1024 + 1;
  const int x1 = x0 + int(progress * inner);
  const int y1 = h * 697 / 1024 - 1;

  // The same bar on the same screen is the picture already shown: presenting it again
  // would only cost a full-screen frame.
  const Shown wanted{true, W, H, std::max(x1, x0)};
  if (wanted == shown_) {
    DispatchMessages();
    return;
  }

  gDevice->BeginScene();
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 1);
  for (uint32_t s = 0; s < 3; ++s) display_.SetTextureFilter(s, true, false);
  const Viewport viewport{0, 0, W, H, 0.0f, 1.0f};
  gDevice->SetViewport(&viewport);

  if (picture) {
    painter_->BeginPlain2D();
    gDevice->SetTexture(0, picture);
    gDevice->SetVertexShader(kPictureFvf);
    if (!CopyStretchedPicture(W, H)) DrawScreenQuad(W, H);
    painter_->EndPlain2D();
  }

  if (x1 > x0) painter_->FillRect(kBarColour, Rect{x0, y0, x1, y1});

  gDevice->EndScene();
  shown_ = Succeeded(gDevice->Present(nullptr, nullptr, nullptr, nullptr)) ? wanted : Shown{};
  DispatchMessages();
}

bool LoadingScreen::CopyStretchedPicture(uint32_t W, uint32_t H) {
  DrawingStates now;
  bool keepable = true;
  for (uint32_t s = 0; s < kRenderStateCount; ++s)
    keepable &= Succeeded(gDevice->GetRenderState(RenderState(s), &now.render[s]));
  for (uint32_t t = 0; t < kStageStateCount; ++t)
    keepable &= Succeeded(gDevice->GetTextureStageState(0, TextureStageStateType(t), &now.stage0[t]));
  uint32_t stage1 = 0, pixelShader = 0;
  keepable &= Succeeded(gDevice->GetTextureStageState(1, D3DTSS_COLOROP, &stage1)) && stage1 == D3DTOP_DISABLE;
  keepable &= Succeeded(gDevice->GetPixelShader(&pixelShader)) && pixelShader == 0;
  keepable &= Keepable(now.render, now.stage0);
  SurfaceDesc screen;
  Surface* target = nullptr;
  if (keepable && Succeeded(gDevice->GetRenderTarget(&target))) {
    keepable = Succeeded(target->GetDesc(&screen)) && screen.Width == W && screen.Height == H &&
               screen.MultiSampleType_ == D3DMULTISAMPLE_NONE;
    target->Release();
  } else {
    keepable = false;
  }
  if (!keepable) {
    ReleaseStretchedPicture();
    return false;
  }

  if (stretched_.target && (stretched_.screen.Format_ != screen.Format_ || stretched_.screen.Width != W ||
                            stretched_.screen.Height != H))
    ReleaseStretchedPicture();
  if (!stretched_.target) {
    Caps caps;
    const auto power = [](uint32_t n) { return (n & (n - 1)) == 0; };
    if (Failed(gDevice->GetDeviceCaps(&caps)) ||
        ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
         !(power(W) && power(H))) ||
        Failed(gDevice->CreateTexture(W, H, 1, D3DUSAGE_RENDERTARGET, screen.Format_, D3DPOOL_DEFAULT,
                                      &stretched_.target))) {
      stretched_.target = nullptr;
      return false;
    }
    stretched_.screen = screen;
  }
  if (!stretched_.drawn || !(stretched_.states == now)) {
    stretched_.drawn = DrawStretchedPicture(W, H);
    if (!stretched_.drawn) {
      ReleaseStretchedPicture();
      return false;
    }
    stretched_.states = now;
  }

  // The copy covers every pixel with no regard for what was there: a clear first tells the
  // device that the target's old contents are not needed, so it need not keep them.
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  // Texel centres on pixel centres, one level, the texel unchanged: an exact copy.
  for (const StateValue& s : kCopyRenderStates) gDevice->SetRenderState(RenderState(s.state), s.value);
  for (const StateValue& s : kCopyStageStates) gDevice->SetTextureStageState(0, TextureStageStateType(s.state), s.value);
  gDevice->SetTexture(0, stretched_.target);
  DrawScreenQuad(W, H);
  for (const StateValue& s : kCopyRenderStates) gDevice->SetRenderState(RenderState(s.state), now.render[s.state]);
  for (const StateValue& s : kCopyStageStates)
    gDevice->SetTextureStageState(0, TextureStageStateType(s.state), now.stage0[s.state]);
  gDevice->SetTexture(0, picture);
  return true;
}

bool LoadingScreen::DrawStretchedPicture(uint32_t W, uint32_t H) {
  Surface *screen = nullptr, *depth = nullptr, *level = nullptr;
  if (Failed(gDevice->GetRenderTarget(&screen))) return false;
  if (Failed(gDevice->GetDepthStencilSurface(&depth))) depth = nullptr;
  bool drawn = Succeeded(stretched_.target->GetSurfaceLevel(0, &level)) &&
               Succeeded(gDevice->SetRenderTarget(level, nullptr));
  const Viewport viewport{0, 0, W, H, 0.0f, 1.0f};
  if (drawn) {
    gDevice->SetViewport(&viewport);
    drawn = Succeeded(DrawScreenQuad(W, H));
    gDevice->SetRenderTarget(screen, depth);
    gDevice->SetViewport(&viewport);
  }
  for (Surface* s : {screen, depth, level})
    if (s) s->Release();
  return drawn;
}

void LoadingScreen::ReleaseStretchedPicture() {
  if (stretched_.target) stretched_.target->Release();
  stretched_ = {};
}

void LoadingScreen::DispatchMessages() {
  // Keep the window responsive; a quit request (Escape) is dispatched and thereby dropped:
  // loading goes on. An exposed window has lost what it showed.
  os::Message msg;
  while (os::PeekMessage(msg, true)) {
    if (msg.message == os::WM_PAINT) shown_ = {};
    os::TranslateMessage(msg);
    os::DispatchMessage(msg);
  }
}
