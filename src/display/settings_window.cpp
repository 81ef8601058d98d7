// The settings dialog on screen: a small window of its own, drawn with Dear ImGui over SDL
// and OpenGL, laid out in the classic dialog's units (163 x 214) so that every control
// keeps its place: banner, adapter, display mode (resolution, bit depth, refresh rate,
// antialiasing), sound device, then "&GO!", the "Windowed" check box and "&Exit".
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stb_image.h>

#include <string>

#include "display/pictures.h"
#include "display/settings_dialog.h"
#include "platform/gfx/gl/context_sharing.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/os/window.h"

namespace {

// Pixels per dialog unit, for the dialog font below.
constexpr float kUnitX = 1.75f, kUnitY = 1.75f;
constexpr float kFontPixels = 13.0f;

// A plain sans-serif face, as dialogs use, where the common distributions keep one
// (Debian and Ubuntu, Fedora, Arch, openSUSE); ImGui's own font when none is installed.
void LoadDialogFont() {
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                           "/usr/share/fonts/liberation-sans/LiberationSans-Regular.ttf",
                           "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                           "/usr/share/fonts/google-noto/NotoSans-Regular.ttf"}) {
    if (SDL_RWops* file = SDL_RWFromFile(path, "rb")) {
      SDL_RWclose(file);
      if (ImGui::GetIO().Fonts->AddFontFromFileTTF(path, kFontPixels)) return;
    }
  }
}
constexpr int kWidthUnits = 163, kHeightUnits = 214;

ImVec2 At(float x, float y) { return ImVec2(x * kUnitX, y * kUnitY); }

// A group box: a thin frame with its caption over the top edge.
void GroupBox(const char* caption, float x, float y, float w, float h) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 a = At(x, y + 4), b = At(x + w, y + h);
  const ImU32 line = ImGui::GetColorU32(ImGuiCol_Border);
  draw->AddRect(ImVec2(origin.x + a.x, origin.y + a.y), ImVec2(origin.x + b.x, origin.y + b.y), line);
  if (caption && *caption) {
    const ImVec2 size = ImGui::CalcTextSize(caption);
    const ImVec2 text(origin.x + a.x + 6 * kUnitX, origin.y + a.y - size.y / 2);
    draw->AddRectFilled(ImVec2(text.x - 2, text.y), ImVec2(text.x + size.x + 2, text.y + size.y),
                        ImGui::GetColorU32(ImGuiCol_WindowBg));
    draw->AddText(text, ImGui::GetColorU32(ImGuiCol_Text), caption);
  }
}

void Label(const char* text, float x, float y) {
  ImGui::SetCursorPos(At(x, y));
  ImGui::TextUnformatted(text);
}

