#include "display/loading_screen.h"

#include <algorithm>
#include <future>

#include "display/display_setup.h"
#include "display/pictures.h"
#include "platform/d3dx/texture.h"
#include "platform/os/window.h"

using namespace gfx;

LoadingScreen* gLoadingScreen = nullptr;

namespace {

d3dx::DecodedImage DecodeLoadingPicture() {
  const auto jpeg = LoadingPicture();
  return d3dx::DecodedImage::Decode(jpeg.data(), uint32_t(jpeg.size()));
}

std::future<d3dx::DecodedImage>& PictureDecoding() {
  static std::future<d3dx::DecodedImage> decoding;
  return decoding;
}

}  // namespace

void StartDecodingLoadingPicture() {
  if (!PictureDecoding().valid()) PictureDecoding() = std::async(std::launch::async, DecodeLoadingPicture);
}

void CreateLoadingScreen(LoadingPainter* painter) {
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
  std::future<d3dx::DecodedImage>& decoding = PictureDecoding();
  const d3dx::DecodedImage image = decoding.valid() ? decoding.get() : DecodeLoadingPicture();
  if (!gDevice || Failed(d3dx::CreateTextureFromDecodedImage(gDevice, image, &picture))) picture = nullptr;
}

LoadingScreen::~LoadingScreen() {
  if (!picture) return;
  Draw(100);
  picture->Release();
  picture = nullptr;
}

void LoadingScreen::Draw(int percent) {
  if (!gDevice) return;
  const Result level = gDevice->TestCooperativeLevel();
  if (level == D3DERR_DEVICELOST || level == D3DERR_DEVICENOTRESET) {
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
    struct Vertex {
      float x, y, z, rhw, u, v;
    };
    const float right = float(W) - 0.5f, bottom = float(H) - 0.5f;
    const Vertex strip[4] = {
        {-0.5f, -0.5f, 1, 1, 0, 0}, {right, -0.5f, 1, 1, 1, 0}, {-0.5f, bottom, 1, 1, 0, 1}, {right, bottom, 1, 1, 1, 1}};
    painter_->BeginPlain2D();
    gDevice->SetTexture(0, picture);
    gDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
    gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(Vertex));
    painter_->EndPlain2D();
  }

  if (x1 > x0) painter_->FillRect(kBarColour, Rect{x0, y0, x1, y1});

  gDevice->EndScene();
  shown_ = Succeeded(gDevice->Present(nullptr, nullptr, nullptr, nullptr)) ? wanted : Shown{};
  DispatchMessages();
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
