// The settings dialog's lists, the matching of a wished-for mode and the remembered choices,
// run against a fake adapter.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "display/settings_dialog.h"
#include "fake_direct3d.h"
#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/settings.h"
#include "platform/os/window.h"

using namespace gfx;
using displaytest::FakeDirect3D;

namespace {

constexpr Format X8 = D3DFMT_X8R8G8B8, R565 = D3DFMT_R5G6B5;

std::vector<std::string> gBoxes;
// Caption and text are joined with a bar, so one comparison checks both.
void RecordBox(const char* text, const char* caption, uint32_t) { gBoxes.push_back(std::string(caption) + "|" + text); }

// Each test starts with no settings file and no recorded boxes. What a test puts into d3d or the
// store counts only if it is there before Open, which reads both while initialising.
class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(os::SettingsFilePath());
    gBoxes.clear();
    os::SetMessageBoxHook(RecordBox);
  }
  void TearDown() override { os::SetMessageBoxHook(nullptr); }

  // Runs the dialog's initialisation over the fake adapter.
  SettingsDialog& Open(std::vector<std::string> sound = {"Speakers", "Headphones"}) {
    // Replaces the dialog of an earlier call, so references from that call must no longer be used.
    // The choice object is not reset, and a second Open acts as a new run over the current store.
    dialog_.emplace(&d3d, choice, std::move(sound));
    dialog_->Initialise();
    return *dialog_;
  }

  static void Remember(const DisplayMode& mode) {
    // Width, height, rate and format as four 32-bit words, the same layout that Go writes.
    const uint32_t raw[4] = {mode.Width, mode.Height, mode.RefreshRate, mode.Format_};
    os::SettingsKey::Create(kSettingsKey).Set("Last Mode", os::ValueType::Binary, raw, sizeof raw);
  }

  FakeDirect3D d3d;
  DisplayChoice choice;
  // Declared last so that it is destroyed first, before the adapter and the choice it was built
  // on.
  std::optional<SettingsDialog> dialog_;
};

std::string Describe(const DisplayMode& m) {
  // The format is reduced to its bits per pixel, so X8R8G8B8 and A8R8G8B8 read the same; tests
  // that care compare Format_ as well.
  return std::to_string(m.Width) + "x" + std::to_string(m.Height) + "@" + std::to_string(m.RefreshRate) + "/" +
         std::to_string(BitsPerPixel(m.Format_));
}

TEST(BestMatchTest, KeepsTheWishAsCloselyAsTheListAllows) {
  struct Case {
    const char* what;
    DisplayMode wish;
    std::vector<DisplayMode> modes;
    DisplayMode expected;
  };
  // Modes compare by width, then height, rate and bits, and the greatest one not above the wish
  // wins. For 1280x1024@75, 1600x1200 is above and 1280x960 below, as the widths tie and 960 is
  // less than 1024; it also beats 1024x768. When all are above, the smallest is taken.
  const std::vector<Case> cases = {
      {"exact mode wins over greater and smaller ones",
       {800, 600, 60, X8},
       {{640, 480, 60, X8}, {800, 600, 60, X8}, {800, 600, 75, X8}},
       {800, 600, 60, X8}},
      {"rate upper bound: highest rate up to it",
       {1024, 768, 200, X8},
       {{1024, 768, 60, X8}, {1024, 768, 75, X8}, {1024, 768, 85, X8}, {1024, 768, 85, R565}},
       {1024, 768, 85, X8}},
      {"rate ranks above depth",
       {1024, 768, 200, X8},
       {{1024, 768, 85, R565}, {1024, 768, 75, X8}},
       {1024, 768, 85, R565}},
      {"mode no longer offered: next lower in (width, height, rate, depth) order",
       {1280, 1024, 75, X8},
       {{1024, 768, 60, X8}, {1280, 960, 60, X8}, {1600, 1200, 60, X8}},
       {1280, 960, 60, X8}},
      {"every mode greater: the smallest, whatever the list's order",
       {640, 480, 60, X8},
       {{1280, 1024, 60, X8}, {800, 600, 75, X8}, {800, 600, 60, R565}, {1024, 768, 60, X8}},
       {800, 600, 60, R565}},
      {"the driver's order does not hide a lower mode",
       {1024, 768, 60, X8},
       {{1600, 1200, 60, X8}, {800, 600, 60, X8}, {640, 480, 60, X8}},
       {800, 600, 60, X8}},
      {"same bits in another format counts as equal; its format is copied",
       {1024, 768, 60, X8},
       {{1024, 768, 60, D3DFMT_A8R8G8B8}},
       {1024, 768, 60, D3DFMT_A8R8G8B8}},
      {"empty list keeps the wish", {1024, 768, 200, X8}, {}, {1024, 768, 200, X8}},
  };
  for (const Case& c : cases) {
    const DisplayMode got = BestMatch(c.wish, c.modes);
    EXPECT_EQ(Describe(got), Describe(c.expected)) << c.what;
    // Needed beside the text comparison, which cannot tell two 32-bit formats apart.
    EXPECT_EQ(got.Format_, c.expected.Format_) << c.what;
  }
}

