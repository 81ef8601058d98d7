// d3dx-load: loads an image file with the real D3DX (d3dx9_43.dll's
// D3DXCreateTextureFromFileInMemoryEx, whose options behave as D3DX 8's, under Wine or Windows)
// and writes every level of the texture it makes as an RGBA PNG, to compare with what our
// D3DX stand-in makes of the same file with the same options.
//
//   d3dx-load IMAGE -o DIR [--size W H] [--levels N] [--format F] [--filter F] [--mip-filter F]
//             [--key AARRGGBB]
//   d3dx-load --jobs LIST
//
// Numbers are Direct3D's (formats, D3DX_FILTER_*); sizes, levels, format and filters default
// to D3DX_DEFAULT, the key to 0 (none). Writes DIR/texture.txt ("texture W x H, N levels,
// format F") and DIR/levelN.png. --jobs loads many files on one device: each line of LIST
// holds the arguments of one load. Each level is read back converted to A8R8G8B8 by D3DXLoadSurfaceFromSurface
// without filtering. The texture is made on a windowed HAL device of d3d9.dll (D3DX 9 needs
// one), in the managed pool as our texture library makes them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <d3d9.h>
#include <d3dx9tex.h>

#include "hidden_window.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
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

struct Job {
  std::string image, out;
  UINT width = D3DX_DEFAULT, height = D3DX_DEFAULT, levels = D3DX_DEFAULT;
  DWORD filter = D3DX_DEFAULT, mipFilter = D3DX_DEFAULT;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DCOLOR key = 0;
};

constexpr const char* kUsage =
    "usage: d3dx-load IMAGE -o DIR [--size W H] [--levels N] [--format F] [--filter F] [--mip-filter F] "
    "[--key AARRGGBB] | d3dx-load --jobs LIST";

Job ParseJob(const std::vector<std::string>& args) {
  Job job;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto text = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Fail(arg + " needs a value");
      return args[++i];
    };
    auto value = [&]() { return std::strtoul(text().c_str(), nullptr, arg == "--key" ? 16 : 10); };
    if (arg == "-o") {
      job.out = text();
    } else if (arg == "--size") {
      job.width = UINT(value());
      job.height = UINT(value());
    } else if (arg == "--levels") {
      job.levels = UINT(value());
    } else if (arg == "--format") {
      job.format = D3DFORMAT(value());
    } else if (arg == "--filter") {
      job.filter = DWORD(value());
    } else if (arg == "--mip-filter") {
      job.mipFilter = DWORD(value());
    } else if (arg == "--key") {
      job.key = D3DCOLOR(value());
    } else if (job.image.empty() && !arg.empty() && arg[0] != '-') {
      job.image = arg;
    } else {
      Fail(kUsage);
    }
  }
  if (job.image.empty() || job.out.empty()) Fail(kUsage);
  return job;
}

class Loader {
 public:
  Loader() {
    HMODULE d3d9 = LoadLibraryA("d3d9.dll");
    HMODULE d3dx = LoadLibraryA("d3dx9_43.dll");
    if (!d3d9 || !d3dx) Fail("d3d9.dll or d3dx9_43.dll cannot be loaded");
    auto create = Proc<IDirect3D9*(WINAPI*)(UINT)>(d3d9, "Direct3DCreate9");
    fromMemory_ = Proc<decltype(&D3DXCreateTextureFromFileInMemoryEx)>(d3dx, "D3DXCreateTextureFromFileInMemoryEx");
    loadSurface_ = Proc<decltype(&D3DXLoadSurfaceFromSurface)>(d3dx, "D3DXLoadSurfaceFromSurface");
    d3d_ = create(D3D_SDK_VERSION);
    if (!d3d_) Fail("Direct3DCreate9 failed");
    window_ = CreateHiddenWindow("d3dx-load");
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = window_;
    Check(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
          "CreateDevice");
  }
  ~Loader() {
    device_->Release();
    d3d_->Release();
    DestroyWindow(window_);
  }

  void Load(const Job& job) {
    CreateDirectoryA(job.out.c_str(), nullptr);
    const std::vector<char> bytes = ReadFile(job.image);
    IDirect3DTexture9* texture = nullptr;
    Check(fromMemory_(device_, bytes.data(), UINT(bytes.size()), job.width, job.height, job.levels, 0, job.format,
                      D3DPOOL_MANAGED, job.filter, job.mipFilter, job.key, nullptr, nullptr, &texture),
          (job.image + ": D3DXCreateTextureFromFileInMemoryEx").c_str());
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    {
      std::ofstream info(job.out + "/texture.txt", std::ios::binary);
      info << "texture " << desc.Width << " x " << desc.Height << ", " << texture->GetLevelCount()
           << " levels, format " << unsigned(desc.Format) << "\n";
      if (!info) Fail("cannot write " + job.out + "/texture.txt");
    }
    for (DWORD level = 0; level < texture->GetLevelCount(); ++level) WriteLevel(texture, level, job.out);
    texture->Release();
  }

 private:
  // One level read back converted to A8R8G8B8, as an RGBA PNG.
  void WriteLevel(IDirect3DTexture9* texture, DWORD level, const std::string& out) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* argb = nullptr;
    Check(texture->GetSurfaceLevel(level, &surface), "GetSurfaceLevel");
    Check(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &argb,
                                               nullptr),
          "CreateOffscreenPlainSurface");
    Check(loadSurface_(argb, nullptr, nullptr, surface, nullptr, nullptr, D3DX_FILTER_NONE, 0),
          "D3DXLoadSurfaceFromSurface");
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

  decltype(&D3DXCreateTextureFromFileInMemoryEx) fromMemory_;
  decltype(&D3DXLoadSurfaceFromSurface) loadSurface_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  HWND window_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Job> jobs;
  if (argc == 3 && std::string(argv[1]) == "--jobs") {
    std::ifstream list(argv[2]);
    if (!list) Fail(std::string("cannot open ") + argv[2]);
    for (std::string line; std::getline(list, line);) {
      std::istringstream words(line);
      std::vector<std::string> args;
      for (std::string w; words >> w;) args.push_back(w);
      if (!args.empty()) jobs.push_back(ParseJob(args));
    }
  } else {
    jobs.push_back(ParseJob(std::vector<std::string>(argv + 1, argv + argc)));
  }
  Loader loader;
  for (const Job& job : jobs) loader.Load(job);
  return 0;
}
