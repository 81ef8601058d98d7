#include "model_import.h"

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "geometry/geometry_data.h"
#include "geometry_source.h"
#include "model_3ds.h"
#include "record_json.h"
#include "scene_source.h"
#include "support_io.h"

namespace fs = std::filesystem;

namespace stagewright {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDefaultFov = 0.785398f;     // 45 degrees
constexpr float kAimDistance = 100.0f;       // how far in front of a camera or light its target lies
constexpr size_t kMaxBonesPerPart = 4;       // three blend weights: four matrices
constexpr size_t kMaxPartVertices = 65535;   // 16-bit vertex count of a geometry file
constexpr double kRotationTolerance = 1e-4;  // largest matrix difference between keys and the resampled curve

std::string Trimmed(std::string name, size_t most = 200) {
  if (name.size() > most) name.resize(most);
  return name;
}

constexpr size_t kMaxTextureBytes = size_t(64) << 20;  // a texture file read from beside the model
constexpr size_t kMaxTexturePixels = size_t(8192) * 8192;  // one decoded to be turned into PNG
constexpr size_t kMaxListBytes = size_t(64) << 20;     // the folder's scenes.json and textures.json
constexpr size_t kMaxModelBytes = size_t(1) << 30;     // a 3DS file read again for its cameras
constexpr int kTextureSearchDepth = 4;                  // folders below the model's searched for a texture
constexpr size_t kTextureSearchEntries = 20000;         // entries looked at in that search

// A file name made of the model's words: lower case, letters, digits, '-', '_' and '.', not
// starting with '.' and short enough to take the suffixes the import adds.
std::string FileWord(const std::string& text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (out.empty() && c == '.') continue;
    out += std::isalnum(u) || c == '-' || c == '_' || c == '.' ? char(std::tolower(u)) : '_';
  }
  if (out.size() > 120) out.resize(120);
  return out.empty() ? "model" : out;
}

// What a path is when it is there but not a regular file (a link is not followed), or "".
std::string NotRegular(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (!fs::exists(status) || fs::is_regular_file(status)) return "";
  return fs::is_symlink(status) ? "a symbolic link" : fs::is_directory(status) ? "a folder" : "a special file";
}

// A regular file's bytes, refused past a size (checked before reading, and while reading in
// case it grows).
std::vector<uint8_t> ReadAtMost(const fs::path& path, size_t most) {
  if (fs::file_size(path) > most) throw std::runtime_error(path.string() + " is larger than " + std::to_string(most >> 20) + " MB");
  std::vector<uint8_t> bytes = ReadFile(path);
  if (bytes.size() > most) throw std::runtime_error(path.string() + " is larger than " + std::to_string(most >> 20) + " MB");
  return bytes;
}

bool Inside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

// --- the change of coordinates: right-handed (the library's) to left-handed, y up ---

struct Frame {
  aiMatrix4x4 p;  // the reflection that turns the model's axes into the player's
  float scale = 1;

  aiVector3D Point(const aiVector3D& v) const { return p * v * scale; }
  // Leaves the scale out, so a unit direction stays one.
  aiVector3D Direction(const aiVector3D& v) const {
    aiMatrix3x3 r(p);
    return r * v;
  }
  // A transform of the model as the same transform in the player's axes.
  aiMatrix4x4 Transform(const aiMatrix4x4& m) const {
    // p is its own inverse, so this takes a player's point back to the model's axes, applies m and
    // reflects again. Only the translation is scaled, which makes Transform(m) * Point(v) equal
    // Point(m * v). With y up and scale 2, a shift by (1, 2, 3) becomes (2, 4, -6).
    aiMatrix4x4 out = p * m * p;
    out.a4 *= scale, out.b4 *= scale, out.c4 *= scale;
    return out;
  }
};

// Both matrices are reflections, which is what changes the handedness and why Mesh has to reverse
// the corners of its triangles. The point (1, 2, 3) becomes (1, 3, 2) with z up and (1, 2, -3)
// with y up.
Frame MakeFrame(char up, float scale) {
  Frame f;
  f.scale = scale;
  if (up == 'z') {
    // x stays, the model's z (up) becomes y, its y (forward) becomes z.
    f.p = aiMatrix4x4(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
  } else {
    f.p = aiMatrix4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
  }
  return f;
}

Json Vec(const aiVector3D& v) { return Json::array({v.x, v.y, v.z}); }

bool Finite(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Whether every number in the JSON value is finite (a transform or key of infinity or NaN
// would be written as null).
bool AllFinite(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured())
    for (const Json& item : value)
      if (!AllFinite(item)) return false;
  return true;
}

struct AxisAngle {
  aiVector3D axis{0, 0, 1};
  float angle = 0;
};

// q and -q are the same rotation; taking the one with w not negative keeps the angle between 0 and
// pi. Without any rotation the axis cannot be computed and stays at z with angle 0. A quarter turn
// about x has w and x of 0.7071, so the angle is 2 * atan2(0.7071, 0.7071) = 1.5708.
AxisAngle AxisAngleOf(aiQuaternion q) {
  q.Normalize();
  if (q.w < 0) q = aiQuaternion(-q.w, -q.x, -q.y, -q.z);
  AxisAngle out;
  const double s = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
  if (s > 0) {
    out.axis = aiVector3D(float(q.x / s), float(q.y / s), float(q.z / s));
    out.angle = float(2.0 * std::atan2(s, double(q.w)));
  }
  return out;
}

// Euler angles (a, b, c) with R = X(a) Y(b) Z(c) for column vectors; the player's order 2
// applies the same rotation to row vectors (Z first, then Y, then X).
constexpr int kEulerOrder = 2;

aiVector3D EulerOf(const aiMatrix3x3& r) {
  // Rounding can push the entry slightly past 1, for which asin would give NaN.
  const double sb = std::clamp(double(r.a3), -1.0, 1.0);
  const double b = std::asin(sb);
  // With the middle angle at a quarter turn the first and third angles turn about the same line
  // and only their combination is known. The third is set to 0 and the first takes the whole turn.
  if (std::fabs(sb) > 0.999999) return aiVector3D(float(std::atan2(r.c2, r.b2)), float(b), 0.0f);
  return aiVector3D(float(std::atan2(-r.b3, r.c3)), float(b), float(std::atan2(-r.a2, r.a1)));
}

// The inverse of EulerOf, up to triples that mean the same rotation; the key refinement uses it to
// see what an interpolated triple really does.
aiMatrix3x3 MatrixOfEuler(const aiVector3D& e) {
  aiMatrix4x4 x, y, z;
  aiMatrix4x4::RotationX(e.x, x);
  aiMatrix4x4::RotationY(e.y, y);
  aiMatrix4x4::RotationZ(e.z, z);
  return aiMatrix3x3(x * y * z);
}

// PNG bytes of RGBA pixels.
std::vector<uint8_t> Png(const uint8_t* rgba, int w, int h) {
  std::vector<uint8_t> out;
  auto sink = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  // Four channels without padding between rows. On failure the result is empty, which is what
  // callers test for.
  if (!stbi_write_png_to_func(sink, &out, w, h, 4, rgba, w * 4)) out.clear();
  return out;
}

// The largest difference of a single entry. Matrices are compared and not angles because different
// triples can describe one rotation.
float Difference(const aiMatrix3x3& a, const aiMatrix3x3& b) {
  float most = 0;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) most = std::max(most, std::fabs(a[i][j] - b[i][j]));
  return most;
}

// Adds whole turns until the angle lies within half a turn of near. In degrees, -170 near 170
// gives round(340 / 360) = 1 turn and so 190, a step of 20 where the raw value would run back
// through 340.
double Wrapped(double angle, double near) { return angle + 2 * kPi * std::round((near - angle) / (2 * kPi)); }

// Of the two Euler triples of a rotation, the one nearest the previous, each angle taken
// within half a turn of it: keys then turn the short way and never flip.
aiVector3D Continuous(const aiVector3D& e, const aiVector3D& previous) {
  // Turning the outer angles by half a turn and mirroring the middle one gives the same rotation.
  const aiVector3D other(e.x + float(kPi), float(kPi) - e.y, e.z + float(kPi));
  aiVector3D best;
  double bestDistance = 1e30;
  for (const aiVector3D& c : {e, other}) {
    const aiVector3D w(float(Wrapped(c.x, previous.x)), float(Wrapped(c.y, previous.y)), float(Wrapped(c.z, previous.z)));
    const double d = std::fabs(w.x - previous.x) + std::fabs(w.y - previous.y) + std::fabs(w.z - previous.z);
    if (d < bestDistance) bestDistance = d, best = w;
  }
  return best;
}

// --- the library's own evaluation of its keys ---

template <typename Key>
size_t Segment(const Key* keys, unsigned count, double t) {
  // The last key at or before t. Of several keys with the same time it lands on the last, so the
  // key after it lies strictly later.
  size_t i = 0;
  while (i + 1 < count && keys[i + 1].mTime <= t) ++i;
  return i;
}

aiVector3D Lerp(const aiVectorKey* keys, unsigned count, double t) {
  // Times outside the keys hold the end values. This also guarantees that beyond this point a next
  // key exists and that the divisor is above zero.
  if (count == 1 || t <= keys[0].mTime) return keys[0].mValue;
  if (t >= keys[count - 1].mTime) return keys[count - 1].mValue;
  const size_t i = Segment(keys, count, t);
  const double f = (t - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime);
  return keys[i].mValue + (keys[i + 1].mValue - keys[i].mValue) * float(f);
}

aiQuaternion Slerp(const aiQuatKey* keys, unsigned count, double t) {
  if (count == 1 || t <= keys[0].mTime) return keys[0].mValue;
  if (t >= keys[count - 1].mTime) return keys[count - 1].mValue;
  const size_t i = Segment(keys, count, t);
  const double f = (t - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime);
  aiQuaternion out;
  // Interpolates along the sphere; this is the curve the Euler keys are later measured against.
  aiQuaternion::Interpolate(out, keys[i].mValue, keys[i + 1].mValue, float(f));
  return out.Normalize();
}

// --- the import ---

struct PartOut {
  std::string geometry;       // data name
  std::vector<unsigned> bones;  // the mesh's bone indices, in the part's order
  size_t triangles = 0;
};

class Importer {
 public:
  Importer(const ImportOptions& options, const aiScene* scene, std::vector<std::string>& warnings,
           std::map<std::string, ThreeDsCamera> threeDsCameras)
      : o_(options), s_(scene), warnings_(warnings), frame_(MakeFrame(options.up, options.scale)),
        threeDsCameras_(std::move(threeDsCameras)) {}

  ImportResult Run();

 private:
  void Warn(const std::string& text) {
    // The same text is recorded once, since a fault of a shared mesh or material would otherwise
    // be reported for each use.
    if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) warnings_.push_back(text);
  }

  // Key times are in ticks. A file that gives no rate is read at the frame rate from the options.
  double Ticks() const {
    const aiAnimation* a = anim_;
    return a && a->mTicksPerSecond > 0 ? a->mTicksPerSecond : o_.fps;
  }
  // Tick 12 at 24 ticks a second is 500 ms. Close ticks can round to the same millisecond, which
  // is why the key writers skip repeats.
  int Ms(double ticks) const { return int(std::lround(ticks / Ticks() * 1000.0)); }

  aiMatrix4x4 LocalAt(const aiNode* node, double t) const;
  aiMatrix4x4 WorldAt(const aiNode* node, double t) const;
  std::vector<double> AnimatedTimes(const aiNode* node) const;

  void Materials();
  std::string Texture(const aiMaterial* material, const std::string& name);
  fs::path FindTexture(const std::string& source, std::string& why);
  std::vector<PartOut> Mesh(unsigned index);
  int AddObject(Json object);
  void Node(const aiNode* node, int parent);
  void NodeTM(const aiNode* node, Json& object);
  void Camera(const aiNode* node, const aiCamera* camera, int parent);
  void TargetCamera(const aiCamera* camera, const ThreeDsCamera& file, int parent);
  float Fov(const aiCamera* camera, const std::string& name);
  void AddCamera(const aiCamera* camera, const std::string& name, const Json& target, const aiVector3D& eye, int parent, Json roll);
  void Light(const aiNode* node, const aiLight* light, int parent);

  const ImportOptions& o_;
  const aiScene* s_;
  std::vector<std::string>& warnings_;
  Frame frame_;
  std::map<std::string, ThreeDsCamera> threeDsCameras_;  // by name, when the model is a 3DS file
  const aiAnimation* anim_ = nullptr;
  std::map<std::string, const aiNodeAnim*> channels_;
  std::string base_;  // file name stem of everything the import writes
  Json materials_ = Json::array();
  Json materialPack_ = Json::object();
  std::vector<Json> objects_;
  std::map<const aiNode*, int> nodeObjects_;
  std::map<std::string, const aiNode*> nodesByName_;
  std::map<unsigned, std::vector<PartOut>> meshParts_;
  struct Pending {
    int object;
    unsigned mesh;
    size_t part;
  };
  std::vector<Pending> skins_;  // skinned objects whose bones are resolved once every node has its object
  std::map<std::string, std::vector<uint8_t>> files_;
  std::vector<std::string> textureNames_;
  std::map<std::string, std::string> texturesBySource_;
  std::optional<std::map<std::string, fs::path>> filesBelow_;  // lower-case name -> shallowest path below the model
  size_t triangles_ = 0, meshes_ = 0;
  bool isGltf_ = false;
  std::string overview_;       // where the overview camera looks from, for the summary
  int lastKeyMs_ = 0;          // the last key the file's own tracks add beyond the library's animation
  aiVector3D overviewCorner_;  // the direction from the model's centre to that camera
};