TEST_F(SettingsDialogTest, InitialWishTakesHighestRateAndDepthOnOffer) {
  for (Format f : {R565, X8})
    for (uint32_t rate : {60u, 75u, 85u}) d3d.modes.push_back({1024, 768, rate, f});
  d3d.modes.push_back({800, 600, 60, X8});
  SettingsDialog& dialog = Open();
  // With nothing stored the dialog settles on 1024x768 although 800x600 is offered too, and takes
  // the best rate and depth there.
  EXPECT_EQ(Describe(choice.mode), "1024x768@85/32");
  EXPECT_EQ(choice.mode.Format_, X8);
  // Six modes share 1024x768 but give one entry, and 800x600 comes first although it was added
  // last.
  EXPECT_EQ(dialog.Resolutions().entries, (std::vector<std::string>{"800x600", "1024x768"}));
  EXPECT_EQ(dialog.Resolutions().selected, 1);
  EXPECT_EQ(dialog.BitDepths().entries, (std::vector<std::string>{"16bpp", "32bpp"}));
  EXPECT_EQ(dialog.BitDepths().selected, 1);
  EXPECT_EQ(dialog.RefreshRates().entries, (std::vector<std::string>{"60Hz", "75Hz", "85Hz"}));
  EXPECT_EQ(dialog.RefreshRates().selected, 2);
  EXPECT_TRUE(dialog.GoEnabled());

  // Picking a resolution refills depth and rates below it; picking a depth sets its format.
  dialog.SelectResolution(0);
  EXPECT_EQ(Describe(choice.mode), "800x600@60/32");
  EXPECT_EQ(dialog.BitDepths().entries, (std::vector<std::string>{"32bpp"}));
  EXPECT_EQ(dialog.RefreshRates().entries, (std::vector<std::string>{"60Hz"}));
  dialog.SelectResolution(1);
  // Going back to 1024x768 brought both depths back, so entry 0 is 16bpp here; at 800x600 it was
  // 32bpp.
  dialog.SelectBitDepth(0);
  EXPECT_EQ(choice.mode.Format_, R565);
  dialog.SelectRefreshRate(1);
  EXPECT_EQ(Describe(choice.mode), "1024x768@75/16");
}

