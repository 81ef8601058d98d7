/*
 * Checks the platform's OS layer: the settings store, command line, system line, debug-output
 * capture and performance counter. The settings tests write INI-style text below a temporary
 * configuration directory, then read it back through fresh key objects, so parser and writer are
 * tested against each other and against hand-made damage. The remaining tests drive process-wide
 * functions directly, so a test that installs a replacement, such as the counter source, must take
 * it out again before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "platform/os/settings.h"
#include "platform/os/system.h"

namespace {

// The last two path parts also name the directory and the .ini file, while the whole path is the
// section header inside that file.
constexpr const char* kKey = "Software\\Tamberlyn\\Stagewright";

class SettingsTest : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart, and the removal clears what an aborted run with the
  // same id left behind. The final 1 makes setenv overwrite an existing value, which keeps the
  // user's real settings out of the test.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cv-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // An ofstream does not create directories, so the parent comes first. The temporary stream
  // truncates the old file and closes at the end of the statement, so a following Open sees the
  // complete text.
  void WriteFile(const std::string& text) {
    std::filesystem::create_directories(os::SettingsFilePath().parent_path());
    std::ofstream(os::SettingsFilePath(), std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, ValuesAreReadBackWithTheirTypes) {
  EXPECT_EQ(os::SettingsFilePath(), dir_ / "Tamberlyn" / "Stagewright.ini");
  EXPECT_FALSE(os::SettingsKey::Open(kKey).has_value()) << "no file yet";

  os::SettingsKey key = os::SettingsKey::Create(kKey);
  const uint8_t mode[16] = {0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0, 0x3C, 0, 0, 0, 0x16, 0, 0, 0};
  ASSERT_TRUE(key.SetDword("Last Adapter", 2));
  ASSERT_TRUE(key.Set("Last Mode", os::ValueType::Binary, mode, sizeof mode));
  ASSERT_TRUE(key.SetDword("Last Adapter", 1)) << "rewriting a value replaces it";

  std::optional<os::SettingsKey> read = os::SettingsKey::Open("software\\tamberlyn\\STAGEWRIGHT");
  ASSERT_TRUE(read.has_value()) << "key paths are case-insensitive";
  std::optional<os::SettingValue> adapter = read->Query("Last Adapter");
  ASSERT_TRUE(adapter.has_value());
  EXPECT_EQ(adapter->type, os::ValueType::Dword);
  // A DWORD is held least significant byte first, so 1 reads as 1, 0, 0, 0; a leading 2 would mean
  // the first write had survived.
  EXPECT_EQ(adapter->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  uint8_t back[16] = {};
  ASSERT_TRUE(read->QueryBytes("Last Mode", back, sizeof back));
  EXPECT_EQ(0, std::memcmp(back, mode, sizeof mode));
  EXPECT_EQ(read->Query("Last Mode")->type, os::ValueType::Binary);
  EXPECT_FALSE(read->Query("Last Sound Device").has_value());
}

TEST_F(SettingsTest, BadFilesAndWrongSizesReadAsMissing) {
  uint32_t value = 0xDEADBEEF;
  WriteFile("[Software\\Tamberlyn\\Stagewright]\nLast Adapter=dword:00000001\nLast Mode=hex:01,02\n"
            "Bad Dword=dword:12\nBad Hex=hex:0g\nNo Type=17\n");
  std::optional<os::SettingsKey> key = os::SettingsKey::Open(kKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(key->QueryBytes("Last Mode", &value, 4)) << "two bytes are not a DWORD";
  EXPECT_EQ(value, 0xDEADBEEFu) << "a refused read leaves the caller's value";
  EXPECT_TRUE(key->QueryBytes("Last Adapter", &value, 4));
  EXPECT_EQ(value, 1u);
  // One malformed value each: too few digits, a non-hex digit, and no type prefix. The key itself
  // still opens.
  for (const char* name : {"Bad Dword", "Bad Hex", "No Type"}) EXPECT_FALSE(key->Query(name).has_value()) << name;

  // None of these texts holds a complete section header, so there is no key to open.
  for (const char* garbage : {"\x01\x02\xff binary\n", "Last Adapter=dword:00000001\n", "[unterminated\nx=dword:0\n"}) {
    WriteFile(garbage);
    EXPECT_FALSE(os::SettingsKey::Open(kKey).has_value()) << garbage;
  }
  // Writing over a damaged file gives a clean one.
  ASSERT_TRUE(os::SettingsKey::Create(kKey).SetDword("Last Adapter", 5));
  // The file being replaced here is the last garbage text of the loop above.
  ASSERT_TRUE(os::SettingsKey::Open(kKey)->QueryBytes("Last Adapter", &value, 4));
  EXPECT_EQ(value, 5u);
}

TEST_F(SettingsTest, DamagedLineCostsOnlyItself) {
  // Hand-edited: a line without '=', a stray header, and the hand-set switch the dialog never writes.
  WriteFile("; set by hand\n[Software\\Tamberlyn\\Stagewright]\nLast Adapter=dword:00000001\n"
            "oops this is no value\nReference Rasterizer=hex:01\n[Other\nStray=dword:00000007\n"
            "[Software\\Tamberlyn\\Else]\nKept=dword:00000002\n");
  std::optional<os::SettingsKey> key = os::SettingsKey::Open(kKey);
  ASSERT_TRUE(key.has_value());
  uint32_t value = 0;
  EXPECT_TRUE(key->QueryBytes("Last Adapter", &value, 4));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(key->Query("Reference Rasterizer").has_value());
  EXPECT_FALSE(key->Query("Stray").has_value()) << "a value under a damaged header belongs to no key";
  // A well-formed header after the damaged one starts a readable key again.
  ASSERT_TRUE(os::SettingsKey::Open("Software\\Tamberlyn\\Else").has_value());

  // Saving keeps every other value, and the damaged lines as they stood.
  ASSERT_TRUE(os::SettingsKey::Create(kKey).SetDword("Last Sound Device", 3));
  // Opened anew so the checks below look at the saved state.
  key = os::SettingsKey::Open(kKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->Query("Reference Rasterizer")->data, std::vector<uint8_t>{1});
  EXPECT_TRUE(key->QueryBytes("Last Adapter", &value, 4));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(key->QueryBytes("Last Sound Device", &value, 4));
  EXPECT_EQ(value, 3u);
  EXPECT_TRUE(os::SettingsKey::Open("Software\\Tamberlyn\\Else")->QueryBytes("Kept", &value, 4));
  EXPECT_EQ(value, 2u);
  std::ifstream in(os::SettingsFilePath());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The stray header and its value are searched as one string, so they must also stay adjacent and
  // in order.
  for (const char* line : {"; set by hand\n", "oops this is no value\n", "[Other\nStray=dword:00000007\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST(CommandLineTest, ExecutablePathThenArgumentsQuotedWhereNeeded) {
  char arg0[] = "corvalith", arg1[] = "--dump-to-avi", arg2[] = "a b";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  os::InitCommandLine(3, argv);
  std::string exe = os::ExecutablePath();
  ASSERT_TRUE(std::filesystem::path(exe).is_absolute());
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(), exe);
  // The resolved executable path takes the place of argv[0], and only the argument containing a
  // space gains quotes.
  EXPECT_EQ(os::GetCommandLine(), exe + " --dump-to-avi \"a b\"");
}

TEST(SystemTest, OperatingSystemLineNamesTheKernel) {
  std::string line = os::OperatingSystemLine();
  // Position 0 limits rfind to a match at the very start, making this a prefix test.
  EXPECT_EQ(line.rfind("Operating System: Linux ", 0), 0u) << line;
}

TEST(LogTest, CapturesNestAndKeepExactText) {
  os::LogCapture outer;
  os::OutputDebugStringA("Corvalith: one\r\n");
  {
    // While it lives, the inner capture takes the text instead of the outer one, whose final
    // content therefore lacks the second message.
    os::LogCapture inner;
    os::OutputDebugString("Corvalith: two\r\n");
    EXPECT_EQ(inner.Text(), "Corvalith: two\r\n");
  }
  // With the inner capture gone this reaches the outer one, and a null string must add nothing.
  os::OutputDebugStringA(nullptr);
  EXPECT_EQ(outer.Text(), "Corvalith: one\r\n");
}

TEST(ClockTest, CounterSourceOverridesTheRealCounter) {
  uint64_t now = 5000;
  // The lambda holds a reference to the local, so assigning to it moves the counter; the source
  // must be removed before the local goes out of scope.
  os::SetPerformanceCounterSource([&] { return now; }, 1000);
  EXPECT_EQ(os::QueryPerformanceCounter(), 5000u);
  now = 7500;
  EXPECT_EQ(os::QueryPerformanceCounter(), 7500u);
  EXPECT_EQ(os::QueryPerformanceFrequency(), 1000u);
  // A null source brings back the real counter, recognised by a frequency above the substituted
  // 1000.
  os::SetPerformanceCounterSource(nullptr);
  EXPECT_GT(os::QueryPerformanceFrequency(), 1000u);
}

}  // namespace
