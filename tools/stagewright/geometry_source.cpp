/*
 * Converts between mesh description text and geometry files in both directions. Parsing reads the
 * text line by line into a mesh and its write options, checks what can only be known at the end,
 * and hands both to the geometry writer. The way back decodes a file, walks its chunks a second
 * time for the settings the decoder drops, and prints statements the parser accepts. Parser faults
 * carry a "line N: " prefix, which the source builder splits off again to report the place
 * separately.
 */
#include "geometry_source.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "geometry/chunk_reader.h"
#include "record_json.h"

// The description, one statement a line ('#' starts a comment; indices count from 0):
//   name TEXT | level N | facesize 3|4 | quantise | positionrange R | uvrange R
//   vertex X Y Z | normal X Y Z | uv U V | colour R G B (0..1) | weight W0 [W1 [W2]]
//   face I0 I1 I2 [I3]
// Per-vertex lines other than vertex are optional; when given, one per vertex, in order.
// The ranges are the scales of quantised values (worked out from the values when left out).

namespace stagewright {
namespace {


// Consumes the rest of the line, so a surplus word is an error and not ignored. The whole word
// must be a number: "1.5x" converts but uses 3 of its 4 characters and is refused. An exception
// from stof, for no number or one out of range, sets used to 0, which no word's length matches.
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
  // The message names a single count or a range, as in "uv takes 2 numbers" and "face takes 3 to 4
  // numbers".
  if (values.size() < least || values.size() > most)
    throw std::runtime_error(what + " takes " + std::to_string(least) +
                             (least == most ? "" : " to " + std::to_string(most)) + " numbers");
  return values;
}

}  // namespace

// Statements may come in any order, so only faults visible within a line are raised in the loop.
// Whether the per-vertex lists match the vertices and the face indices name existing ones is
// checked after the last line.
MeshDescription ParseMeshDescription(const std::string& text) {
  MeshDescription d;
  GeometryData& g = d.mesh;
  int faceSize = 0;
  size_t weightValues = 0;
  std::istringstream lines(text);
  std::string line;
  // The count rises in the loop header, so blank and comment lines, which take the continue, still
  // count and the reported number matches an editor's.
  for (int number = 1; std::getline(lines, line); ++number) {
    try {
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream in(line);
      std::string keyword;
      if (!(in >> keyword)) continue;
      if (keyword == "name") {
        // Takes the rest of the line, so a name may hold spaces. Trailing white space is cut,
        // including the carriage return of a file with Windows line ends.
        std::getline(in >> std::ws, g.name);
        while (!g.name.empty() && std::isspace(static_cast<unsigned char>(g.name.back()))) g.name.pop_back();
      } else if (keyword == "level") {
        const float level = Numbers(in, 1, 1, keyword)[0];
        if (level < 0 || level > 10 || level != int(level)) throw std::runtime_error("level must be 0 to 10");
        d.options.subdivisionLevel = int(level);
      } else if (keyword == "facesize") {
        const float size = Numbers(in, 1, 1, keyword)[0];
        if (size != 3 && size != 4) throw std::runtime_error("facesize must be 3 or 4");
        // 0 means not settled yet. Whichever comes first, a facesize line or a face, settles the
        // size, and later ones must agree.
        if (faceSize && faceSize != int(size)) throw std::runtime_error("facesize differs from the faces");
        faceSize = int(size);
      } else if (keyword == "positionrange" || keyword == "uvrange") {
        const float range = Numbers(in, 1, 1, keyword)[0];
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(range > 0.0f) || !std::isfinite(range)) throw std::runtime_error(keyword + " must be a number above 0");
        (keyword == "uvrange" ? d.options.texCoordRange : d.options.positionRange) = range;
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
        // The first weight line sets the number for the whole mesh, because the geometry keeps one
        // weightCount and not one per vertex.
        if (weightValues && v.size() != weightValues)
          throw std::runtime_error("every weight line needs the same number of weights");
        weightValues = v.size();
        // Unused places are filled with 0; weightCount tells how many of the three count.
        g.weights.push_back({v[0], v.size() > 1 ? v[1] : 0.0f, v.size() > 2 ? v[2] : 0.0f});
      } else if (keyword == "face") {
        const auto v = Numbers(in, 3, 4, keyword);
        if (faceSize && size_t(faceSize) != v.size())
          throw std::runtime_error("all faces need " + std::to_string(faceSize) + " corners");
        faceSize = int(v.size());
        for (float index : v) {
          // Indices are read as floats, which hold whole numbers exactly far beyond 65534, so 3.5
          // fails the comparison with 3 while no valid index is rounded.
          if (index < 0 || index > 65534 || index != uint32_t(index))
            throw std::runtime_error("face indices are whole numbers from 0 to 65534");
          g.indices.push_back(uint32_t(index));
        }
      } else {
        throw std::runtime_error("unknown statement \"" + keyword + "\"");
      }
    } catch (const std::exception& e) {
      // BuildMeshSource looks for exactly this "line N: " form to find the place, so the two must
      // change together.
      throw std::runtime_error("line " + std::to_string(number) + ": " + e.what());
    }
  }
  g.faceSize = faceSize ? faceSize : 3;
  g.weightCount = int(weightValues);
  // Absent lists pass; a list that is present needs one entry per vertex, since entries are
  // matched by order alone. Three normals for four vertices would leave the last one without a
  // normal.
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