TEST_F(SettingsDialogTest, ListsRunSmallToLargeWhateverTheDriversOrder) {
  // Listed largest first, as SDL lists a display's modes; the wish is below every one.
  d3d.modes = {{1920, 1080, 75, X8}, {1920, 1080, 60, X8}, {1920, 1080, 60, R565},
               {1280, 720, 60, X8},  {1024, 768, 85, R565}, {1024, 768, 60, R565}};
  Remember({640, 480, 60, X8});
  SettingsDialog& dialog = Open();
  // Every mode is above the wish, so the smallest is chosen. The two 1024x768 modes differ only in
  // rate, and 60 comes before 85.
  EXPECT_EQ(Describe(choice.mode), "1024x768@60/16");
  EXPECT_EQ(dialog.Resolutions().entries, (std::vector<std::string>{"1024x768", "1280x720", "1920x1080"}));
  EXPECT_EQ(dialog.Resolutions().selected, 0);
  EXPECT_EQ(dialog.RefreshRates().entries, (std::vector<std::string>{"60Hz", "85Hz"}));
  dialog.SelectResolution(2);
  EXPECT_EQ(dialog.BitDepths().entries, (std::vector<std::string>{"16bpp", "32bpp"}));
  // The rates depend on the depth as well: 1920x1080 has only 60Hz at 16 bits, and 75Hz appears
  // once 32 bits is picked.
  dialog.SelectBitDepth(1);
  EXPECT_EQ(dialog.RefreshRates().entries, (std::vector<std::string>{"60Hz", "75Hz"}));
  EXPECT_EQ(Describe(choice.mode), "1920x1080@60/32");
}

TEST_F(SettingsDialogTest, RefreshRateRanksAboveDepth) {
  d3d.modes = {{1024, 768, 85, R565}, {1024, 768, 75, X8}};
  SettingsDialog& dialog = Open();
  EXPECT_EQ(Describe(choice.mode), "1024x768@85/16");
  EXPECT_EQ(dialog.BitDepths().selected, 0);
  // The 75Hz mode exists only at 32 bits, so it is not listed while 16 bits is selected.
  EXPECT_EQ(dialog.RefreshRates().entries, (std::vector<std::string>{"85Hz"}));
}

TEST_F(SettingsDialogTest, DefaultRateReadsDefault) {
  // A rate of 0 stands for the adapter's default; it sorts before 60 and is shown as a word
  // instead of "0Hz".
  d3d.modes = {{1024, 768, 0, X8}, {1024, 768, 60, X8}};
  SettingsDialog& dialog = Open();
  EXPECT_EQ(dialog.RefreshRates().entries, (std::vector<std::string>{"Default", "60Hz"}));
  dialog.SelectRefreshRate(0);
  EXPECT_EQ(choice.mode.RefreshRate, 0u);
}

TEST_F(SettingsDialogTest, SavedModeNoLongerOfferedFallsToNextLower) {
  d3d.modes = {{1024, 768, 60, X8}, {1280, 960, 60, X8}, {1600, 1200, 60, X8}};
  // Neither this size nor this rate is on offer. The match goes by size first, so 1280x960 is
  // taken even though its rate is lower too.
  Remember({1280, 1024, 75, X8});
  SettingsDialog& dialog = Open();
  EXPECT_EQ(Describe(choice.mode), "1280x960@60/32");
  EXPECT_EQ(dialog.Resolutions().Text(), std::string("1280x960"));
}

TEST_F(SettingsDialogTest, SavedAdapterOutOfRangeUsesFirstEntry) {
  d3d.adapters = {"First card", "Second card"};
  d3d.modes = {{1024, 768, 60, X8}};
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Adapter", 5);
  SettingsDialog& dialog = Open();
  EXPECT_EQ(dialog.Adapters().entries, (std::vector<std::string>{"First card", "Second card"}));
  EXPECT_EQ(dialog.Adapters().selected, 0);
  // The choice is corrected along with the list, so the stored 5 does not reach device creation.
  EXPECT_EQ(choice.adapter, 0u);

  os::SettingsKey::Create(kSettingsKey).SetDword("Last Adapter", 1);
  EXPECT_EQ(Open().Adapters().selected, 1);
  EXPECT_EQ(choice.adapter, 1u);
}