aiMatrix4x4 Importer::LocalAt(const aiNode* node, double t) const {
  auto found = channels_.find(node->mName.C_Str());
  // A node without a channel keeps its fixed transform.
  if (found == channels_.end()) return node->mTransformation;
  const aiNodeAnim* c = found->second;
  aiVector3D scaling, position;
  aiQuaternion rotation;
  // The fixed transform supplies the parts for which the channel has no keys: a node with rotation
  // keys alone keeps its own position and scale.
  node->mTransformation.Decompose(scaling, rotation, position);
  if (c->mNumPositionKeys) position = Lerp(c->mPositionKeys, c->mNumPositionKeys, t);
  if (c->mNumRotationKeys) rotation = Slerp(c->mRotationKeys, c->mNumRotationKeys, t);
  if (c->mNumScalingKeys) scaling = Lerp(c->mScalingKeys, c->mNumScalingKeys, t);
  return aiMatrix4x4(scaling, rotation, position);
}

aiMatrix4x4 Importer::WorldAt(const aiNode* node, double t) const {
  aiMatrix4x4 m = LocalAt(node, t);
  // Parents multiply from the left, because the library's matrices act on column vectors.
  for (const aiNode* p = node->mParent; p; p = p->mParent) m = LocalAt(p, t) * m;
  return m;
}

// Every key time of the node's channel and its ancestors' channels, in ticks.
std::vector<double> Importer::AnimatedTimes(const aiNode* node) const {
  // The set both sorts the times and merges equal ones. Ancestors count because turning a parent
  // turns what hangs below it.
  std::set<double> times;
  for (const aiNode* n = node; n; n = n->mParent) {
    auto found = channels_.find(n->mName.C_Str());
    if (found == channels_.end()) continue;
    const aiNodeAnim* c = found->second;
    for (unsigned i = 0; i < c->mNumPositionKeys; ++i) times.insert(c->mPositionKeys[i].mTime);
    for (unsigned i = 0; i < c->mNumRotationKeys; ++i) times.insert(c->mRotationKeys[i].mTime);
    for (unsigned i = 0; i < c->mNumScalingKeys; ++i) times.insert(c->mScalingKeys[i].mTime);
  }
  return {times.begin(), times.end()};
}

// Textures are looked for in the model's folder and below it, by name: the path the model
// gives when it stays inside (written on Windows too: backslashes, a leading ".\\"), else its
// last part beside the model, else that name in any case in the folders below. A path that
// leads elsewhere, a link out of the folder and anything but a regular file are not followed.
fs::path Importer::FindTexture(const std::string& source, std::string& why) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(fs::absolute(o_.model).parent_path(), error);
  std::string relative = source;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const bool drive = relative.size() >= 2 && relative[1] == ':';
  const fs::path written = fs::path(relative).lexically_normal();
  const bool elsewhere = drive || written.is_absolute() || (!written.empty() && *written.begin() == "..");
  const std::string leaf = fs::path(relative).filename().string();
  auto usable = [&](const fs::path& p) {
    std::error_code e;
    return fs::is_regular_file(p, e) && Inside(fs::weakly_canonical(p, e), root);
  };
  if (!elsewhere && !written.empty() && usable(root / written)) return root / written;
  if (!leaf.empty() && leaf != "." && leaf != "..") {
    if (usable(root / leaf)) return root / leaf;
    // The shallowest match in any case, from one walk of the folders below (a folder of many
    // files is walked only so far).
    if (!filesBelow_) {
      filesBelow_.emplace();
      size_t seen = 0;
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
           !error && it != fs::recursive_directory_iterator() && ++seen <= kTextureSearchEntries; it.increment(error)) {
        if (it.depth() >= kTextureSearchDepth) it.disable_recursion_pending();
        std::error_code unreadable;
        if (!it->is_regular_file(unreadable)) continue;
        const std::string key = Lower(it->path().filename().string());
        const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
        auto [at, added] = filesBelow_->emplace(key, it->path());
        if (!added && (depth(it->path()) < depth(at->second) || (depth(it->path()) == depth(at->second) && it->path() < at->second)))
          at->second = it->path();
      }
    }
    if (auto found = filesBelow_->find(Lower(leaf)); found != filesBelow_->end() && usable(found->second)) return found->second;
  }
  why = elsewhere ? "lies outside the model's folder, and no file of its name is in it"
                  : "is not found in the model's folder or below it";
  return {};
}

