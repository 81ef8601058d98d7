/*
 * Keeps a display choice consistent while the viewer picks from lists that depend on each other. A
 * change runs downwards: the adapter yields the modes, the resolution narrows the bit depths, the
 * depth narrows the refresh rates, and the final format decides the antialiasing entries. Each
 * step parses the selected entry's text back into the shared choice, snaps the mode to one the
 * adapter offers, and then refills the next list. Entry texts are therefore data as well as
 * labels, and their wording must agree with the parsing. Initialise starts the chain from the
 * remembered settings, and Go writes them back.
 */
#include "display/settings_dialog.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/settings.h"

using namespace gfx;

// Formats that differ only in having an alpha channel get the same number, so mode comparisons
// treat them as equal. The 1-5-5-5 formats count as 15 to keep them apart from 5-6-5, and any
// other format gives 0.
int BitsPerPixel(Format format) {
  switch (format) {
    case D3DFMT_R8G8B8: return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 32;
    case D3DFMT_R5G6B5: return 16;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 15;
    default: return 0;
  }
}

namespace {

// The defaulted comparison goes member by member in declaration order, so width decides first,
// then height, rate and bits. Reordering the members would change the sorting and what BestMatch
// picks.
struct ModeKey {
  uint32_t width, height, rate;
  int bits;
  auto operator<=>(const ModeKey&) const = default;
};

ModeKey KeyOf(const DisplayMode& m) { return {m.Width, m.Height, m.RefreshRate, BitsPerPixel(m.Format_)}; }

bool OfferedFormat(Format f) {
  return f == D3DFMT_R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 ||
         f == D3DFMT_X1R5G5B5 || f == D3DFMT_A1R5G5B5;
}

std::string Printf(const char* format, int a, int b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Fills a list with one entry per distinct kept mode, smallest first by the list's own
// key, and selects the entry that is the same as the current choice (the first entry when
// none is).
template <typename Keep, typename Key, typename Text>
void Fill(SettingsDialog::List& list, const DisplayChoice& choice, Keep keep, Key key, Text text) {
  // Two modes count as one entry when this list's key is equal, even if they differ elsewhere:
  // 800x600 at 60 and 75 Hz make a single resolution entry.
  auto same = [&key](const DisplayMode& a, const DisplayMode& b) { return key(a) == key(b); };
  std::vector<DisplayMode> kept;
  for (const DisplayMode& m : choice.modes) {
    if (!keep(m)) continue;
    bool seen = false;
    for (const DisplayMode& k : kept) seen = seen || same(k, m);
    if (!seen) kept.push_back(m);
  }
  std::stable_sort(kept.begin(), kept.end(), [&key](const DisplayMode& a, const DisplayMode& b) { return key(a) < key(b); });
  list.entries.clear();
  list.selected = -1;
  for (size_t i = 0; i < kept.size(); ++i) {
    list.entries.push_back(text(kept[i]));
    if (list.selected < 0 && same(kept[i], choice.mode)) list.selected = int(i);
  }
  // Only an empty list is left with no selection.
  if (list.selected < 0 && !kept.empty()) list.selected = 0;
}

}  // namespace

bool ModeLess(const DisplayMode& a, const DisplayMode& b) { return KeyOf(a) < KeyOf(b); }
bool ModeSame(const DisplayMode& a, const DisplayMode& b) { return KeyOf(a) == KeyOf(b); }

// Returns the first equal mode, else the largest one below the wish, else the smallest of all.
// With 640x480, 800x600 and 1280x1024 offered, a wish for 1024x768 gives 800x600, and 320x240
// gives 640x480. The result is the list's own mode, so its format may differ from the wish in
// alpha. An empty list returns the wish unchanged.
DisplayMode BestMatch(const DisplayMode& wish, const std::vector<DisplayMode>& modes) {
  if (modes.empty()) return wish;
  const DisplayMode* below = nullptr;
  const DisplayMode* smallest = &modes.front();
  for (const DisplayMode& m : modes) {
    if (ModeSame(m, wish)) return m;
    if (ModeLess(m, wish) && (!below || ModeLess(*below, m))) below = &m;
    if (ModeLess(m, *smallest)) smallest = &m;
  }
  return below ? *below : *smallest;
}

SettingsDialog::SettingsDialog(Direct3D* d3d, DisplayChoice& choice, std::vector<std::string> soundDevices)
    : d3d_(d3d), choice_(choice) {
  // The system's default output comes first: on a fresh install the music follows the
  // desktop's choice rather than whichever device happens to be listed first.
  sound_.entries = {"Default"};
  sound_.entries.insert(sound_.entries.end(), soundDevices.begin(), soundDevices.end());
}

void SettingsDialog::Initialise() {
  adapters_.entries.clear();
  const uint32_t count = d3d_ ? d3d_->GetAdapterCount() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    AdapterIdentifier id;
    d3d_->GetAdapterIdentifier(i, D3DENUM_NO_WHQL_LEVEL, &id);
    // Guarantees a terminator before the array is read as a C string.
    id.Description[sizeof id.Description - 1] = 0;
    adapters_.entries.push_back(id.Description);
  }
  if (adapters_.entries.empty()) adapters_.entries.push_back("Default");

