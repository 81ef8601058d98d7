// stagewright geometry write|info: authors geometry files from a readable mesh description
// and shows what a geometry file holds and what the player makes of it.
#include <cstdio>
#include <exception>
#include <map>
#include <sstream>
#include <stdexcept>

#include "command.h"
#include "geometry/chunk_reader.h"
#include "geometry/geometry_data.h"
#include "geometry/geometry_writer.h"
#include "support_io.h"

namespace stagewright {
namespace {

int RunGeometry(const std::vector<std::string>& args);

const Command kGeometry = {
    "geometry", "write DESCRIPTION -o OUT [--quantise] | info FILE",
    "writes a geometry file from a mesh description, or prints a geometry file's header and counts",
    &RunGeometry};
const CommandRegistration registration(kGeometry);

// The description, one statement a line ('#' starts a comment; indices count from 0):
//   name TEXT | level N | facesize 3|4 | quantise
//   vertex X Y Z | normal X Y Z | uv U V | colour R G B (0..1) | weight W0 [W1 [W2]]
//   face I0 I1 I2 [I3]
// Per-vertex lines other than vertex are optional; when given, one per vertex, in order.
struct Description {
  GeometryData mesh;
  GeometryWriteOptions options;
};

std::vector<float> Numbers(std::istringstream& in, size_t least, size_t most, const std::string& what) {
  std::vector<float> values;
  std::string word;
  while (in >> word) {
    size_t used = 0;
    float value = 0;
    try {
      value = std::stof(word, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != word.size()) throw std::runtime_error(what + ": \"" + word + "\" is not a number");
    values.push_back(value);
  }
  if (values.size() < least || values.size() > most)
    throw std::runtime_error(what + " takes " + std::to_string(least) +
                             (least == most ? "" : " to " + std::to_string(most)) + " numbers");
  return values;
}

Description Parse(const std::string& text) {
  Description d;
  GeometryData& g = d.mesh;
  int faceSize = 0;
  size_t weightValues = 0;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    try {
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream in(line);
      std::string keyword;
      if (!(in >> keyword)) continue;
      if (keyword == "name") {
        std::getline(in >> std::ws, g.name);
        while (!g.name.empty() && std::isspace(static_cast<unsigned char>(g.name.back()))) g.name.pop_back();
      } else if (keyword == "level") {
        const float level = Numbers(in, 1, 1, keyword)[0];
        if (level < 0 || level > 10 || level != int(level)) throw std::runtime_error("level must be 0 to 10");
        d.options.subdivisionLevel = int(level);
      } else if (keyword == "facesize") {
        const float size = Numbers(in, 1, 1, keyword)[0];
        if (size != 3 && size != 4) throw std::runtime_error("facesize must be 3 or 4");
        if (faceSize && faceSize != int(size)) throw std::runtime_error("facesize differs from the faces");
        faceSize = int(size);
      } else if (keyword == "quantise") {
        d.options.quantise = true;
      } else if (keyword == "vertex") {
        const auto v = Numbers(in, 3, 3, keyword);
        g.positions.push_back({v[0], v[1], v[2]});
      } else if (keyword == "normal") {
        const auto v = Numbers(in, 3, 3, keyword);
        g.normals.push_back({v[0], v[1], v[2]});
      } else if (keyword == "uv") {
        const auto v = Numbers(in, 2, 2, keyword);
        g.texCoords.push_back({v[0], v[1]});
      } else if (keyword == "colour" || keyword == "color") {
        const auto v = Numbers(in, 3, 3, keyword);
        g.colours.push_back({v[0], v[1], v[2], 1.0f});
      } else if (keyword == "weight") {
        const auto v = Numbers(in, 1, 3, keyword);
        if (weightValues && v.size() != weightValues)
          throw std::runtime_error("every weight line needs the same number of weights");
        weightValues = v.size();
        g.weights.push_back({v[0], v.size() > 1 ? v[1] : 0.0f, v.size() > 2 ? v[2] : 0.0f});
      } else if (keyword == "face") {
        const auto v = Numbers(in, 3, 4, keyword);
        if (faceSize && size_t(faceSize) != v.size())
          throw std::runtime_error("all faces need " + std::to_string(faceSize) + " corners");
        faceSize = int(v.size());
        for (float index : v) {
          if (index < 0 || index > 65534 || index != uint32_t(index))
            throw std::runtime_error("face indices are whole numbers from 0 to 65534");
          g.indices.push_back(uint32_t(index));
        }
      } else {
        throw std::runtime_error("unknown statement \"" + keyword + "\"");
      }
    } catch (const std::exception& e) {
      throw std::runtime_error("line " + std::to_string(number) + ": " + e.what());
    }
  }
  g.faceSize = faceSize ? faceSize : 3;
  g.weightCount = int(weightValues);
  auto check = [&](size_t count, const char* what) {
    if (count != 0 && count != g.positions.size())
      throw std::runtime_error(std::to_string(count) + " " + what + " lines for " +
                               std::to_string(g.positions.size()) + " vertices");
  };
  if (g.positions.empty()) throw std::runtime_error("no vertex lines");
  check(g.normals.size(), "normal");
  check(g.texCoords.size(), "uv");
  check(g.colours.size(), "colour");
  check(g.weights.size(), "weight");
  for (uint32_t index : g.indices)
    if (index >= g.positions.size())
      throw std::runtime_error("face index " + std::to_string(index) + " names no vertex");
  return d;
}

int Write(const std::vector<std::string>& args) {
  std::string input, output;
  bool quantise = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      output = args[++i];
    else if (args[i] == "--quantise")
      quantise = true;
    else if (input.empty() && args[i][0] != '-')
      input = args[i];
    else
      return Usage(kGeometry);
  }
  if (input.empty() || output.empty()) return Usage(kGeometry);
  try {
    const std::vector<uint8_t> text = ReadFile(input);
    Description d = Parse(std::string(text.begin(), text.end()));
    d.options.quantise = d.options.quantise || quantise;
    const std::vector<uint8_t> file = WriteGeometry(d.mesh, d.options);
    WriteFile(output, file);
    std::printf("%s: %zu vertices, %zu faces of %d, level %d, %zu bytes\n", output.c_str(), d.mesh.positions.size(),
                d.mesh.indices.size() / size_t(d.mesh.faceSize), d.mesh.faceSize, d.options.subdivisionLevel,
                file.size());
  } catch (...) {
    return Fail(input + ": " + ErrorText(std::current_exception()));
  }
  return 0;
}

std::string IdText(uint32_t id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char(id >> shift);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

int Info(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage(kGeometry);
  const std::string& path = args[1];
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadFile(path);
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  try {
    using namespace geometry;
    size_t position = 0;
    const ChunkHeader form = ReadChunkHeader(bytes, position);
    size_t cursor = form.start;
    const uint32_t type = ReadU32(bytes, cursor);
    std::printf("%s %s, %zu bytes of data\nchunks:", IdText(form.id).c_str(), IdText(type).c_str(),
                form.end - form.start);
    std::map<uint32_t, ChunkHeader> chunks;
    while (cursor < form.end) {
      const ChunkHeader chunk = ReadChunkHeader(bytes, cursor);
      std::printf(" %s %zu", IdText(chunk.id).c_str(), chunk.end - chunk.start);
      chunks[chunk.id] = chunk;
    }
    std::printf("\n");
    if (const auto head = chunks.find(ChunkId("HEAD")); head != chunks.end()) {
      cursor = head->second.start;
      const std::string name = ReadShortString(bytes, cursor);
      const float positionRange = ReadF32(bytes, cursor);
      const float texCoordRange = ReadF32(bytes, cursor);
      const unsigned vertexCount = ReadU16(bytes, cursor);
      const unsigned faceCount = ReadU16(bytes, cursor);
      const unsigned faceSize = ReadU8(bytes, cursor);
      const unsigned weightCount = ReadU8(bytes, cursor);
      const unsigned level = ReadU8(bytes, cursor);
      std::printf("name: \"%s\"\nposition range: %g\ntexture-coordinate range: %g\n", name.c_str(),
                  double(positionRange), double(texCoordRange));
      std::printf("vertices: %u\nfaces: %u\nface size: %u\nweights per vertex: %u\nsubdivision level: %u\n",
                  vertexCount, faceCount, faceSize, weightCount, level);
    }
  } catch (...) {
    std::printf("header: %s\n", ErrorText(std::current_exception()).c_str());
  }

  // What the player's loader makes of it: decoded, subdivided and triangulated.
  try {
    GeometryData g;
    size_t position = 0;
    ReadGeometry(g, bytes, position, true);
    TriangulateGeometry(g);
    if (g.positions.size() > geometry::kMaxIndexedVertices)
      throw std::runtime_error("Too many vertices for 16-bit indices (" + std::to_string(g.positions.size()) + ")");
    // A triangle list without indices is drawn as consecutive triangles.
    const size_t triangles = (g.indices.empty() ? g.positions.size() : g.indices.size()) / 3;
    std::printf("loads as: %zu vertices, %zu triangles; normals %s, colours %s, texture coordinates %s, %d weights\n",
                g.positions.size(), triangles, g.normals.empty() ? "no" : "yes", g.colours.empty() ? "no" : "yes",
                g.texCoords.empty() ? "no" : "yes", g.weightCount);
  } catch (...) {
    std::fflush(stdout);
    return Fail(path + ": " + ErrorText(std::current_exception()));
  }
  return 0;
}

int RunGeometry(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "write") return Write(args);
  if (!args.empty() && args[0] == "info") return Info(args);
  return Usage(kGeometry);
}

}  // namespace
}  // namespace stagewright