std::string Importer::Texture(const aiMaterial* material, const std::string& name) {
  aiString path;
  aiTextureType type = aiTextureType_DIFFUSE;
  if (material->GetTextureCount(type) == 0) type = aiTextureType_BASE_COLOR;
  if (material->GetTextureCount(type) == 0) return "";
  if (material->GetTexture(type, 0, &path) != AI_SUCCESS) return "";
  for (aiTextureType other : {aiTextureType_NORMALS, aiTextureType_SPECULAR, aiTextureType_EMISSIVE,
                              aiTextureType_HEIGHT, aiTextureType_LIGHTMAP, aiTextureType_REFLECTION})
    if (material->GetTextureCount(other)) Warn("material \"" + name + "\": textures beyond the diffuse one are left out");
  const std::string source = path.C_Str();
  if (auto known = texturesBySource_.find(source); known != texturesBySource_.end()) return known->second;

  std::vector<uint8_t> bytes;
  std::string fileName;
  if (const aiTexture* embedded = s_->GetEmbeddedTexture(source.c_str())) {
    if (embedded->mHeight == 0) {
      const auto* data = reinterpret_cast<const uint8_t*>(embedded->pcData);
      bytes.assign(data, data + embedded->mWidth);
      // The hint comes from the file (a glTF image's mime type): letters and digits only.
      std::string hint(embedded->achFormatHint, strnlen(embedded->achFormatHint, sizeof embedded->achFormatHint));
      if (hint.empty() || !std::all_of(hint.begin(), hint.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        hint = "bin";
      fileName = base_ + "-texture" + std::to_string(texturesBySource_.size()) + "." + Lower(hint);
    } else {
      // Uncompressed texels (BGRA) become a PNG file.
      if (size_t(embedded->mWidth) * embedded->mHeight > kMaxTexturePixels) {
        Warn("material \"" + name + "\": an embedded texture of more than 8192 x 8192 pixels is left out");
        return "";
      }
      std::vector<uint8_t> rgba;
      for (unsigned i = 0; i < embedded->mWidth * embedded->mHeight; ++i) {
        const aiTexel& t = embedded->pcData[i];
        rgba.insert(rgba.end(), {t.r, t.g, t.b, t.a});
      }
      bytes = Png(rgba.data(), int(embedded->mWidth), int(embedded->mHeight));
      if (bytes.empty()) return "";
      fileName = base_ + "-texture" + std::to_string(texturesBySource_.size()) + ".png";
    }
  } else {
    std::string why;
    const fs::path found = FindTexture(source, why);
    if (found.empty()) {
      Warn("material \"" + name + "\": texture \"" + source + "\" " + why + "; left out");
      texturesBySource_[source] = "";
      return "";
    }
    try {
      bytes = ReadAtMost(found, kMaxTextureBytes);
    } catch (const std::exception& error) {
      Warn("material \"" + name + "\": texture \"" + source + "\": " + error.what() + "; left out");
      texturesBySource_[source] = "";
      return "";
    }
    fileName = FileWord(found.filename().string());
  }

  // The player reads PNG, JPEG, BMP, TGA and DDS; anything else becomes PNG.
  std::string extension = Lower(fs::path(fileName).extension().string());
  if (extension == ".jpeg") extension = ".jpg";
  static const std::set<std::string> readable = {".png", ".jpg", ".bmp", ".tga", ".dds"};
  if (!readable.count(extension)) {
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels) && size_t(w) * size_t(h) > kMaxTexturePixels) {
      Warn("material \"" + name + "\": texture \"" + source + "\" has more than 8192 x 8192 pixels; left out");
      texturesBySource_[source] = "";
      return "";
    }
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) {
      Warn("material \"" + name + "\": texture \"" + source + "\" is in a form neither the player nor stagewright reads; left out");
      texturesBySource_[source] = "";
      return "";
    }
    bytes = Png(pixels, w, h);
    stbi_image_free(pixels);
    if (bytes.empty()) return "";
    fileName = fs::path(fileName).replace_extension(".png").string();
  }
  // Two different pictures of one name get the second a number.
  std::string unique = fileName;
  for (int n = 2; files_.count(unique) && files_[unique] != bytes; ++n)
    unique = fs::path(fileName).stem().string() + "-" + std::to_string(n) + fs::path(fileName).extension().string();
  if (!files_.count(unique)) textureNames_.push_back(unique);
  files_[unique] = bytes;
  texturesBySource_[source] = unique;
  return unique;
}

// A colour channel as a byte; what is not a number is 0.
unsigned Byte(float v) { return std::isfinite(v) ? unsigned(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) : 0; }

std::string Argb(float a, const aiColor3D& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", Byte(a), Byte(c.r), Byte(c.g), Byte(c.b));
  return text;
}

void Importer::Materials() {
  std::set<std::string> names;
  for (unsigned i = 0; i < s_->mNumMaterials; ++i) {
    const aiMaterial* m = s_->mMaterials[i];
    aiString rawName;
    m->Get(AI_MATKEY_NAME, rawName);
    std::string name = Trimmed(rawName.C_Str());
    if (name.empty()) name = "material";
    // Materials are addressed by name in scenes.json: each gets a name of its own.
    std::string unique = name;
    for (int n = 2; names.count(unique); ++n) unique = name + "#" + std::to_string(n);
    names.insert(unique);

    aiColor3D diffuse(1, 1, 1), ambient(0, 0, 0), specular(0, 0, 0), emissive(0, 0, 0);
    bool hasAmbient = m->Get(AI_MATKEY_COLOR_AMBIENT, ambient) == AI_SUCCESS;
    m->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
    m->Get(AI_MATKEY_COLOR_SPECULAR, specular);
    m->Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
    if (!hasAmbient || (ambient.r == 0 && ambient.g == 0 && ambient.b == 0)) ambient = diffuse;
    float opacity = 1, shininess = 0, strength = 1;
    m->Get(AI_MATKEY_OPACITY, opacity);
    m->Get(AI_MATKEY_SHININESS, shininess);
    if (m->Get(AI_MATKEY_SHININESS_STRENGTH, strength) == AI_SUCCESS) specular = specular * strength;
    // The player raises N.H to the power: at power 0 every lit pixel gets the whole specular
    // colour. A material without a highlight (the 3DS reader leaves out a shininess or strength
    // of 0 and keeps the colour) gets none.
    if (!(shininess > 0) || !(strength > 0)) specular = aiColor3D(0, 0, 0), shininess = 0;
    int shading = aiShadingMode_Gouraud, twoSided = 0;
    m->Get(AI_MATKEY_SHADING_MODEL, shading);
    m->Get(AI_MATKEY_TWOSIDED, twoSided);
    opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0f;

    const std::string texture = Texture(m, unique);
    Json record = Json::object();
    record["name"] = unique;
    char rgb[8];
    auto hex = [&](const aiColor3D& c) {
      std::snprintf(rgb, sizeof rgb, "#%02X%02X%02X", Byte(c.r), Byte(c.g), Byte(c.b));
      return std::string(rgb);
    };
    record["diffuse"] = hex(diffuse);
    record["ambient"] = hex(ambient);
    if (!texture.empty()) record["texture"] = texture;
    if (opacity < 1) record["opacity"] = opacity;
    materials_.push_back(record);

    // The nearest material type: textured and lit, or unlit for models that ask for it.
    const bool unlit = shading == aiShadingMode_NoShading || shading == aiShadingMode_Unlit;
    Json pack = Json::object();
    pack["orig_name"] = unique;
    pack["texture1"] = texture;
    pack["material_type"] = unlit ? 1 : 0;
    pack["surface_type"] = twoSided ? 2 : 0;
    pack["translucency_type"] = opacity < 1 ? 2 : 0;
    pack["translucency_base"] = opacity < 1 ? 2 : 0;
    pack["ambient"] = Argb(1, ambient);
    pack["diffuse"] = Argb(opacity, diffuse);
    pack["specular"] = Argb(1, specular);
    pack["emissive"] = Argb(1, emissive);
    pack["power"] = shininess;
    materialPack_[unique] = pack;
  }
}