  const DisplayChoice initial;
  // Resets the choice first, so a value absent from the store falls back to its initial setting.
  // The windowed flag is not reset and keeps what the caller passed in.
  choice_.adapter = 0;
  choice_.deviceType = D3DDEVTYPE_HAL;
  choice_.mode = initial.mode;
  choice_.samples = initial.samples;
  int adapterEntry = 0;
  // "Last Sound Device" holds the device's own number (-1 the default), so values stored
  // before the default entry existed still name the same device.
  int32_t soundDevice = -1;
  if (auto key = os::SettingsKey::Open(kSettingsKey)) {
    int32_t last = 0;
    if (key->QueryBytes("Last Adapter", &last, 4)) adapterEntry = last;
    if (adapterEntry < 0 || adapterEntry >= int(adapters_.entries.size())) adapterEntry = 0;
    uint32_t mode[4];
    // Same order as Go writes: width, height, refresh rate, format. The mode may no longer exist;
    // AdapterChanged matches it against the current list.
    if (key->QueryBytes("Last Mode", mode, sizeof mode)) choice_.mode = DisplayMode{mode[0], mode[1], mode[2], mode[3]};
    uint32_t samples = 0;
    if (key->QueryBytes("Last Multisampling", &samples, 4)) choice_.samples = samples;
    int32_t sound = 0;
    if (key->QueryBytes("Last Sound Device", &sound, 4)) soundDevice = sound;
    uint32_t windowed = 0;
    if (key->QueryBytes("Last Windowed", &windowed, 4)) choice_.windowed = windowed != 0;
    // Any non-empty value whose first byte is nonzero asks for the software rasterizer.
    if (auto ref = key->Query("Reference Rasterizer"); ref && !ref->data.empty() && ref->data[0] != 0)
      choice_.deviceType = D3DDEVTYPE_REF;
  }
  // Comes after the stored values are read, because this call already uses the device type, mode
  // and sample count.
  SelectAdapter(adapterEntry);
  // Entry 0 is the default, so device n sits at entry n + 1. With three devices the list has four
  // entries and -1 to 2 are accepted: -1 selects entry 0 and 2 selects entry 3. A number outside
  // that range selects nothing, which SoundDevice reports as -1 too.
  sound_.selected = soundDevice >= -1 && soundDevice < int(sound_.entries.size()) - 1 ? soundDevice + 1 : -1;
}

void SettingsDialog::SelectAdapter(int entry) {
  adapters_.selected = entry;
  AdapterChanged();
}

void SettingsDialog::AdapterChanged() {
  // A single entry may be the "Default" placeholder, so it maps to adapter 0 whatever is selected.
  choice_.adapter = adapters_.entries.size() < 2 ? 0 : uint32_t(adapters_.selected);
  choice_.modes.clear();
  const uint32_t count = d3d_ ? d3d_->GetAdapterModeCount(choice_.adapter) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    DisplayMode m;
    if (Failed(d3d_->EnumAdapterModes(choice_.adapter, i, &m))) continue;
    if (Failed(d3d_->CheckDeviceType(choice_.adapter, choice_.deviceType, m.Format_, m.Format_, false))) {
      char line[128];
      std::snprintf(line, sizeof line, "Driver rejected mode %ux%u fmt=%u\r\n", m.Width, m.Height, m.Format_);
      os::OutputDebugStringA(line);
    } else if (m.Width >= 640 && m.Height >= 480 && OfferedFormat(m.Format_)) {
      choice_.modes.push_back(m);
    }
  }
  // Drivers list modes in any order (SDL's run largest first); the lists run small to large.
  std::stable_sort(choice_.modes.begin(), choice_.modes.end(), ModeLess);
  if (choice_.modes.empty())
    os::MessageBoxA(nullptr, "No valid modes found on this adapter.\r\nPlease try to upgrade your driver.", "Error!",
                    os::MB_OK);
  // With no modes the choice keeps its old mode, the lists below come out empty, and GoEnabled
  // stays false.
  choice_.mode = BestMatch(choice_.mode, choice_.modes);
  FillResolutions();
  ResolutionChanged();
}

void SettingsDialog::FillResolutions() {
  Fill(
      resolutions_, choice_, [](const DisplayMode&) { return true; },
      [](const DisplayMode& m) { return std::pair(m.Width, m.Height); },
      [](const DisplayMode& m) { return Printf("%ix%i", int(m.Width), int(m.Height)); });
}

void SettingsDialog::FillBitDepths() {
  const DisplayMode& c = choice_.mode;
  Fill(
      depths_, choice_, [&c](const DisplayMode& m) { return m.Width == c.Width && m.Height == c.Height; },
      [](const DisplayMode& m) { return BitsPerPixel(m.Format_); },
      [](const DisplayMode& m) { return Printf("%ibpp", BitsPerPixel(m.Format_)); });
}