TEST_F(SettingsDialogTest, NoAdapterShowsDefaultEntry) {
  d3d.adapters.clear();
  SettingsDialog& dialog = Open();
  EXPECT_EQ(dialog.Adapters().entries, (std::vector<std::string>{"Default"}));
  // The "Default" entry only fills the list; with no adapter there are no modes, and so nothing to
  // start with.
  EXPECT_FALSE(dialog.GoEnabled());
}

TEST_F(SettingsDialogTest, AntialiasingTakesHighestAcceptedCountUpToTheWish) {
  d3d.modes = {{1024, 768, 60, X8}};
  struct Case {
    std::set<uint32_t> accepted;
    uint32_t saved;
    std::vector<std::string> entries;
    int selected;
    uint32_t samples;
  };
  // The selected number is a place in the list, the samples are the count itself: with 4 and 16
  // accepted, 16 is entry 2. A wish of 3 falls to 2, and a wish of 1 falls to "None" since nothing
  // accepted is that low.
  const std::vector<Case> cases = {
      {{2, 4}, 3, {"None", "2 samples/pixel", "4 samples/pixel"}, 1, 2},
      {{}, 3, {"None"}, 0, 0},
      {{2, 4}, 1, {"None", "2 samples/pixel", "4 samples/pixel"}, 0, 0},
      {{4, 16}, 16, {"None", "4 samples/pixel", "16 samples/pixel"}, 2, 16},
  };
  for (const Case& c : cases) {
    d3d.sampleCounts = c.accepted;
    os::SettingsKey::Create(kSettingsKey).Set("Last Multisampling", os::ValueType::Binary, &c.saved, 4);
    SettingsDialog& dialog = Open();
    EXPECT_EQ(dialog.Antialiasing().entries, c.entries) << c.saved;
    EXPECT_EQ(dialog.Antialiasing().selected, c.selected) << c.saved;
    EXPECT_EQ(choice.samples, c.samples) << c.saved;
  }
  // The last case is still in force, so this dialog opens at 16 samples, and picking "None" has to
  // bring the count back to 0.
  SettingsDialog& dialog = Open();
  dialog.SelectAntialiasing(0);
  EXPECT_EQ(choice.samples, 0u);
}

TEST_F(SettingsDialogTest, AdapterWithoutUsableModesDisablesGo) {
  // None of the four is usable, each for its own cause. Only the 800x600 mode, whose format the
  // adapter rejects, leaves a log line; 23 is the number of R5G6B5. The others are dropped
  // silently.
  d3d.modes = {{320, 240, 60, X8}, {1024, 768, 60, D3DFMT_P8}, {800, 600, 60, R565}, {640, 400, 70, X8}};
  d3d.rejectedFormats = {R565};
  os::LogCapture log;
  SettingsDialog& dialog = Open();
  EXPECT_EQ(log.Text(), "Driver rejected mode 800x600 fmt=23\r\n");
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0], "Error!|No valid modes found on this adapter.\r\nPlease try to upgrade your driver.");
  EXPECT_FALSE(dialog.GoEnabled());
  // Go refuses by itself and does not rely on the disabled button, so nothing is stored even when
  // it is called directly.
  EXPECT_FALSE(dialog.Go());
  EXPECT_FALSE(std::filesystem::exists(os::SettingsFilePath()));
}