// The mesh as geometry files: triangles turned for the player's winding, split where one
// file cannot hold them (vertex and face counts, four bones a part).
std::vector<PartOut> Importer::Mesh(unsigned index) {
  if (auto done = meshParts_.find(index); done != meshParts_.end()) return done->second;
  const aiMesh* m = s_->mMeshes[index];
  const std::string name = m->mName.length ? m->mName.C_Str() : "mesh " + std::to_string(index);
  std::vector<PartOut>& parts = meshParts_[index];
  if (!(m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) {
    Warn("mesh \"" + name + "\": points and lines are left out (geometry files hold faces only)");
    return parts;
  }
  if (m->mNumAnimMeshes) Warn("mesh \"" + name + "\": morph targets are left out");
  if (m->GetNumUVChannels() > 1) Warn("mesh \"" + name + "\": texture coordinates beyond the first set are left out");
  if (m->mNumUVComponents[0] == 3) Warn("mesh \"" + name + "\": 3D texture coordinates become 2D");

  std::vector<std::array<unsigned, 3>> triangles;
  size_t skipped = 0;
  for (unsigned f = 0; f < m->mNumFaces; ++f) {
    const aiFace& face = m->mFaces[f];
    if (face.mNumIndices != 3) {
      ++skipped;
      continue;
    }
    for (unsigned k = 0; k < 3; ++k)
      if (face.mIndices[k] >= m->mNumVertices)
        throw std::runtime_error("damaged model: face " + std::to_string(f) + " of mesh \"" + name + "\" names vertex " +
                                 std::to_string(face.mIndices[k]) + " of " + std::to_string(m->mNumVertices));
    // Front faces turn clockwise in the player, counter-clockwise in the model.
    triangles.push_back({face.mIndices[0], face.mIndices[2], face.mIndices[1]});
  }
  if (skipped) Warn("mesh \"" + name + "\": " + std::to_string(skipped) + " points and lines are left out");

  // Per vertex: the four strongest bone weights.
  std::vector<std::vector<std::pair<unsigned, float>>> influence(m->mNumVertices);
  for (unsigned b = 0; b < m->mNumBones; ++b)
    for (unsigned w = 0; w < m->mBones[b]->mNumWeights; ++w) {
      const aiVertexWeight& vw = m->mBones[b]->mWeights[w];
      if (vw.mVertexId < m->mNumVertices && vw.mWeight > 0) influence[vw.mVertexId].push_back({b, vw.mWeight});
    }
  bool dropped = false;
  for (auto& list : influence) {
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.second > b.second; });
    if (list.size() > kMaxBonesPerPart) list.resize(kMaxBonesPerPart), dropped = true;
  }
  if (dropped) Warn("mesh \"" + name + "\": vertices weighted by more than 4 bones keep their 4 strongest");
  const bool skinned = m->mNumBones > 0;

  // Triangles into parts: first part with room for their vertices and bones.
  const size_t maxFaces = o_.level > 0 ? std::max<size_t>(1, 65536 / (3u << (2 * o_.level))) : 65535;
  struct Part {
    std::map<unsigned, unsigned> vertices;  // model vertex -> part vertex
    std::vector<unsigned> bones;
    std::vector<std::array<unsigned, 3>> faces;
  };
  std::vector<Part> building;
  size_t narrowed = 0;
  for (const auto& t : triangles) {
    std::vector<unsigned> bones;
    if (skinned) {
      std::map<unsigned, float> sum;
      for (unsigned v : t)
        for (auto [b, w] : influence[v]) sum[b] += w;
      std::vector<std::pair<unsigned, float>> ranked(sum.begin(), sum.end());
      std::sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.second > b.second; });
      if (ranked.size() > kMaxBonesPerPart) ranked.resize(kMaxBonesPerPart), ++narrowed;
      for (auto& r : ranked) bones.push_back(r.first);
    }
    Part* home = nullptr;
    for (Part& p : building) {
      size_t newVertices = 0;
      for (unsigned v : t) newVertices += !p.vertices.count(v);
      std::set<unsigned> joined(p.bones.begin(), p.bones.end());
      joined.insert(bones.begin(), bones.end());
      if (p.vertices.size() + newVertices <= kMaxPartVertices && p.faces.size() < maxFaces &&
          joined.size() <= kMaxBonesPerPart) {
        home = &p;
        break;
      }
    }
    if (!home) home = &building.emplace_back();
    for (unsigned b : bones)
      if (std::find(home->bones.begin(), home->bones.end(), b) == home->bones.end()) home->bones.push_back(b);
    std::array<unsigned, 3> face;
    for (int k = 0; k < 3; ++k) {
      auto [at, added] = home->vertices.emplace(t[size_t(k)], unsigned(home->vertices.size()));
      face[size_t(k)] = at->second;
    }
    home->faces.push_back(face);
  }
  if (narrowed)
    Warn("mesh \"" + name + "\": " + std::to_string(narrowed) +
         " triangles move with more than 4 bones; their weakest bones are dropped");
  if (building.size() > 1)
    Warn("mesh \"" + name + "\" is split into " + std::to_string(building.size()) +
         " geometries (a geometry holds 65535 vertices and faces, and a skinned one 4 bones)");

  for (size_t p = 0; p < building.size(); ++p) {
    const Part& part = building[p];
    GeometryData g;
    g.name = Trimmed(name);
    g.faceSize = 3;
    const size_t n = part.vertices.size();
    g.positions.resize(n);
    if (m->HasNormals()) g.normals.resize(n);
    if (m->HasTextureCoords(0)) g.texCoords.resize(n);
    if (m->HasVertexColors(0)) g.colours.resize(n);
    if (skinned) g.weightCount = 3, g.weights.assign(n, {0, 0, 0});
    for (const auto& [v, at] : part.vertices) {
      const bool finite = Finite(m->mVertices[v]) && (!m->HasNormals() || Finite(m->mNormals[v])) &&
                          (!m->HasTextureCoords(0) || Finite(m->mTextureCoords[0][v]));
      if (!finite)
        throw std::runtime_error("damaged model: vertex " + std::to_string(v) + " of mesh \"" + name +
                                 "\" holds a number that is not finite");
      const aiVector3D position = frame_.Point(m->mVertices[v]);
      g.positions[at] = {position.x, position.y, position.z};
      if (m->HasNormals()) {
        aiVector3D normal = frame_.Direction(m->mNormals[v]);
        if (normal.Length() > 0) normal.Normalize();
        g.normals[at] = {normal.x, normal.y, normal.z};
      }
      if (m->HasTextureCoords(0)) g.texCoords[at] = {m->mTextureCoords[0][v].x, 1.0f - m->mTextureCoords[0][v].y};
      if (m->HasVertexColors(0)) {
        const aiColor4D& c = m->mColors[0][v];
        g.colours[at] = {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f), 1.0f};
      }
      if (skinned) {
        // Slot k weighs the part's bone k; the last bone takes what the others leave.
        float total = 0;
        std::array<float, 4> slots{};
        for (auto [b, w] : influence[v]) {
          auto found = std::find(part.bones.begin(), part.bones.end(), b);
          if (found == part.bones.end()) continue;
          slots[size_t(found - part.bones.begin())] += w;
          total += w;
        }
        if (total <= 0) slots[0] = total = 1;
        for (int k = 0; k < 3; ++k) g.weights[at][size_t(k)] = slots[size_t(k)] / total;
        for (size_t k = part.bones.size() > 0 ? part.bones.size() - 1 : 0; k < 3; ++k) g.weights[at][k] = 0;
      }
    }
    for (const auto& f : part.faces) g.indices.insert(g.indices.end(), f.begin(), f.end());
    PartOut out;
    out.geometry = FileWord(base_ + "-" + std::to_string(index) + (building.size() > 1 ? "-" + std::to_string(p) : "") + ".geo");
    out.bones = part.bones;
    out.triangles = part.faces.size();
    GeometryWriteOptions options;
    options.subdivisionLevel = o_.level;
    // The description of the file as stored (weights and colours in bytes, normals as the
    // player decodes them): what decompile writes for it.
    const std::string text = DescribeGeometryFile(WriteGeometry(g, options));
    files_[out.geometry + kMeshSourceSuffix] = std::vector<uint8_t>(text.begin(), text.end());
    parts.push_back(out);
  }
  return parts;
}

// Returns the index by which other objects refer to this one. Whatever needs a target therefore
// adds the target first.
int Importer::AddObject(Json object) {
  objects_.push_back(std::move(object));
  return int(objects_.size() - 1);
}

// Expects a matrix already in the player's axes and splits it into position, axis with angle, and
// scale.
Json Rest(const aiMatrix4x4& local) {
  aiVector3D scaling, position;
  aiQuaternion rotation;
  local.Decompose(scaling, rotation, position);
  const AxisAngle r = AxisAngleOf(rotation);
  Json rest = Json::object();
  rest["position"] = Vec(position);
  rest["axis"] = Vec(r.axis);
  rest["angle"] = r.angle;
  rest["scale"] = Vec(scaling);
  return rest;
}