// A drop-down list; calls select with the entry the viewer picked.
template <typename Select>
void DropDown(const char* id, const SettingsDialog::List& list, float x, float y, float w, Select select) {
  ImGui::SetCursorPos(At(x, y - 1.5f));
  ImGui::SetNextItemWidth(w * kUnitX);
  if (ImGui::BeginCombo(id, list.Text())) {
    for (int i = 0; i < int(list.entries.size()); ++i) {
      const bool selected = i == list.selected;
      if (ImGui::Selectable(list.entries[i].c_str(), selected) && !selected) select(i);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

// The banner as a texture of the dialog's own context; 0 when it cannot be decoded.
GLuint BannerTexture() {
  const auto png = DialogBanner();
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
  if (!pixels) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Smooth stretching into the picture's rectangle.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  stbi_image_free(pixels);
  return texture;
}

enum class Outcome { Open, Go, Exit };

// One frame of the dialog; returns what the viewer decided.
Outcome DrawDialog(SettingsDialog& dialog, GLuint banner) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("Settings", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  Outcome outcome = Outcome::Open;

  GroupBox(nullptr, 7, 0, 149, 49);
  if (banner) {
    ImGui::SetCursorPos(At(15, 9));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(banner)), At(132, 35));
  }

  GroupBox("Display adapter", 7, 52, 149, 28);
  DropDown("##adapter", dialog.Adapters(), 15, 62, 133, [&](int i) { dialog.SelectAdapter(i); });

  GroupBox("Display mode", 7, 83, 149, 72);
  Label("Resolution", 15, 96);
  DropDown("##resolution", dialog.Resolutions(), 67, 94, 81, [&](int i) { dialog.SelectResolution(i); });
  Label("Bit Depth", 15, 110);
  DropDown("##depth", dialog.BitDepths(), 67, 108, 81, [&](int i) { dialog.SelectBitDepth(i); });
  Label("Refresh Rate", 15, 124);
  DropDown("##rate", dialog.RefreshRates(), 67, 122, 81, [&](int i) { dialog.SelectRefreshRate(i); });
  Label("FS Antialiasing", 15, 138);
  DropDown("##samples", dialog.Antialiasing(), 67, 136, 81, [&](int i) { dialog.SelectAntialiasing(i); });

  GroupBox("Sound device", 7, 158, 149, 28);
  DropDown("##sound", dialog.SoundDevices(), 15, 168, 133, [&](int i) { dialog.SelectSoundDevice(i); });

  ImGui::BeginDisabled(!dialog.GoEnabled());
  ImGui::SetCursorPos(At(7, 193));
  if (ImGui::Button("GO!", At(50, 14))) outcome = Outcome::Go;
  ImGui::EndDisabled();

  ImGui::SetCursorPos(At(60, 195));
  bool windowed = dialog.Choice().windowed;
  if (ImGui::Checkbox("Windowed", &windowed)) dialog.SetWindowed(windowed);

  ImGui::SetCursorPos(At(106, 193));
  if (ImGui::Button("Exit", At(50, 14))) outcome = Outcome::Exit;

  ImGui::End();
  return outcome;
}

// Keyboard accelerators of the classic dialog: Enter or Alt+G is "&GO!" (the default
// button), Escape or Alt+E is "&Exit".
Outcome Accelerator(const SDL_Event& event, const SettingsDialog& dialog) {
  if (event.type != SDL_KEYDOWN || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) return Outcome::Open;
  const SDL_Keycode key = event.key.keysym.sym;
  const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
  if (key == SDLK_ESCAPE || (alt && key == SDLK_e)) return Outcome::Exit;
  if ((key == SDLK_RETURN || key == SDLK_KP_ENTER || (alt && key == SDLK_g)) && dialog.GoEnabled())
    return Outcome::Go;
  return Outcome::Open;
}

}  // namespace

bool RunSettingsWindow(SettingsDialog& dialog) {
  // Without a screen no one can choose: take the choice as it stands, remembering nothing.
  if (!os::InitVideo()) return dialog.Accept();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const int width = int(kWidthUnits * kUnitX + 0.5f), height = int(kHeightUnits * kUnitY + 0.5f);
  SDL_Window* window = SDL_CreateWindow("Settings", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  // The context the graphics probe keeps for the device draws the dialog when the window
  // takes it: making a context costs as much as opening the device.
  SDL_GLContext borrowed = gfx::gl::LendProbeContext(window);
  SDL_GLContext context = borrowed ? borrowed : window ? SDL_GL_CreateContext(window) : nullptr;
  const auto dropContext = [&] {
    if (borrowed) return gfx::gl::ReturnProbeContext();
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
  };
  if (!context) {
    // No way to show the dialog: take the choice as it stands, remembering nothing.
    if (window) SDL_DestroyWindow(window);
    return dialog.Accept();
  }
  SDL_GL_MakeCurrent(window, context);
  if (!gfx::gl::LoadGlApi()) {
    dropContext();
    SDL_DestroyWindow(window);
    return dialog.Accept();
  }
  SDL_GL_SetSwapInterval(1);
  SDL_RaiseWindow(window);

  IMGUI_CHECKVERSION();
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  LoadDialogFont();
  ImGui::StyleColorsLight();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 0;
  style.FrameBorderSize = 1;
  style.FramePadding = ImVec2(4, 2);
  ImGui_ImplSDL2_InitForOpenGL(window, context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  const GLuint banner = BannerTexture();

  Outcome outcome = Outcome::Open;
  while (outcome == Outcome::Open) {
    SDL_Event event;
    // Wait for input, but wake now and then so the dialog redraws after exposure.
    if (SDL_WaitEventTimeout(&event, 100)) {
      do {
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
             event.window.windowID == SDL_GetWindowID(window)))
          outcome = Outcome::Exit;
        else if (outcome == Outcome::Open)
          outcome = Accelerator(event, dialog);
      } while (outcome == Outcome::Open && SDL_PollEvent(&event));
    }
    if (outcome != Outcome::Open) break;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    outcome = DrawDialog(dialog, banner);
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
  }

  if (banner) glDeleteTextures(1, &banner);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(imgui);
  dropContext();
  SDL_DestroyWindow(window);
  // Key releases and the like of the dialog are not the demo window's business.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  return outcome == Outcome::Go && dialog.Go();
}