TEST_F(SettingsDialogTest, StoreIsWrittenOnlyByGo) {
  d3d.modes = {{640, 480, 60, X8}, {1024, 768, 75, X8}};
  d3d.sampleCounts = {2};
  SettingsDialog& dialog = Open();
  dialog.SelectResolution(0);
  // Entry 0 is the system default, so entry 2 is "Headphones", which is device 1 in the list
  // passed to Open.
  dialog.SelectSoundDevice(2);
  dialog.SetWindowed(true);
  // Choosing alone (and cancelling) leaves the store untouched.
  EXPECT_FALSE(std::filesystem::exists(os::SettingsFilePath()));

  ASSERT_TRUE(dialog.Go());
  EXPECT_EQ(dialog.SoundDevice(), 1);
  auto key = os::SettingsKey::Open(kSettingsKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Query("Last Adapter")->type, os::ValueType::Dword);
  EXPECT_EQ(key->Query("Last Mode")->type, os::ValueType::Binary);
  EXPECT_EQ(key->Query("Last Multisampling")->type, os::ValueType::Binary);
  // The starting values differ from the expected ones, so a query that left them untouched would
  // show up below.
  uint32_t mode[4] = {}, samples = 9, sound = 9, windowed = 0;
  ASSERT_TRUE(key->QueryBytes("Last Mode", mode, sizeof mode));
  EXPECT_EQ(mode[0], 640u);
  EXPECT_EQ(mode[1], 480u);
  EXPECT_EQ(mode[2], 60u);
  EXPECT_EQ(mode[3], X8);
  ASSERT_TRUE(key->QueryBytes("Last Multisampling", &samples, 4));
  // Antialiasing was not picked in this test: 2 is what the dialog chose by itself from the
  // accepted counts.
  EXPECT_EQ(samples, 2u);
  ASSERT_TRUE(key->QueryBytes("Last Sound Device", &sound, 4));
  EXPECT_EQ(sound, 1u);
  ASSERT_TRUE(key->QueryBytes("Last Windowed", &windowed, 4));
  EXPECT_EQ(windowed, 1u);

  // The next run starts from what was stored.
  DisplayChoice next;
  // A separate choice object is used, so the values checked below can only have come from the
  // store.
  SettingsDialog again(&d3d, next, {"Speakers", "Headphones"});
  again.Initialise();
  EXPECT_EQ(Describe(next.mode), "640x480@60/32");
  EXPECT_EQ(next.samples, 2u);
  EXPECT_TRUE(next.windowed);
  EXPECT_EQ(again.SoundDevices().Text(), std::string("Headphones"));
}

TEST_F(SettingsDialogTest, SystemDefaultSoundComesFirstAndStoredDevicesKeepTheirMeaning) {
  d3d.modes = {{1024, 768, 60, X8}};
  // A fresh install picks the system's default output, not the first device listed.
  SettingsDialog& fresh = Open({"HDMI", "Analogue"});
  EXPECT_EQ(fresh.SoundDevices().entries, (std::vector<std::string>{"Default", "HDMI", "Analogue"}));
  EXPECT_EQ(fresh.SoundDevices().selected, 0);
  ASSERT_TRUE(fresh.Go());
  // The device number is the entry's place less one: "Default" gives -1, "HDMI" 0 and "Analogue"
  // 1.
  EXPECT_EQ(fresh.SoundDevice(), -1);
  int32_t sound = 0;
  ASSERT_TRUE(os::SettingsKey::Open(kSettingsKey)->QueryBytes("Last Sound Device", &sound, 4));
  EXPECT_EQ(sound, -1);
  // This call replaces the dialog that fresh refers to, so fresh must not be used after it.
  EXPECT_EQ(Open({"HDMI", "Analogue"}).SoundDevices().selected, 0) << "the default is remembered as such";

  // A device number stored by an earlier run still names that device.
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Sound Device", 1);
  SettingsDialog& dialog = Open({"HDMI", "Analogue"});
  EXPECT_EQ(dialog.SoundDevices().Text(), std::string("Analogue"));
  EXPECT_EQ(dialog.SoundDevice(), 1);
  dialog.SelectSoundDevice(1);
  ASSERT_TRUE(dialog.Go());
  ASSERT_TRUE(os::SettingsKey::Open(kSettingsKey)->QueryBytes("Last Sound Device", &sound, 4));
  EXPECT_EQ(sound, 0) << "HDMI is device 0";
}

