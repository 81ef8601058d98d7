// d3dx-load: loads an image file with the real D3DX (d3dx9_43.dll's
// D3DXCreateTextureFromFileInMemoryEx, whose options behave as D3DX 8's, under Wine or Windows)
// and writes every level of the texture it makes as an RGBA PNG, to compare with what our
// D3DX stand-in makes of the same file with the same options.
//
//   d3dx-load IMAGE -o DIR [--size W H] [--levels N] [--format F] [--filter F] [--mip-filter F]
//             [--key AARRGGBB]
//
// Numbers are Direct3D's (formats, D3DX_FILTER_*); sizes, levels, format and filters default
// to D3DX_DEFAULT, the key to 0 (none). Prints "texture W x H, N levels, format F" and writes
// DIR/levelN.png. Each level is read back converted to A8R8G8B8 by D3DXLoadSurfaceFromSurface
// without filtering. The texture is made on a windowed HAL device of d3d9.dll (D3DX 9 needs
// one), in the managed pool as our texture library makes them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <d3d9.h>
#include <d3dx9tex.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "d3dx-load: %s\n", message.c_str());
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, " failed with 0x%08lX", static_cast<unsigned long>(hr));
    Fail(what + std::string(text));
  }
}

template <class F>
F Proc(HMODULE module, const char* name) {
  auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!f) Fail(std::string("no ") + name);
  return f;
}

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::string image, out;
  UINT width = D3DX_DEFAULT, height = D3DX_DEFAULT, levels = D3DX_DEFAULT;
  DWORD filter = D3DX_DEFAULT, mipFilter = D3DX_DEFAULT;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DCOLOR key = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> unsigned long {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return std::strtoul(argv[++i], nullptr, arg == "--key" ? 16 : 10);
    };
    if (arg == "-o") {
      if (i + 1 >= argc) Fail("-o needs a value");
      out = argv[++i];
    } else if (arg == "--size") {
      width = UINT(value());
      height = UINT(value());
    } else if (arg == "--levels") {
      levels = UINT(value());
    } else if (arg == "--format") {
      format = D3DFORMAT(value());
    } else if (arg == "--filter") {
      filter = DWORD(value());
    } else if (arg == "--mip-filter") {
      mipFilter = DWORD(value());
    } else if (arg == "--key") {
      key = D3DCOLOR(value());
    } else if (image.empty() && arg[0] != '-') {
      image = arg;
    } else {
      Fail("usage: d3dx-load IMAGE -o DIR [--size W H] [--levels N] [--format F] [--filter F] [--mip-filter F] "
           "[--key AARRGGBB]");
    }
  }
  if (image.empty() || out.empty()) Fail("usage: d3dx-load IMAGE -o DIR [options]");
  CreateDirectoryA(out.c_str(), nullptr);

  HMODULE d3d9 = LoadLibraryA("d3d9.dll");
  HMODULE d3dx = LoadLibraryA("d3dx9_43.dll");
  if (!d3d9 || !d3dx) Fail("d3d9.dll or d3dx9_43.dll cannot be loaded");
  auto create = Proc<IDirect3D9*(WINAPI*)(UINT)>(d3d9, "Direct3DCreate9");
  auto fromMemory = Proc<decltype(&D3DXCreateTextureFromFileInMemoryEx)>(d3dx, "D3DXCreateTextureFromFileInMemoryEx");
  auto loadSurface = Proc<decltype(&D3DXLoadSurfaceFromSurface)>(d3dx, "D3DXLoadSurfaceFromSurface");

  IDirect3D9* d3d = create(D3D_SDK_VERSION);
  if (!d3d) Fail("Direct3DCreate9 failed");
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "d3dx-load";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("d3dx-load", "d3dx-load", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                              wc.hInstance, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.hDeviceWindow = window;
  IDirect3DDevice9* device = nullptr;
  Check(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
        "CreateDevice");

  const std::vector<char> bytes = ReadFile(image);
  IDirect3DTexture9* texture = nullptr;
  Check(fromMemory(device, bytes.data(), UINT(bytes.size()), width, height, levels, 0, format, D3DPOOL_MANAGED, filter,
                   mipFilter, key, nullptr, nullptr, &texture),
        "D3DXCreateTextureFromFileInMemoryEx");
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  std::printf("texture %u x %u, %lu levels, format %u\n", desc.Width, desc.Height,
              static_cast<unsigned long>(texture->GetLevelCount()), unsigned(desc.Format));
  for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
    texture->GetLevelDesc(level, &desc);
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* argb = nullptr;
    Check(texture->GetSurfaceLevel(level, &surface), "GetSurfaceLevel");
    Check(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &argb,
                                              nullptr),
          "CreateOffscreenPlainSurface");
    Check(loadSurface(argb, nullptr, nullptr, surface, nullptr, nullptr, D3DX_FILTER_NONE, 0), "D3DXLoadSurfaceFromSurface");
    D3DLOCKED_RECT locked;
    Check(argb->LockRect(&locked, nullptr, D3DLOCK_READONLY), "LockRect");
    std::vector<unsigned char> rgba(size_t(desc.Width) * desc.Height * 4);
    for (UINT y = 0; y < desc.Height; ++y) {
      const auto* row = static_cast<const unsigned char*>(locked.pBits) + size_t(y) * locked.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        unsigned char* p = &rgba[(size_t(y) * desc.Width + x) * 4];
        p[0] = row[x * 4 + 2], p[1] = row[x * 4 + 1], p[2] = row[x * 4 + 0], p[3] = row[x * 4 + 3];
      }
    }
    argb->UnlockRect();
    argb->Release();
    surface->Release();
    const std::string path = out + "/level" + std::to_string(level) + ".png";
    if (!stbi_write_png(path.c_str(), int(desc.Width), int(desc.Height), 4, rgba.data(), int(desc.Width) * 4))
      Fail("cannot write " + path);
  }
  texture->Release();
  device->Release();
  d3d->Release();
  DestroyWindow(window);
  return 0;
}
