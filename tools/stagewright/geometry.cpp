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
#include "geometry_source.h"
#include "support_io.h"

namespace stagewright {
namespace {

// Splits on the first argument into two paths that share nothing but the usage text. Writing runs
// a description through the parser, the encoder and then to disk, so a fault in the text stops it
// before the output is touched. Inspecting reads the file once and goes over the bytes twice: a
// raw walk along the chunks, then a full decode with the player's loader. A fault in the raw walk
// is only printed, while one in the decode sets the exit code, so a damaged file still shows as
// much as could be read.
int RunGeometry(const std::vector<std::string>& args);

const Command kGeometry = {
    "geometry", "write DESCRIPTION -o OUT [--quantise] | info FILE",
    "writes a geometry file from a mesh description, or prints a geometry file's header and counts",
    &RunGeometry};
const CommandRegistration registration(kGeometry);

// Starts at 1 because args[0] is the word "write". An -o without a value, a second bare word or an
// unknown switch falls through to the usage text; a repeated -o takes the last value.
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
    MeshDescription d = ParseMeshDescription(std::string(text.begin(), text.end()));
    // The switch can only add quantising to what the description asks for, not turn it off.
    d.options.quantise = d.options.quantise || quantise;
    const std::vector<uint8_t> file = WriteGeometry(d.mesh, d.options);
    WriteFile(output, file);
    // The division is sound because the parser leaves faceSize at 3 or 4, even when the
    // description has no faces.
    std::printf("%s: %zu vertices, %zu faces of %d, level %d, %zu bytes\n", output.c_str(), d.mesh.positions.size(),
                d.mesh.indices.size() / size_t(d.mesh.faceSize), d.mesh.faceSize, d.options.subdivisionLevel,
                file.size());
  } catch (...) {
    return Fail(input + ": " + ErrorText(std::current_exception()));
  }
  return 0;
}

// Takes the highest byte first, so 0x464F524D gives "FORM". Bytes outside printable ASCII become
// '?', which keeps a damaged id from upsetting the terminal.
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
    // Reading the type also moves the cursor on to the first chunk inside the form, where the loop
    // below starts.
    const uint32_t type = ReadU32(bytes, cursor);
    std::printf("%s %s, %zu bytes of data\nchunks:", IdText(form.id).c_str(), IdText(type).c_str(),
                form.end - form.start);
    // Keyed by id, so of two chunks with one id the later is the one looked up.
    std::map<uint32_t, ChunkHeader> chunks;
    while (cursor < form.end) {
      const ChunkHeader chunk = ReadChunkHeader(bytes, cursor);
      std::printf(" %s %zu", IdText(chunk.id).c_str(), chunk.end - chunk.start);
      chunks[chunk.id] = chunk;
    }
    std::printf("\n");
    if (const auto head = chunks.find(ChunkId("HEAD")); head != chunks.end()) {
      cursor = head->second.start;
      // Each read moves the cursor by the size of its field, so these lines must stay in the order
      // in which the header stores them.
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
    // The last argument asks for subdivision, so the counts below are the ones after it, not those
    // in the header.
    ReadGeometry(g, bytes, position, true);
    TriangulateGeometry(g);
    // Tested this late because subdividing and triangulating can both raise the vertex count above
    // what the file stores.
    if (g.positions.size() > geometry::kMaxIndexedVertices)
      throw std::runtime_error("Too many vertices for 16-bit indices (" + std::to_string(g.positions.size()) + ")");
    // A triangle list without indices is drawn as consecutive triangles.
    const size_t triangles = (g.indices.empty() ? g.positions.size() : g.indices.size()) / 3;
    std::printf("loads as: %zu vertices, %zu triangles; normals %s, colours %s, texture coordinates %s, %d weights\n",
                g.positions.size(), triangles, g.normals.empty() ? "no" : "yes", g.colours.empty() ? "no" : "yes",
                g.texCoords.empty() ? "no" : "yes", g.weightCount);
  } catch (...) {
    // Standard output is buffered and the error goes elsewhere; flushing first keeps the header
    // lines ahead of the message when both reach one terminal.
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