void SettingsDialog::FillRefreshRates() {
  const DisplayMode& c = choice_.mode;
  Fill(
      rates_, choice_,
      [&c](const DisplayMode& m) {
        // Compares depth instead of format, so rates listed under an alpha and a non-alpha format
        // of equal depth appear together.
        return m.Width == c.Width && m.Height == c.Height && BitsPerPixel(m.Format_) == BitsPerPixel(c.Format_);
      },
      [](const DisplayMode& m) { return m.RefreshRate; },
      [](const DisplayMode& m) { return m.RefreshRate == 0 ? std::string("Default") : Printf("%iHz", int(m.RefreshRate)); });
}

void SettingsDialog::FillAntialiasing() {
  antialiasing_.entries = {"None"};
  // Counts the supported sample counts up to the wished one. As "None" is entry 0 and counts
  // ascend, this is also the index to select: with 2, 4 and 8 supported, a wish for 4 or 6 gives
  // 2, the "4 samples/pixel" entry.
  int upToWish = 0;
  for (uint32_t count = 2; count <= 16; ++count) {
    if (!d3d_ || Failed(d3d_->CheckDeviceMultiSampleType(choice_.adapter, choice_.deviceType, choice_.mode.Format_,
                                                          false, MultiSampleType(count))))
      continue;
    antialiasing_.entries.push_back(Printf("%i samples/pixel", int(count)));
    if (count <= choice_.samples) ++upToWish;
  }
  antialiasing_.selected = upToWish;
}

void SettingsDialog::SelectResolution(int entry) {
  resolutions_.selected = entry;
  ResolutionChanged();
}

void SettingsDialog::ResolutionChanged() {
  int width = 0, height = 0;
  // An empty list gives an empty text, which does not parse, so the mode keeps its size.
  if (std::sscanf(resolutions_.Text(), "%dx%d", &width, &height) == 2) {
    choice_.mode.Width = uint32_t(width);
    choice_.mode.Height = uint32_t(height);
  }
  choice_.mode = BestMatch(choice_.mode, choice_.modes);
  FillBitDepths();
  BitDepthChanged();
}

void SettingsDialog::SelectBitDepth(int entry) {
  depths_.selected = entry;
  BitDepthChanged();
}

void SettingsDialog::BitDepthChanged() {
  int bits = 0;
  // Reading stops at the "bpp" suffix; an empty text leaves bits at 0 and the format as it was.
  std::sscanf(depths_.Text(), "%d", &bits);
  switch (bits) {
    case 15: choice_.mode.Format_ = D3DFMT_X1R5G5B5; break;
    case 16: choice_.mode.Format_ = D3DFMT_R5G6B5; break;
    case 24: choice_.mode.Format_ = D3DFMT_R8G8B8; break;
    // The depth alone cannot tell the two 32-bit formats apart. BestMatch below replaces this one
    // with the format of the matching listed mode.
    case 32: choice_.mode.Format_ = D3DFMT_X8R8G8B8; break;
    default: break;
  }
  choice_.mode = BestMatch(choice_.mode, choice_.modes);
  FillRefreshRates();
  RefreshRateChanged();
  // Follows the rate step because support is queried for the format of the final mode.
  FillAntialiasing();
  AntialiasingChanged();
}

void SettingsDialog::SelectRefreshRate(int entry) {
  rates_.selected = entry;
  RefreshRateChanged();
}

void SettingsDialog::RefreshRateChanged() {
  const char* text = rates_.Text();
  int rate = 0;
  // Matches the "Default" text that FillRefreshRates gives to rate 0; other entries start with
  // their number.
  if (text[0] == 'D')
    choice_.mode.RefreshRate = 0;
  else if (std::sscanf(text, "%d", &rate) == 1)
    choice_.mode.RefreshRate = uint32_t(rate);
  choice_.mode = BestMatch(choice_.mode, choice_.modes);
}

void SettingsDialog::SelectAntialiasing(int entry) {
  antialiasing_.selected = entry;
  AntialiasingChanged();
}

void SettingsDialog::AntialiasingChanged() {
  const char* text = antialiasing_.Text();
  int samples = 0;
  // Matches "None", the one entry that does not begin with a number.
  if (text[0] == 'N')
    choice_.samples = 0;
  else if (std::sscanf(text, "%d", &samples) == 1)
    choice_.samples = uint32_t(samples);
}

bool SettingsDialog::Go() {
  // With no modes nothing is written, so the earlier remembered choices survive.
  if (!Accept()) return false;
  os::SettingsKey key = os::SettingsKey::Create(kSettingsKey);
  const uint32_t mode[4] = {choice_.mode.Width, choice_.mode.Height, choice_.mode.RefreshRate, choice_.mode.Format_};
  // A failing store loses the remembered choice, nothing more.
  key.SetDword("Last Adapter", uint32_t(adapters_.selected));
  key.Set("Last Mode", os::ValueType::Binary, mode, sizeof mode);
  key.Set("Last Multisampling", os::ValueType::Binary, &choice_.samples, 4);
  // The default's -1 is stored as 0xFFFFFFFF and becomes -1 again when Initialise reads the four
  // bytes into a signed integer.
  key.SetDword("Last Sound Device", uint32_t(SoundDevice()));
  key.SetDword("Last Windowed", choice_.windowed ? 1 : 0);
  return true;
}