// The node's transform: its rest pose and, when animated, position, Euler rotation and
// scale keys.
void Importer::NodeTM(const aiNode* node, Json& object) {
  auto found = channels_.find(node->mName.C_Str());
  // Tracks of one key (and the node's own transform where it has none) are the rest pose.
  object["rest"] = Rest(frame_.Transform(LocalAt(node, 0.0)));
  if (found == channels_.end()) return;
  const aiNodeAnim* c = found->second;
  if (c->mPreState > aiAnimBehaviour_CONSTANT || c->mPostState > aiAnimBehaviour_CONSTANT)
    Warn("node \"" + std::string(node->mName.C_Str()) + "\": repeating or extrapolated keys hold their end values");

  auto vectorKeys = [&](const aiVectorKey* keys, unsigned count, bool isScale) {
    Json list = Json::array();
    // No key can have this time, so the first is kept. Of keys that round to the same millisecond
    // the first wins.
    int last = INT32_MIN;
    for (unsigned i = 0; i < count; ++i) {
      const int ms = Ms(keys[i].mTime);
      if (ms == last) continue;
      last = ms;
      aiVector3D v = keys[i].mValue;
      if (isScale) {
        // Scale goes through the full transform because the axes may trade places: with z up (1,
        // 2, 3) becomes (1, 3, 2). Point would be wrong here, as it also negates an axis with y up
        // and multiplies by the import scale.
        aiMatrix4x4 s;
        aiMatrix4x4::Scaling(v, s);
        const aiMatrix4x4 t = frame_.Transform(s);
        v = aiVector3D(t.a1, t.b2, t.c3);
      } else {
        v = frame_.Point(v);
      }
      list.push_back({{"time", ms}, {"type", "linear"}, {"value", Vec(v)}});
    }
    return list;
  };
  // A single key is left out of the tracks because the rest pose above already contains it.
  if (c->mNumPositionKeys > 1) object["position"] = vectorKeys(c->mPositionKeys, c->mNumPositionKeys, false);
  if (c->mNumScalingKeys > 1) object["scale"] = vectorKeys(c->mScalingKeys, c->mNumScalingKeys, true);
  if (c->mNumRotationKeys > 1) {
    // Quaternion keys to Euler keys: each key's angles chosen nearest the previous key's,
    // and samples added between keys wherever a straight line through the angles strays from
    // the library's spherical interpolation.
    auto rotationAt = [&](double t) {
      const aiQuaternion q = Slerp(c->mRotationKeys, c->mNumRotationKeys, t);
      return aiMatrix3x3(frame_.Transform(aiMatrix4x4(q.GetMatrix())));
    };
    std::vector<std::pair<double, aiVector3D>> samples;
    aiVector3D previous(0, 0, 0);
    // Halves the interval until the straight line through the angles matches the true rotation at
    // the middle. It also stops once the middle rounds to the millisecond of an end, or after
    // eight levels, so at most 255 samples are added between two keys. Adding the middle between
    // the two recursive calls keeps the samples in order of time. The ends are passed by value
    // because the list they come from grows meanwhile.
    std::function<void(double, aiVector3D, double, aiVector3D, int)> refine = [&](double t0, aiVector3D e0, double t1,
                                                                                  aiVector3D e1, int depth) {
      const double mid = 0.5 * (t0 + t1);
      if (depth >= 8 || Ms(mid) <= Ms(t0) || Ms(mid) >= Ms(t1)) return;
      const aiMatrix3x3 truth = rotationAt(mid);
      if (Difference(MatrixOfEuler((e0 + e1) * 0.5f), truth) <= kRotationTolerance) return;
      const aiVector3D em = Continuous(EulerOf(truth), e0);
      refine(t0, e0, mid, em, depth + 1);
      samples.push_back({mid, em});
      refine(mid, em, t1, e1, depth + 1);
    };
    for (unsigned i = 0; i < c->mNumRotationKeys; ++i) {
      const double t = c->mRotationKeys[i].mTime;
      const aiVector3D e = Continuous(EulerOf(rotationAt(t)), previous);
      // Fills the gap before the key itself is added, again to keep the order. The next key is
      // chosen near this one, so the angles may run past a full turn without a jump.
      if (i > 0) refine(samples.back().first, samples.back().second, t, e, 0);
      samples.push_back({t, e});
      previous = e;
    }
    Json list = Json::array();
    int last = INT32_MIN;
    for (const auto& [t, e] : samples) {
      const int ms = Ms(t);
      if (ms == last) continue;
      last = ms;
      list.push_back({{"time", ms}, {"type", "linear"}, {"value", Vec(e)}});
    }
    // The angles mean nothing without the order in which they apply, so both are stored together.
    object["euler_order"] = kEulerOrder;
    object["rotation"] = list;
  }
}

float Importer::Fov(const aiCamera* camera, const std::string& name) {
  if (camera->mOrthographicWidth > 0 || camera->mHorizontalFOV <= 0) {
    Warn("camera \"" + name + "\": orthographic; it becomes a perspective camera of 45 degrees");
    return kDefaultFov;
  }
  // glTF gives the vertical angle times the aspect; the other readers the horizontal angle.
  const float aspect = camera->mAspect > 0 ? camera->mAspect : 4.0f / 3.0f;
  return isGltf_ ? camera->mHorizontalFOV / aspect : float(2 * std::atan(std::tan(camera->mHorizontalFOV / 2) / aspect));
}

// The camera object after its target: at eye in its parent, with the model's angle and far plane.
void Importer::AddCamera(const aiCamera* camera, const std::string& name, const Json& target, const aiVector3D& eye,
                         int parent, Json roll) {
  const float fov = Fov(camera, name);
  const float farPlane = camera->mClipPlaneFar > 0 ? camera->mClipPlaneFar * frame_.scale : 1000.0f;
  if (camera->mClipPlaneNear > 0 && camera->mClipPlaneNear * frame_.scale < 1.0f)
    Warn("camera \"" + name + "\": the player's near plane lies at 1 unit; use --scale to enlarge a small model");
  Json object = Json::object();
  object["kind"] = "camera";
  object["name"] = name;
  object["parent"] = parent;
  object["rest"] = {{"position", Vec(frame_.Point(eye))}};
  object["target"] = AddObject(target);
  object["fov"] = fov;
  object["far"] = farPlane;
  if (!roll.is_null()) object["roll"] = std::move(roll);
  AddObject(object);
}

// A constant roll reads as none: two equal keys keep it.
Json ConstantRoll(double roll) {
  if (std::fabs(roll) <= 1e-6) return nullptr;
  return Json::array({{{"time", 0}, {"type", "linear"}, {"value", float(roll)}},
                      {{"time", 1}, {"type", "linear"}, {"value", float(roll)}}});
}

// A 3DS camera: where its node is, looking at its target point, which the file places and
// moves in the file's own axes (under the root's turn to y up), and banked by its roll track.
// A turn of the mirrored axes is the opposite angle: the roll is the bank negated.
void Importer::TargetCamera(const aiCamera* camera, const ThreeDsCamera& file, int parent) {
  const std::string name = Trimmed(camera->mName.C_Str());
  auto point = [&](const ThreeDsPoint& p) { return Vec(frame_.Point(aiVector3D(p.x, p.y, p.z))); };
  Json target = Json::object();
  target["kind"] = "group";
  target["name"] = name + ".target";
  target["parent"] = nodeObjects_.at(s_->mRootNode);
  target["rest"] = {{"position", point(file.targetKeys.empty() ? file.target : file.targetKeys[0].second)}};
  if (file.targetKeys.size() > 1) {
    Json keys = Json::array();
    for (const auto& [frame, p] : file.targetKeys) {
      keys.push_back({{"time", Ms(frame)}, {"type", "linear"}, {"value", point(p)}});
      lastKeyMs_ = std::max(lastKeyMs_, Ms(frame));
    }
    target["position"] = keys;
  }
  constexpr double kDegree = kPi / 180;
  Json roll;
  if (file.rollKeys.size() > 1) {
    roll = Json::array();
    for (const auto& [frame, degrees] : file.rollKeys)
      lastKeyMs_ = std::max(lastKeyMs_, Ms(frame)), roll.push_back({{"time", Ms(frame)}, {"type", "linear"}, {"value", float(-degrees * kDegree)}});
  } else {
    roll = ConstantRoll(-(file.rollKeys.empty() ? file.bank : file.rollKeys[0].second) * kDegree);
  }
  AddCamera(camera, name, target, aiVector3D(0, 0, 0), parent, std::move(roll));
}

void Importer::Camera(const aiNode* node, const aiCamera* camera, int parent) {
  if (auto own = threeDsCameras_.find(camera->mName.C_Str()); own != threeDsCameras_.end())
    return TargetCamera(camera, own->second, parent);
  const std::string name = Trimmed(camera->mName.C_Str());
  // Some readers repeat the node's translation as the camera's own position.
  aiVector3D eye = camera->mPosition;
  const aiMatrix4x4& m = node->mTransformation;
  if ((eye - aiVector3D(m.a4, m.b4, m.c4)).Length() < 1e-4f * std::max(1.0f, eye.Length())) eye = aiVector3D(0, 0, 0);
  aiVector3D look = camera->mLookAt;
  if (look.Length() <= 0) look = aiVector3D(0, 0, -1);
  look.Normalize();
  const aiVector3D aim = eye + look * (kAimDistance / std::max(frame_.scale, 1e-6f));
  Json target = Json::object();
  target["kind"] = "group";
  target["name"] = name + ".target";
  target["parent"] = parent;
  target["rest"] = {{"position", Vec(frame_.Point(aim))}};

  // The roll: the angle about the view direction from the player's up (world y turned
  // about it) to the camera's own up, at every key time of the camera's ancestry.
  auto rollAt = [&](double t) {
    const aiMatrix4x4 world = frame_.Transform(WorldAt(node, t));
    const aiMatrix3x3 turn(world);
    aiVector3D d = turn * frame_.Direction(look);
    aiVector3D up = turn * frame_.Direction(camera->mUp);
    d.Normalize();
    aiVector3D base = std::fabs(d.x) < 0.002f && std::fabs(d.z) < 0.002f ? aiVector3D(0, 0, 1) : aiVector3D(0, 1, 0);
    base = base - d * (base * d);
    up = up - d * (up * d);
    if (base.Length() <= 0 || up.Length() <= 0) return 0.0;
    base.Normalize();
    up.Normalize();
    const aiVector3D side = d ^ base;
    return std::atan2(double(up * side), double(up * base));
  };
  Json roll;
  const std::vector<double> times = AnimatedTimes(node);
  if (times.size() > 1) {
    std::vector<std::pair<double, double>> samples;
    std::function<void(double, double, double, double, int)> refine = [&](double t0, double r0, double t1, double r1,
                                                                          int depth) {
      const double mid = 0.5 * (t0 + t1);
      if (depth >= 8 || Ms(mid) <= Ms(t0) || Ms(mid) >= Ms(t1)) return;
      const double rm = Wrapped(rollAt(mid), r0);
      if (std::fabs(rm - 0.5 * (r0 + r1)) <= kRotationTolerance) return;
      refine(t0, r0, mid, rm, depth + 1);
      samples.push_back({mid, rm});
      refine(mid, rm, t1, r1, depth + 1);
    };
    for (double t : times) {
      const double r = samples.empty() ? rollAt(t) : Wrapped(rollAt(t), samples.back().second);
      if (!samples.empty()) refine(samples.back().first, samples.back().second, t, r, 0);
      samples.push_back({t, r});
    }
    bool moves = false;
    for (const auto& s : samples) moves = moves || std::fabs(s.second - samples[0].second) > 1e-6;
    if (moves) {
      Json keys = Json::array();
      int last = INT32_MIN;
      for (const auto& [t, r] : samples) {
        if (Ms(t) == last) continue;
        last = Ms(t);
        keys.push_back({{"time", last}, {"type", "linear"}, {"value", float(r)}});
      }
      roll = keys;
    } else {
      roll = ConstantRoll(samples[0].second);
    }
  } else {
    roll = ConstantRoll(rollAt(0));
  }
  AddCamera(camera, name, target, eye, parent, std::move(roll));
}

