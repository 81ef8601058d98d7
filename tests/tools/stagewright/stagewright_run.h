#pragma once
// Runs the built stagewright as a user would, its output captured.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/rar_fixtures.h"

struct Outcome {
  int exit;
  std::string out, err;
};

// stagewright ARGS (quoted by the caller where needed), stdout and stderr kept in dir.
inline Outcome RunStagewright(const testsupport::TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command =
      std::string("'") + STAGEWRIGHT_PATH + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  auto text = [](const std::filesystem::path& p) {
    const auto bytes = testsupport::ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}
