#pragma once
// The settings dialog's behaviour, apart from how it is drawn: the adapter, resolution, bit
// depth, refresh rate, antialiasing and sound-device lists, how each choice refills the
// lists after it, and the remembered choices in the settings store.
#include <functional>
#include <string>
#include <vector>

#include "display/display_choice.h"
#include "platform/gfx/device.h"

// Where the choices are remembered between runs.
inline constexpr const char* kSettingsKey = "Software\\Tamberlyn\\Stagewright";

class SettingsDialog {
 public:
  // One drop-down list: its entries and the selected entry (-1: none).
  struct List {
    std::vector<std::string> entries;
    int selected = -1;
    const char* Text() const { return selected >= 0 && selected < int(entries.size()) ? entries[selected].c_str() : ""; }
  };

  // choice is read back by the caller once the dialog ends with OK. soundDevices are the
  // sound output's devices in its own numbering; the list offers the system's default
  // output before them.
  SettingsDialog(gfx::Direct3D* d3d, DisplayChoice& choice, std::vector<std::string> soundDevices);

  // Fills the lists from the adapter, the remembered choices and the initial choice.
  void Initialise();

  // The viewer picked an entry (an index into the list's entries).
  void SelectAdapter(int entry);
  void SelectResolution(int entry);
  void SelectBitDepth(int entry);
  void SelectRefreshRate(int entry);
  void SelectAntialiasing(int entry);
  void SelectSoundDevice(int entry) { sound_.selected = entry; }
  void SetWindowed(bool windowed) { choice_.windowed = windowed; }

  // "&GO!": remembers the choices and ends the dialog with OK; ignored (false) while the
  // adapter offers no mode.
  bool Go();
  // Ends the dialog with OK as the choices stand, remembering nothing: for runs where no
  // one picked them (no screen to show the dialog on, or the settings taken as they are).
  bool Accept() const { return GoEnabled(); }

  bool GoEnabled() const { return !choice_.modes.empty(); }
  // The chosen sound device in the output's numbering, as "&GO!" stores it: -1 for the
  // system's default (the first entry) and when no entry is selected.
  int SoundDevice() const { return sound_.selected > 0 ? sound_.selected - 1 : -1; }

  const List& Adapters() const { return adapters_; }
  const List& Resolutions() const { return resolutions_; }
  const List& BitDepths() const { return depths_; }
  const List& RefreshRates() const { return rates_; }
  const List& Antialiasing() const { return antialiasing_; }
  const List& SoundDevices() const { return sound_; }
  const DisplayChoice& Choice() const { return choice_; }

 private:
  void AdapterChanged();
  void FillResolutions();
  void FillBitDepths();
  void FillRefreshRates();
  void FillAntialiasing();
  void ResolutionChanged();
  void BitDepthChanged();
  void RefreshRateChanged();
  void AntialiasingChanged();

  gfx::Direct3D* d3d_;
  DisplayChoice& choice_;
  List adapters_, resolutions_, depths_, rates_, antialiasing_, sound_;
};

// Shows the dialog in a window of its own and runs it until "&GO!" or "&Exit"; true for
// "&GO!". Drawn with Dear ImGui over SDL and OpenGL.
bool RunSettingsWindow(SettingsDialog& dialog);
