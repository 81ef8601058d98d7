#pragma once
// The remembered display settings the sample demo's headless runs use: 640 x 480 windowed,
// no multisampling, so that a run is quick and its frames have the references' size.
#include <filesystem>
#include <fstream>

inline std::filesystem::path WriteRememberedSettings(const std::filesystem::path& folder) {
  const auto config = folder / "config";
  std::filesystem::create_directories(config / "Tamberlyn");
  std::ofstream(config / "Tamberlyn" / "Stagewright.ini") << "[Software\\Tamberlyn\\Stagewright]\n"
                                                             "Last Adapter=dword:00000000\n"
                                                             "Last Mode=hex:80,02,00,00,e0,01,00,00,3c,00,00,00,16,00,00,00\n"
                                                             "Last Multisampling=hex:00,00,00,00\n"
                                                             "Last Windowed=dword:00000001\n";
  return config;
}