TEST_F(SettingsDialogTest, SoundDeviceBeyondTheListIsStoredAsMinusOne) {
  d3d.modes = {{1024, 768, 60, X8}};
  os::SettingsKey::Create(kSettingsKey).SetDword("Last Sound Device", 7);
  SettingsDialog& dialog = Open({"Speakers"});
  // No entry is selected at all, unlike a stored -1, which selects "Default".
  EXPECT_EQ(dialog.SoundDevices().selected, -1);
  ASSERT_TRUE(dialog.Go());
  // Taking one off the missing selection would give -2; the result is held at -1, the same number
  // as the system default.
  EXPECT_EQ(dialog.SoundDevice(), -1);
  uint32_t sound = 0;
  ASSERT_TRUE(os::SettingsKey::Open(kSettingsKey)->QueryBytes("Last Sound Device", &sound, 4));
  EXPECT_EQ(sound, 0xFFFFFFFFu);
}

TEST_F(SettingsDialogTest, ReferenceRasterizerComesFromTheStoreOnly) {
  d3d.modes = {{1024, 768, 60, X8}};
  Open();
  EXPECT_EQ(choice.deviceType, D3DDEVTYPE_HAL);
  const uint8_t on = 1;
  os::SettingsKey::Create(kSettingsKey).Set("Reference Rasterizer", os::ValueType::Binary, &on, 1);
  SettingsDialog& dialog = Open();
  EXPECT_EQ(choice.deviceType, D3DDEVTYPE_REF);
  ASSERT_TRUE(dialog.Go());
  // "&GO!" never writes it.
  const auto value = os::SettingsKey::Open(kSettingsKey)->Query("Reference Rasterizer");
  ASSERT_TRUE(value);
  // Still the single byte written above; a rewrite as a 32-bit value would change the length.
  EXPECT_EQ(value->data, std::vector<uint8_t>{1});
}

}  // namespace

namespace {

// The dialog's own window runs headless too; keys pushed into SDL's queue stand in for the viewer.
void PushKey(SDL_Keycode key, uint16_t mod = KMOD_NONE) {
  // Zeroed first, so the fields not set here hold no stray values when SDL copies the event.
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mod;
  SDL_PushEvent(&event);
}

TEST_F(SettingsDialogTest, DialogWindowAcceleratorsEndIt) {
  // SDL's event queue has to be running before keys can be pushed into it.
  ASSERT_TRUE(os::InitVideo());
  d3d.modes = {{1024, 768, 60, X8}};
  struct Case {
    SDL_Keycode key;
    uint16_t mod;
    bool go;
  };
  const Case cases[] = {{SDLK_ESCAPE, KMOD_NONE, false}, {SDLK_e, KMOD_LALT, false}, {SDLK_RETURN, KMOD_NONE, true},
                        {SDLK_g, KMOD_LALT, true}};
  for (const Case& c : cases) {
    // The cases that end in "&GO!" leave a file behind, which would spoil the check of the next
    // case.
    std::filesystem::remove(os::SettingsFilePath());
    SettingsDialog& dialog = Open();
    // Flushed before the key is pushed: an event left from the window before could end this one in
    // its place.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    PushKey(c.key, c.mod);
    EXPECT_EQ(RunSettingsWindow(dialog), c.go) << c.key;
    // Only "&GO!" writes the store.
    EXPECT_EQ(std::filesystem::exists(os::SettingsFilePath()), c.go) << c.key;
  }
  // Without a usable mode Enter does nothing; closing the window is "&Exit".
  d3d.modes.clear();
  SettingsDialog& dialog = Open();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  PushKey(SDLK_RETURN);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Queued behind Enter, it ends a loop that would otherwise go on waiting. Had Enter been
  // accepted, the window would have returned true before reaching it.
  SDL_PushEvent(&quit);
  std::filesystem::remove(os::SettingsFilePath());
  EXPECT_FALSE(RunSettingsWindow(dialog));
  EXPECT_FALSE(std::filesystem::exists(os::SettingsFilePath()));
}

}  // namespace
