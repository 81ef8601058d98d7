// stagewright geometry write and info, run as the built program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "geometry/geometry_data.h"
#include "support/rar_fixtures.h"

namespace {

using testsupport::TempDir;

// exit is -1 when the program was ended by a signal. Otherwise it is 0 for success, 1 for bad
// input and 2 for a wrong command line, as the tests below expect.
struct Outcome {
  int exit;
  std::string out, err;
};

// Puts "geometry" before args and hands them to the shell unchanged, so callers put their own
// quotes around paths. Output files are reused from call to call, and their text is read before
// returning.
Outcome Geometry(const TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' geometry " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  auto text = [](const std::filesystem::path& p) {
    const auto bytes = testsupport::ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  testsupport::WriteBytes(path, testsupport::Bytes(text));
}

// The lines of a kind belong to the vertices by position: the second weight line, 0.5 0.5 0, is
// that of vertex 1. Each vertex has three weights that add up to 1, and the face has four corners,
// so the file's face size must be 4.
const char* const kQuadDescription =
    "# one textured quad, smoothed once when loaded\n"
    "name panel\n"
    "level 1\n"
    "vertex 0 0 0\nvertex 2 0 0\nvertex 2 2 0\nvertex 0 2 0\n"
    "normal 0 0 -1\nnormal 0 0 -1\nnormal 0 0 -1\nnormal 0 0 -1\n"
    "uv 0 1\nuv 1 1\nuv 1 0\nuv 0 0\n"
    "weight 1 0 0\nweight 0.5 0.5 0\nweight 0 1 0\nweight 0 0 1\n"
    "face 0 1 2 3\n";

}  // namespace

// Writes the quad plainly and quantised, reads both back with the player's own reader and then
// with info. The flag begins with a space because it is joined straight onto the command.
TEST(StagewrightGeometry, WritesAFileThePlayerDecodes) {
  TempDir dir;
  WriteText(dir / "panel.txt", kQuadDescription);
  for (const char* flag : {"", " --quantise"}) {
    SCOPED_TRACE(flag);
    const Outcome written = Geometry(dir, "write '" + (dir / "panel.txt").string() + "' -o '" + (dir / "panel.geo").string() + "'" + flag);
    ASSERT_EQ(written.exit, 0) << written.err;

    const std::vector<uint8_t> file = testsupport::ReadBytes(dir / "panel.geo");
    GeometryData g;
    size_t position = 0;
    ReadGeometry(g, file, position, false);
    EXPECT_EQ(g.name, "panel");
    EXPECT_EQ(g.faceSize, 4);
    EXPECT_EQ(g.weightCount, 3);
    EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 3}));
    // Compared with a tolerance because the same checks serve the quantised form, which does not
    // keep the exact floats.
    EXPECT_NEAR(g.positions[2][0], 2.0f, 1e-4f);
    EXPECT_NEAR(g.normals[1][2], -1.0f, 1e-4f);
    EXPECT_NEAR(g.texCoords[3][1], 0.0f, 1e-4f);
    // The wider tolerance allows for a weight held in one byte: 0.5 would be 127 or 128 of 255,
    // which is off by about 0.002.
    EXPECT_NEAR(g.weights[1][1], 0.5f, 1.0f / 255);

    const Outcome info = Geometry(dir, "info '" + (dir / "panel.geo").string() + "'");
    EXPECT_EQ(info.exit, 0) << info.err;
    // The vertex chunk's size shows which form was written. Four vertices of three coordinates
    // take 4 * 3 * 4 = 48 bytes as floats and 4 * 3 * 2 = 24 bytes as 16-bit values.
    EXPECT_NE(info.out.find(std::string("chunks: HEAD 22 ") + (*flag ? "VTXS 24" : "VTXF 48")), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("name: \"panel\"\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("vertices: 4\nfaces: 1\nface size: 4\nweights per vertex: 3\nsubdivision level: 1\n"),
              std::string::npos)
        << info.out;
    // Loaded as the player would: one level of subdivision, then triangles.
    EXPECT_NE(info.out.find("loads as: 16 vertices, 8 triangles"), std::string::npos) << info.out;
  }
}

// Mistakes tied to one statement are reported with its line number. Counts that can be judged only
// after the whole text is read, such as 1 normal for 2 vertices, come without one.
TEST(StagewrightGeometry, ReportsBadDescriptionsAndBadFiles) {
  TempDir dir;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"vertex 0 0 0\nvertex 1 0\n", "line 2: vertex takes 3 numbers"},
      {"vertex 0 0 0\nvertex 1 0 x\n", "line 2: vertex: \"x\" is not a number"},
      {"vertex 0 0 0\nface 0 0 0\nface 0 0 0 0\n", "line 3: all faces need 3 corners"},
      {"vertex 0 0 0\nnormal 0 0 1\nvertex 1 0 0\n", "1 normal lines for 2 vertices"},
      {"vertex 0 0 0\nface 0 1 2\n", "face index 1 names no vertex"},
      {"vertex 0 0 0\nlevel 11\n", "line 2: level must be 0 to 10"},
      {"vertex 0 0 0\nsmooth 1\n", "line 2: unknown statement \"smooth\""},
      {"# nothing\n", "no vertex lines"},
  };
  for (const auto& c : cases) {
    // The same file is written again for each case, so a failure is told apart by the text or
    // error printed with it.
    WriteText(dir / "bad.txt", c.text);
    const Outcome run = Geometry(dir, "write '" + (dir / "bad.txt").string() + "' -o '" + (dir / "bad.geo").string() + "'");
    EXPECT_EQ(run.exit, 1) << c.text;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }

  WriteText(dir / "panel.txt", kQuadDescription);
  ASSERT_EQ(Geometry(dir, "write '" + (dir / "panel.txt").string() + "' -o '" + (dir / "panel.geo").string() + "'").exit, 0);
  std::vector<uint8_t> file = testsupport::ReadBytes(dir / "panel.geo");
  // Three bytes less leave the end of the last chunk missing, which the reader has to notice
  // instead of reading past the buffer.
  file.resize(file.size() - 3);
  testsupport::WriteBytes(dir / "short.geo", file);
  const Outcome info = Geometry(dir, "info '" + (dir / "short.geo").string() + "'");
  EXPECT_EQ(info.exit, 1);
  EXPECT_NE(info.err.find("short.geo: Data buffer corrupted"), std::string::npos) << info.err;

  // write without -o and geometry without a subcommand are wrong usage, hence exit 2 and not 1.
  EXPECT_EQ(Geometry(dir, "write only-input.txt").exit, 2);
  EXPECT_EQ(Geometry(dir, "").exit, 2);
}