// The light is placed below its node's object, which carries the movement; position and direction
// are therefore given relative to the node. Kinds the scene cannot express are reported and add no
// object.
void Importer::Light(const aiNode* node, const aiLight* light, int parent) {
  const std::string name = Trimmed(light->mName.C_Str());
  const char* kind = light->mType == aiLightSource_POINT         ? "omni"
                     : light->mType == aiLightSource_SPOT        ? "spot"
                     : light->mType == aiLightSource_DIRECTIONAL ? "directional"
                                                                 : nullptr;
  if (!kind) {
    Warn("light \"" + name + "\": ambient and area lights are left out");
    return;
  }
  if (light->mType != aiLightSource_DIRECTIONAL && (light->mAttenuationLinear != 0 || light->mAttenuationQuadratic != 0))
    Warn("light \"" + name + "\": the scene file holds no range or attenuation; the light reaches everywhere undimmed");
  (void)node;
  Json object = Json::object();
  object["kind"] = kind;
  object["name"] = name;
  object["parent"] = parent;
  object["rest"] = {{"position", Vec(frame_.Point(light->mPosition))}};
  object["colour"] = Json::array({light->mColorDiffuse.r, light->mColorDiffuse.g, light->mColorDiffuse.b});
  // A point light shines all round and needs no target.
  if (light->mType != aiLightSource_POINT) {
    aiVector3D direction = light->mDirection;
    if (direction.Length() <= 0) direction = aiVector3D(0, 0, -1);
    direction.Normalize();
    Json target = Json::object();
    target["kind"] = "group";
    target["name"] = name + ".target";
    target["parent"] = parent;
    // Scaled back in the same way as a camera's target, to lie 100 player units along the beam.
    target["rest"] = {{"position", Vec(frame_.Point(light->mPosition + direction * (kAimDistance / std::max(frame_.scale, 1e-6f))))}};
    object["target"] = AddObject(target);
  }
  if (light->mType == aiLightSource_SPOT) {
    object["theta"] = light->mAngleInnerCone;
    object["phi"] = light->mAngleOuterCone;
  }
  AddObject(object);
}

// Adds the node's object before anything below it, so a parent's index is known, and smaller, when
// its children are added. Child nodes come last, after the node's meshes, cameras and lights.
void Importer::Node(const aiNode* node, int parent) {
  const std::string name = Trimmed(node->mName.C_Str());
  Json object = Json::object();
  object["kind"] = "group";
  object["name"] = name;
  if (parent >= 0) object["parent"] = parent;
  NodeTM(node, object);

  // A node with one mesh in one part is that mesh; otherwise its meshes hang below it.
  std::vector<std::pair<unsigned, PartOut>> parts;
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    const unsigned mesh = node->mMeshes[i];
    for (const PartOut& part : Mesh(mesh)) parts.push_back({mesh, part});
  }
  // A skinned part always becomes a child, even when it is alone, and the node itself stays a
  // plain group. A node with two parts gives a group with the children name.0 and name.1.
  const bool single = parts.size() == 1 && s_->mMeshes[parts[0].first]->mNumBones == 0;
  if (single) {
    object["kind"] = "mesh";
    object["geometry"] = parts[0].second.geometry;
    object["material"] = s_->mMeshes[parts[0].first]->mMaterialIndex;
  }
  const int self = AddObject(object);
  nodeObjects_[node] = self;
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    // Counts uses and not distinct meshes: one mesh under two nodes adds to both totals twice.
    ++meshes_;
    for (const PartOut& part : Mesh(node->mMeshes[i])) triangles_ += part.triangles;
  }
  if (!single) {
    size_t k = 0;
    for (const auto& [mesh, part] : parts) {
      const aiMesh* m = s_->mMeshes[mesh];
      Json child = Json::object();
      child["kind"] = m->mNumBones ? "skinned" : "mesh";
      child["name"] = Trimmed(name + "." + std::to_string(k++));
      child["parent"] = self;
      child["material"] = m->mMaterialIndex;
      child["geometry"] = part.geometry;
      const int at = AddObject(child);
      if (m->mNumBones) {
        size_t index = 0;
        for (const PartOut& p : Mesh(mesh)) {
          // Geometry names differ between the parts of a mesh, so the name finds the part's
          // position. The bones wait, as their nodes may not have objects yet.
          if (p.geometry == part.geometry) skins_.push_back({at, mesh, index});
          ++index;
        }
      }
    }
  }
  // Cameras and lights belong to the node that bears their name, which is how the library links
  // them.
  for (unsigned i = 0; i < s_->mNumCameras; ++i)
    if (s_->mCameras[i]->mName == node->mName) Camera(node, s_->mCameras[i], self);
  for (unsigned i = 0; i < s_->mNumLights; ++i)
    if (s_->mLights[i]->mName == node->mName) Light(node, s_->mLights[i], self);
  for (unsigned i = 0; i < node->mNumChildren; ++i) Node(node->mChildren[i], self);
}