namespace {

// The shortest decimal that reads back (as the description's reader reads) to the same float.
std::string Number(float value) {
  // Tries one to nine significant digits and stops at the first text that reads back to the same
  // bits; nine are enough for a finite float. 0.1f stops at "0.1", a third needs eight:
  // "0.33333334".
  char text[64];
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, double(value));
    const float back = std::strtof(text, nullptr);
    if (std::memcmp(&back, &value, 4) == 0) break;
  }
  return text;
}

// Each number brings its own leading space, so callers put the keyword directly in front: "uv" and
// two values give "uv 0.5 1".
std::string Numbers(const float* values, size_t n) {
  std::string line;
  for (size_t i = 0; i < n; ++i) line += " " + Number(values[i]);
  return line;
}

}  // namespace

std::string WriteMeshDescription(const GeometryData& g, const GeometryWriteOptions& options) {
  std::string out;
  if (!g.name.empty()) out += "name " + g.name + "\n";
  if (options.subdivisionLevel) out += "level " + std::to_string(options.subdivisionLevel) + "\n";
  // Faces of three corners give the size away by themselves. The line is needed for other sizes
  // and for a mesh without faces.
  if (g.faceSize != 3 || g.indices.empty()) out += "facesize " + std::to_string(g.faceSize ? g.faceSize : 3) + "\n";
  if (options.quantise) out += "quantise\n";
  // A range of 0 stands for one to be worked out from the values, and is expressed by leaving the
  // line out.
  if (options.positionRange != 0.0f) out += "positionrange " + Number(options.positionRange) + "\n";
  if (options.texCoordRange != 0.0f) out += "uvrange " + Number(options.texCoordRange) + "\n";
  for (size_t i = 0; i < g.positions.size(); ++i) {
    out += "vertex" + Numbers(g.positions[i].data(), 3) + "\n";
    if (i < g.normals.size()) out += "normal" + Numbers(g.normals[i].data(), 3) + "\n";
    if (i < g.texCoords.size()) out += "uv" + Numbers(g.texCoords[i].data(), 2) + "\n";
    if (i < g.colours.size()) out += "colour" + Numbers(g.colours[i].data(), 3) + "\n";
    if (i < g.weights.size() && g.weightCount > 0) out += "weight" + Numbers(g.weights[i].data(), size_t(g.weightCount)) + "\n";
  }
  const size_t faceSize = size_t(g.faceSize ? g.faceSize : 3);
  // The bound admits whole faces only: seven indices of triangles give two faces and the last
  // index is not written.
  for (size_t i = 0; i + faceSize <= g.indices.size(); i += faceSize) {
    out += "face";
    for (size_t j = 0; j < faceSize; ++j) out += " " + std::to_string(g.indices[i + j]);
    out += "\n";
  }
  return out;
}

std::vector<uint8_t> BuildMeshSource(const std::string& text) {
  MeshDescription d;
  try {
    d = ParseMeshDescription(text);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    const size_t colon = message.find(": ");
    if (message.rfind("line ", 0) == 0 && colon != std::string::npos)
      throw PlaceError(message.substr(0, colon), message.substr(colon + 2));
    throw PlaceError("the whole file", message);
  }
  try {
    return WriteGeometry(d.mesh, d.options);
  } catch (const std::exception& e) {
    throw PlaceError("the whole file", e.what());
  }
}

// Twelve bytes cover the id, the four bytes after it and the type, so the length test must come
// first for the comparison at offset 8 to stay inside the data.
bool LooksLikeGeometryFile(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "FORM", 4) == 0 && std::memcmp(bytes.data() + 8, "GEOM", 4) == 0;
}

std::string DescribeGeometryFile(const std::vector<uint8_t>& bytes) {
  using namespace geometry;
  GeometryData g;
  size_t position = 0;
  // Without subdivision, so the stored vertices are described and the level is passed on as a
  // setting.
  ReadGeometry(g, bytes, position, false);
  if (position != bytes.size()) throw std::runtime_error("bytes after the FORM chunk");

  // What the decoder does not keep: which forms the chunks use, the ranges and the level.
  size_t cursor = 0;
  const ChunkHeader form = ReadChunkHeader(bytes, cursor);
  // Skips the four bytes of the form's type.
  cursor = form.start + 4;
  std::map<uint32_t, ChunkHeader> chunks;
  while (cursor < form.end) {
    const ChunkHeader chunk = ReadChunkHeader(bytes, cursor);
    chunks[chunk.id] = chunk;
  }
  GeometryWriteOptions options;
  // The presence of this chunk is what marks the file as quantised; no header field is asked.
  options.quantise = chunks.count(ChunkId("VTXS")) > 0;
  // at() throws when there is no HEAD chunk. The reads that follow whose results are dropped only
  // move the cursor over the name, the counts and the sizes up to the level.
  cursor = chunks.at(ChunkId("HEAD")).start;
  ReadShortString(bytes, cursor);
  options.positionRange = ReadF32(bytes, cursor);
  options.texCoordRange = ReadF32(bytes, cursor);
  ReadU16(bytes, cursor);
  ReadU16(bytes, cursor);
  ReadU8(bytes, cursor);
  ReadU8(bytes, cursor);
  options.subdivisionLevel = ReadU8(bytes, cursor);
  // For unquantised data a range of 1 is left out of the description; a quantised file keeps its
  // ranges, even 1, since they scale the stored values.
  if (!options.quantise && options.positionRange == 1.0f) options.positionRange = 0.0f;
  if (!options.quantise && options.texCoordRange == 1.0f) options.texCoordRange = 0.0f;
  return WriteMeshDescription(g, options);
}

}  // namespace stagewright
