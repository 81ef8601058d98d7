#include "shell/win_main.h"

#include <exception>
#include <memory>
#include <string>

#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "display/display_setup.h"
#include "display/loading_screen.h"
#include "music/music_player.h"
#include "platform/gfx/trace/recorder.h"
#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "render/shadow_mapper.h"
#include "resources/painter.h"
#include "resources/shader_library.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/scene_library.h"
#include "shell/capture_frame.h"
#include "shell/demo_clock.h"
#include "shell/release_demo.h"
#include "shell/frame_loop.h"
#include "shell/frame_time_log.h"
#include "platform/os/clock.h"
#include "timeline/effect.h"
#include "timeline/load_script.h"
#include "timeline/timeline.h"

namespace {

void Log(const char* line) {
  os::OutputDebugStringA(line);
}

void ShowStage(int stage) {
  gLoadingScreen->stage = stage;
  gLoadingScreen->Draw(0);
}

// Destroys whatever start-up created, in teardown order; objects never created are skipped.
void TearDown() {
  // This also frees the commands of a script whose loading stopped half-way.
  ReleaseDemo();
  DestroyLoadingScreen();
  if (gDevice) StateSetBase::ReleaseAll();
  SetTargetClearSwitch(nullptr);
  DestroyDisplaySetup();
  DestroyMusicPlayer();
}

}  // namespace

int WinMain(void*, void*, const char*, int) {
  std::string errorText;
  bool failed = false;
  try {
    // (The common-controls initialisation of the settings dialog has no counterpart here.)
    const std::string commandLine = os::GetCommandLine();
    const bool dumpToBmp = commandLine.find("--dump-to-bmp") != std::string::npos;
    const bool dumpMode = dumpToBmp || commandLine.find("--dump-to-avi") != std::string::npos;

    // Soak runs only: a forced device loss every N drawn frames.
    SetForcedDeviceLossInterval(PositiveFromEnvironment("CORVALITH_LOSE_DEVICE_EVERY"));

    // Ready by the time the device is open.
    StartDecodingLoadingPicture();
    CreateMusicPlayer();
    gMusicPlayer->clock = &TheDemoClock();
    TheDemoClock().SetPauseListener([](bool paused) {
      if (gMusicPlayer) gMusicPlayer->SetPaused(paused);
    });
    CreateDisplaySetup();
    StartPreparingLoadingPicture(gDisplaySetup->d3d, gDisplaySetup->adapter, gDisplaySetup->deviceType);
    {
      DisplaySetup::SoundDevices sound;
      gMusicPlayer->ListDevices(sound.names);
      sound.store = [](int device) { gMusicPlayer->SetDevice(device); };
      gDisplaySetup->SetSoundDevices(std::move(sound));
    }
    if (!gDisplaySetup->Setup()) {
      DestroyDisplaySetup();
      DestroyMusicPlayer();
      return 0;
    }

    // The loading screen draws with the painter's states; the painter outlives it.
    static PainterForLoading loadingPainter;
    CreateLoadingScreen(&loadingPainter);
    ShowStage(0);
    Log("Corvalith: Init stage 1/4 - Decompressing archive\r\n");
    CreateDataFiles(gLoadingScreen);
    // The textures' pixel work starts now, on its workers, while the render targets are
    // made (which read targets.bin first) and the next loading frames are drawn.
    TextureLibrary::PrepareAhead(*gDataFiles, {"targets.bin"});
    Log("Corvalith: Init stage 1/4 - Allocating render targets\r\n");
    Target::CreateInstance(*gDataFiles);
    ConnectTargetClearSwitch();
    CreateShadowMapper();

    Log("Corvalith: Init stage 2/4 - Loading textures\r\n");
    ShowStage(1);
    TextureLibrary::CreateInstance(*gDataFiles, gLoadingScreen);
    Log("Corvalith: Init stage 2/4 - Loading shaders\r\n");
    ShaderLibrary::CreateInstance(*gDataFiles);

    Log("Corvalith: Init stage 3/4 - Loading scenes\r\n");
    ShowStage(2);
    CreateSceneLibrary();
    gSceneLibrary->LoadSceneList();
    Log("Corvalith: Init stage 3/4 - Initializing Python interpreter\r\n");
    Log("Corvalith: Python interpreter not included in build\r\n");
    Log("Corvalith: Init stage 3/4 - Loading script\r\n");
    LoadScript(TheTimeline(), *gDataFiles);
    TheTimeline().Rewind();

    Log("Corvalith: Init stage 4/4 - Loading music\r\n");
    ShowStage(3);
    if (!dumpMode) gMusicPlayer->Load();
    DestroyLoadingScreen();
    gDataFiles->Clear();
    TheDemoClock().Start(dumpMode ? 30 : 0);
    if (!dumpMode) gMusicPlayer->Play();
    Log("Corvalith: Initialization completed successfully\r\n");

    if (dumpMode) TheDumpOptions() = ReadDumpOptions();
    const std::unique_ptr<FrameTimeLog> frameLog = FrameTimeLog::FromEnvironment();
    int32_t loggedFrame = TheFrameLoopState().lastFrameTime;
    for (int pass = 1; DrawFrame(); ++pass) {
      if (frameLog && TheFrameLoopState().lastFrameTime != loggedFrame) {
        loggedFrame = TheFrameLoopState().lastFrameTime;
        frameLog->Frame(loggedFrame, os::QueryPerformanceCounter(), os::QueryPerformanceFrequency());
      }
      // A device trace marks the picture the frame dump takes (whether or not it dumps).
      gfx::trace::MarkFrame(gDevice, uint32_t(pass));
      if (dumpToBmp) CaptureFrame();
      // The last pass asked for ends the show as any end does: the next pass sees the quit
      // message, logs where execution stopped and the usual shutdown follows.
      if (dumpMode && pass == TheDumpOptions().until) os::PostQuitMessage(0);
    }

    gMusicPlayer->Stop();
    ReleaseChannelTable();
  } catch (const char* text) {
    errorText = text ? text : "";
    failed = true;
  } catch (const std::string& text) {
    errorText = text;
    failed = true;
  } catch (const std::exception& error) {
    errorText = error.what();
    failed = true;
  } catch (...) {
    // Anything else would end the program without teardown.
    errorText = "Unknown error";
    failed = true;
  }
  TearDown();
  if (!errorText.empty())
    os::MessageBoxA(nullptr, errorText.c_str(), "Error!", os::MB_SYSTEMMODAL | os::MB_ICONERROR);
  // A show that stopped at an error is no success for the shell or script that started it.
  return failed ? 1 : 0;
}