ImportResult Importer::Run() {
  base_ = FileWord(o_.scene.empty() ? o_.model.stem().string() : o_.scene);
  isGltf_ = false;
  if (s_->mMetaData) {
    aiString format;
    if (s_->mMetaData->Get("SourceAsset_Format", format)) isGltf_ = std::string(format.C_Str()).find("glTF") != std::string::npos;
  }
  if (s_->mNumAnimations) {
    anim_ = s_->mAnimations[0];
    if (s_->mNumAnimations > 1)
      Warn("the model has " + std::to_string(s_->mNumAnimations) + " animations; only the first, \"" +
           std::string(anim_->mName.C_Str()) + "\", is imported");
    for (unsigned i = 0; i < anim_->mNumChannels; ++i) channels_[anim_->mChannels[i]->mNodeName.C_Str()] = anim_->mChannels[i];
    if (anim_->mNumMorphMeshChannels || anim_->mNumMeshChannels) Warn("morph and mesh animations are left out");
  }
  Materials();
  Node(s_->mRootNode, -1);

  // Bones: the node objects that move each skinned part, with the offset from the mesh's
  // rest to the bone.
  for (const Pending& skin : skins_) {
    const aiMesh* m = s_->mMeshes[skin.mesh];
    const PartOut& part = meshParts_[skin.mesh][skin.part];
    Json bones = Json::array();
    for (unsigned b : part.bones) {
      const aiBone* bone = m->mBones[b];
      const aiNode* node = s_->mRootNode->FindNode(bone->mName);
      if (!node || !nodeObjects_.count(node))
        throw std::runtime_error("damaged model: bone \"" + std::string(bone->mName.C_Str()) + "\" names no node");
      aiVector3D scaling, position;
      aiQuaternion rotation;
      frame_.Transform(bone->mOffsetMatrix).Decompose(scaling, rotation, position);
      const AxisAngle r = AxisAngleOf(rotation);
      bones.push_back({{"object", nodeObjects_[node]},
                       {"translation", Vec(position)},
                       {"axis", Vec(r.axis)},
                       {"angle", r.angle},
                       {"scale", Vec(scaling)}});
    }
    objects_[size_t(skin.object)]["bones"] = bones;
  }

  int cameras = 0;
  for (const Json& object : objects_) cameras += object["kind"] == "camera";
  {
    // After the model's own cameras, one that shows the whole model: from above one of the
    // four upper corners of its bounds, looking down at 30 degrees, the corner chosen as the one
    // that sees most of the model's front faces (a floor from above, a wall from its front).
    aiVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    const float c30 = std::cos(float(kPi / 6)), s30 = 0.5f, s45 = std::sqrt(0.5f);
    const aiVector3D corners[] = {{-s45 * c30, s30, -s45 * c30}, {s45 * c30, s30, -s45 * c30},
                                  {-s45 * c30, s30, s45 * c30}, {s45 * c30, s30, s45 * c30}};
    const char* cornerNames[] = {"front left", "front right", "back left", "back right"};
    double seen[4] = {0, 0, 0, 0};
    std::function<void(const aiNode*)> walk = [&](const aiNode* n) {
      const aiMatrix4x4 w = frame_.Transform(WorldAt(n, 0));
      for (unsigned i = 0; i < n->mNumMeshes; ++i) {
        const aiMesh* m = s_->mMeshes[n->mMeshes[i]];
        std::vector<aiVector3D> points(m->mNumVertices);
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
          const aiVector3D p = points[v] = w * frame_.Point(m->mVertices[v]);
          low = aiVector3D(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
          high = aiVector3D(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
        }
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
          const aiFace& face = m->mFaces[f];
          if (face.mNumIndices != 3) continue;
          // The model's counter-clockwise front faces, mirrored into the player's axes: the
          // front side is the negated cross product. Its length is twice the area.
          const aiVector3D& a = points[face.mIndices[0]];
          const aiVector3D front = ((points[face.mIndices[1]] - a) ^ (points[face.mIndices[2]] - a)) * -1.0f;
          for (int k = 0; k < 4; ++k) seen[k] += std::max(0.0f, front * corners[k]);
        }
      }
      for (unsigned i = 0; i < n->mNumChildren; ++i) walk(n->mChildren[i]);
    };
    walk(s_->mRootNode);
    if (low.x > high.x) low = high = aiVector3D(0, 0, 0);
    int corner = 0;
    for (int k = 1; k < 4; ++k)
      if (seen[k] > seen[corner] * 1.001) corner = k;
    const aiVector3D centre = (low + high) * 0.5f;
    const float radius = std::max(0.5f * (high - low).Length(), 0.5f);
    const float distance = std::max(radius / std::sin(kDefaultFov / 2) * 1.05f, radius + 1.5f);
    const aiVector3D eye = centre + corners[corner] * distance;
    Json aim = {{"kind", "group"}, {"name", "overview.target"}, {"rest", {{"position", Vec(centre)}}}};
    const int aimIndex = AddObject(aim);
    Json camera = {{"kind", "camera"}, {"name", "overview"}, {"rest", {{"position", Vec(eye)}}},
                   {"target", aimIndex}, {"fov", kDefaultFov}, {"far", std::max(1000.0f, 4 * distance)}};
    AddObject(camera);
    char where[240];
    std::snprintf(where, sizeof where,
                  "camera %d, the overview, looks 30 degrees down at (%g, %g, %g) from (%g, %g, %g), above the %s corner",
                  cameras, double(centre.x), double(centre.y), double(centre.z), double(eye.x), double(eye.y), double(eye.z),
                  cornerNames[corner]);
    overview_ = where;
    overviewCorner_ = corners[corner];
  }
  bool hasLight = false;
  for (const Json& object : objects_) {
    const std::string kind = object["kind"];
    hasLight = hasLight || kind == "omni" || kind == "spot" || kind == "directional";
  }
  if (!hasLight) {
    // Light from over the shoulder of the overview camera, so that an unlit model still shows
    // its shape.
    const aiVector3D from = (overviewCorner_ + aiVector3D(0, 0.5f, 0)).Normalize() * 3.7f;
    const int aim = AddObject({{"kind", "group"}, {"name", "light.target"}});
    AddObject({{"kind", "directional"}, {"name", "light"}, {"rest", {{"position", Vec(from)}}},
               {"target", aim}, {"colour", Json::array({1, 1, 1})}});
  }

  for (const Json& object : objects_)
    if (!AllFinite(object))
      throw std::runtime_error("damaged model: " + object["kind"].get<std::string>() + " \"" + object["name"].get<std::string>() +
                               "\" holds a number that is not finite");
  Json scene = Json::object();
  const double duration = anim_ ? anim_->mDuration : 0;
  const int length = anim_ && duration > 0 ? std::max(1, Ms(duration)) : 0;
  scene["length"] = std::max(length, lastKeyMs_) > 0 ? std::max(length, lastKeyMs_) : 1000;
  scene["materials"] = materials_;
  scene["objects"] = Json(objects_);
  // Through the file and back: the source then reads as decompile writes it (names where
  // they are unique) and is known to build.
  const std::vector<uint8_t> bytes = SceneJsonToFile(scene);
  ImportResult result;
  result.sceneFile = base_ + ".scn";
  const std::string text = WriteJson(SceneFileToJson(bytes));
  files_[result.sceneFile + kSceneSourceSuffix] = std::vector<uint8_t>(text.begin(), text.end());

  // scenes.json and textures.json: the folder's own, with the new entries added.
  const fs::path scenesPath = o_.folder / "scenes.json", texturesPath = o_.folder / "textures.json";
  for (const fs::path& list : {scenesPath, texturesPath})
    if (const std::string what = NotRegular(list); !what.empty())
      throw std::runtime_error(list.string() + " is " + what + "; import writes only regular files, so nothing was written");
  Json scenes = Json::object();
  if (fs::exists(scenesPath)) {
    const auto old = ReadAtMost(scenesPath, kMaxListBytes);
    scenes = ParseJson(std::string(old.begin(), old.end()));
  }
  if (!scenes.is_object()) throw std::runtime_error(scenesPath.string() + ": not a JSON object of scenes");
  if (scenes.contains(result.sceneFile))
    throw std::runtime_error(scenesPath.string() + " already lists " + result.sceneFile + "; choose another --scene");
  scenes[result.sceneFile] = {
      {"Params", {{"filename", result.sceneFile}, {"fog_percentage", 100}, {"bg_color", "#FF000000"},
                  {"fog_color", "#00000000"}, {"ambient_color", "#00404040"}}},
      {"Materials", materialPack_}};
  const std::string scenesText = WriteJson(scenes);
  files_["scenes.json"] = std::vector<uint8_t>(scenesText.begin(), scenesText.end());

  Json textures = Json::array();
  if (fs::exists(texturesPath)) {
    const auto old = ReadAtMost(texturesPath, kMaxListBytes);
    textures = ParseJson(std::string(old.begin(), old.end()));
  }
  if (!textures.is_array()) throw std::runtime_error(texturesPath.string() + ": not a JSON array of textures");
  std::set<std::string> listed;
  for (const Json& t : textures)
    if (t.is_object() && t.contains("filename") && t["filename"].is_string()) listed.insert(Lower(t["filename"]));
  for (const std::string& name : textureNames_) {
    if (listed.count(Lower(name))) continue;
    textures.push_back({{"filename", name}, {"mipmaps", 0}, {"color_key", "#00000000"}, {"testing_threshold", 0},
                        {"texture_format", 0}, {"compression", 0}});
  }
  if (!textureNames_.empty() || fs::exists(texturesPath)) {
    const std::string texturesText = WriteJson(textures);
    files_["textures.json"] = std::vector<uint8_t>(texturesText.begin(), texturesText.end());
  }

  result.files = std::move(files_);
  result.meshes = meshes_;
  result.triangles = triangles_;
  result.objects = objects_.size();
  result.overview = overview_;
  return result;
}

// The library's warnings about the model, gathered while it reads.
class WarningStream : public Assimp::LogStream {
 public:
  explicit WarningStream(std::vector<std::string>& out) : out_(out) {}
  void write(const char* message) override {
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Cuts the logger's prefix up to the first colon: "Warn,  T0: no normals" is kept as "no
    // normals".
    const size_t at = text.find(": ");
    out_.push_back(at == std::string::npos ? text : text.substr(at + 2));
  }

 private:
  std::vector<std::string>& out_;
};

void CheckOptions(const ImportOptions& options) {
  if (!fs::exists(options.model)) throw std::runtime_error(options.model.string() + ": no such file");
  // A FIFO or device would block the reader or never end.
  if (!fs::is_regular_file(options.model)) throw std::runtime_error(options.model.string() + ": not a regular file");
  if (!(options.scale > 0) || !std::isfinite(options.scale)) throw std::runtime_error("--scale must be a number above 0");
  if (options.level < 0 || options.level > 4) throw std::runtime_error("--level must be 0 to 4");
  if (!(options.fps > 0)) throw std::runtime_error("--fps must be a number above 0");
}

// Import writes regular files only: an output name that is there as a link, a folder or a
// special file is refused rather than followed or replaced.
void CheckDestinations(const ImportOptions& options, const ImportResult& result) {
  for (const auto& [name, bytes] : result.files) {
    if (!IsPlainFileName(name)) throw std::runtime_error("the import made a file name that is not plain: " + name);
    if (const std::string what = NotRegular(options.folder / name); !what.empty())
      throw std::runtime_error((options.folder / name).string() + " is " + what +
                               "; import writes only regular files, so nothing was written");
  }
}

class ReplyReader {
 public:
  explicit ReplyReader(const std::vector<uint8_t>& bytes) : b_(bytes) {}
  uint64_t Number(size_t size) {
    Need(size);
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v |= uint64_t(b_[at_ + i]) << (8 * i);
    at_ += size;
    return v;
  }
  std::string Text() {
    const uint64_t n = Number(8);
    Need(n);
    std::string out(b_.begin() + long(at_), b_.begin() + long(at_ + n));
    at_ += n;
    return out;
  }
  size_t Count(size_t smallest) {
    const uint64_t n = Number(8);
    if (n > (b_.size() - at_) / smallest) Damaged("a count runs past the end");
    return size_t(n);
  }
  bool AtEnd() const { return at_ == b_.size(); }
  [[noreturn]] static void Damaged(const std::string& why) {
    throw std::runtime_error("the import's child process gave a damaged result: " + why);
  }

 private:
  void Need(uint64_t n) const {
    if (n > b_.size() - at_) Damaged("it ends early");
  }
  const std::vector<uint8_t>& b_;
  size_t at_ = 0;
};

void PutNumber(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

template <typename Bytes>
void PutText(std::vector<uint8_t>& out, const Bytes& text) {
  PutNumber(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

constexpr char kReplyMagic[] = "stagewright import 1";

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::vector<uint8_t> EncodeImportResult(const ImportResult& result) {
  std::vector<uint8_t> out(std::begin(kReplyMagic), std::end(kReplyMagic) - 1);
  PutNumber(out, result.meshes);
  PutNumber(out, result.triangles);
  PutNumber(out, result.objects);
  PutText(out, result.sceneFile);
  PutText(out, result.overview);
  PutNumber(out, result.warnings.size());
  for (const std::string& w : result.warnings) PutText(out, w);
  PutNumber(out, result.files.size());
  for (const auto& [name, bytes] : result.files) {
    PutText(out, name);
    PutText(out, bytes);
  }
  return out;
}

ImportResult DecodeImportResult(const std::vector<uint8_t>& bytes) {
  const size_t magic = sizeof kReplyMagic - 1;
  if (bytes.size() < magic || !std::equal(bytes.begin(), bytes.begin() + magic, kReplyMagic))
    ReplyReader::Damaged("it does not start as one");
  const std::vector<uint8_t> body(bytes.begin() + magic, bytes.end());
  ReplyReader in(body);
  ImportResult result;
  result.meshes = size_t(in.Number(8));
  result.triangles = size_t(in.Number(8));
  result.objects = size_t(in.Number(8));
  result.sceneFile = in.Text();
  result.overview = Printable(in.Text());
  for (size_t n = in.Count(8); n > 0; --n) result.warnings.push_back(Printable(in.Text()));
  for (size_t n = in.Count(16); n > 0; --n) {
    std::string name = in.Text();
    const std::string data = in.Text();
    if (!IsPlainFileName(name)) ReplyReader::Damaged("a file name is not plain: \"" + Printable(name) + "\"");
    if (!result.files.emplace(std::move(name), std::vector<uint8_t>(data.begin(), data.end())).second)
      ReplyReader::Damaged("a file name comes twice");
  }
  if (!in.AtEnd()) ReplyReader::Damaged("bytes follow its end");
  if (!IsPlainFileName(result.sceneFile) || !result.files.count(result.sceneFile + kSceneSourceSuffix))
    ReplyReader::Damaged("its scene file is missing");
  return result;
}

ImportResult ConvertModel(const ImportOptions& options) {
  CheckOptions(options);
  std::vector<std::string> libraryMessages;
  Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
  auto* stream = new WarningStream(libraryMessages);
  Assimp::DefaultLogger::get()->attachStream(stream, Assimp::Logger::Warn | Assimp::Logger::Err);
  struct LoggerGuard {
    ~LoggerGuard() { Assimp::DefaultLogger::kill(); }
  } guard;

  Assimp::Importer library;
  library.SetPropertyInteger(AI_CONFIG_PP_LBW_MAX_WEIGHTS, 4);
  library.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, 0);
  const unsigned steps = aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_SortByPType |
                         aiProcess_JoinIdenticalVertices | aiProcess_LimitBoneWeights | aiProcess_ValidateDataStructure;
  const aiScene* scene = library.ReadFile(options.model.string(), steps);
  if (!scene || !scene->mRootNode) {
    std::string why = library.GetErrorString();
    if (why.find("bad_alloc") != std::string::npos)
      why = "reading it needs more memory than the limit of " + std::to_string(options.limits.megabytes) +
            " MB (--memory-limit raises it)";
    if (why.empty()) why = "the model is incomplete";
    throw std::runtime_error(options.model.string() + ": cannot read the model: " + why);
  }
  // A model without meshes is still worth a camera path or lights; one without any of them
  // holds nothing to bring in.
  if (scene->mNumMeshes == 0 && scene->mNumCameras == 0 && scene->mNumLights == 0)
    throw std::runtime_error(options.model.string() + ": the model holds no meshes, cameras or lights");
  // Faces the library had to drop mean a damaged file: the model would not look as made.
  for (const std::string& message : libraryMessages)
    if (message.find("out-of-range") != std::string::npos || message.find("out of range") != std::string::npos)
      throw std::runtime_error(options.model.string() + ": damaged model: " + message);

  std::vector<std::string> warnings;
  // What the library says of an OBJ's material file: a material or the whole file missing
  // leaves the model in default colours, which the author should hear of.
  for (const std::string& message : libraryMessages) {
    const std::string missingMaterial = "OBJ: failed to locate material ", missingFile = "OBJ: Unable to locate material file ";
    if (message.rfind(missingMaterial, 0) == 0) {
      const std::string name = message.substr(missingMaterial.size(), message.find(", creating") - missingMaterial.size());
      warnings.push_back("material \"" + name + "\" is not in the model's material file (.mtl); it gets the default colours");
    } else if (message.rfind(missingFile, 0) == 0) {
      warnings.push_back("material file \"" + message.substr(missingFile.size()) + "\" is not found beside the model");
    }
  }
  // The 3DS reader turns its z-up models y-up itself: --up z would turn them a second time.
  ImportOptions used = options;
  const int reader = library.GetPropertyInteger("importerIndex", -1);
  if (options.up == 'z' && reader >= 0 && size_t(reader) == library.GetImporterIndex(".3ds")) {
    used.up = 'y';
    warnings.push_back("3D Studio models arrive y-up from the reader; --up z changes nothing");
  }
  try {
    std::map<std::string, ThreeDsCamera> threeDsCameras;
    if (reader >= 0 && size_t(reader) == library.GetImporterIndex(".3ds"))
      threeDsCameras = ReadThreeDsCameras(ReadAtMost(options.model, kMaxModelBytes));
    ImportResult result = Importer(used, scene, warnings, std::move(threeDsCameras)).Run();
    result.warnings = std::move(warnings);
    return result;
  } catch (const Json::type_error&) {
    // The sources are JSON text: a name in the model that is not UTF-8 cannot go into them.
    throw std::runtime_error(options.model.string() + ": damaged model: a name is not valid UTF-8 text");
  }
}

ImportResult ImportModel(const ImportOptions& options) {
  CheckOptions(options);
  ImportResult result;
  try {
    result = DecodeImportResult(RunInChild([&] { return EncodeImportResult(ConvertModel(options)); }, options.limits));
  } catch (const std::runtime_error& error) {
    // The child's own refusals name the model already; its ends name the reading.
    const std::string why = error.what();
    if (why.rfind(options.model.string() + ": ", 0) == 0 || why.rfind(options.folder.string(), 0) == 0) throw;
    const bool limit = why.find("the limit") != std::string::npos;
    throw std::runtime_error(options.model.string() + ": cannot read the model: reading it " + why +
                             (limit ? " (--time-limit and --memory-limit raise the limits)" : ""));
  }
  CheckDestinations(options, result);
  // Never over another file: a name the folder holds already with other bytes stops the
  // import (the two list files are merged instead); one with the same bytes is left alone.
  std::vector<std::string> clashes;
  for (auto it = result.files.begin(); it != result.files.end();) {
    const fs::path path = options.folder / it->first;
    if (it->first != "scenes.json" && it->first != "textures.json" && fs::exists(path)) {
      if (ReadFile(path) == it->second) {
        it = result.files.erase(it);
        continue;
      }
      clashes.push_back(it->first);
    }
    ++it;
  }
  if (!clashes.empty()) {
    std::string list;
    for (const std::string& c : clashes) list += (list.empty() ? "" : ", ") + c;
    throw std::runtime_error(options.folder.string() + " already holds " + list +
                             "; nothing was written (import into another folder or choose another --scene)");
  }
  return result;
}

void WriteImport(const ImportOptions& options, const ImportResult& result) {
  CheckDestinations(options, result);
  fs::create_directories(options.folder);
  // Every file under a hidden temporary name first; only when all are written do they take
  // their names, so a full disk or a refusal leaves the folder as it was.
  std::vector<std::pair<fs::path, fs::path>> written;
  try {
    for (const auto& [name, bytes] : result.files) {
      const fs::path final = options.folder / name, temporary = options.folder / ("." + name + ".import-tmp");
      written.push_back({temporary, final});
      fs::remove(temporary);  // a leftover (or a link planted there) is replaced, never written through
      WriteFile(temporary, bytes);
    }
  } catch (...) {
    std::error_code ignored;
    for (const auto& [temporary, final] : written) fs::remove(temporary, ignored);
    throw;
  }
  for (const auto& [temporary, final] : written) fs::rename(temporary, final);
}

}  // namespace stagewright
