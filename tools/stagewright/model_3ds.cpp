/*
 * Walks the nested chunks of a 3DS file and collects camera targets, banks and their key tracks
 * into a map by name. Chunks calls a visitor for each chunk in a range, and ReadThreeDsCameras
 * nests such visitors, one for each level, over a single shared Reader. Nested reads move that
 * Reader, so visitors seek to their own data before reading. Camera objects in the editor section
 * create the map's entries; keyframer nodes only add to existing ones, so tracks are kept only if
 * the editor section comes first.
 */
#include "model_3ds.h"

#include <algorithm>
#include <cstring>

namespace stagewright {
namespace {

// Chunk ids: the file, the editor's objects and their cameras, the keyframer's camera and
// target nodes with their headers and tracks.
enum : uint16_t {
  kMain = 0x4D4D,
  kEditor = 0x3D3D,
  kObject = 0x4000,
  kCamera = 0x4700,
  kKeyframer = 0xB000,
  kCameraNode = 0xB003,
  kTargetNode = 0xB004,
  kNodeHeader = 0xB010,
  kPositionTrack = 0xB020,
  kRollTrack = 0xB024,
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : d_(data), n_(size) {}
  // The subtraction cannot wrap, because Byte, Name and Seek all keep at_ at or below n_.
  bool Has(size_t bytes) const { return bytes <= n_ - at_; }
  uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  ThreeDsPoint Point() {
    ThreeDsPoint p;
    p.x = F32(), p.y = F32(), p.z = F32();
    return p;
  }
  std::string Name() {
    std::string s;
    while (at_ < n_ && d_[at_] != 0 && s.size() < 256) s += char(d_[at_++]);
    if (at_ < n_) ++at_;
    return s;
  }
  size_t at() const { return at_; }
  void Seek(size_t to) { at_ = std::min(to, n_); }

 private:
  // Past the end this gives 0 without moving, so a truncated file yields zeros instead of reads
  // outside the buffer.
  uint8_t Byte() { return at_ < n_ ? d_[at_++] : 0; }
  const uint8_t* d_;
  size_t n_;
  size_t at_ = 0;
};

// Calls visit(id, reader positioned at the chunk's data, end) for each chunk in [from, end).
template <typename Visit>
void Chunks(Reader& r, size_t from, size_t end, Visit visit) {
  for (size_t at = from; at + 6 <= end;) {
    r.Seek(at);
    const uint16_t id = r.U16();
    const uint32_t length = r.U32();
    // The length includes the 6-byte header. A smaller one is refused, since a length of 0 would
    // keep the loop on the same chunk forever.
    if (length < 6 || length > end - at) return;
    visit(id, at + 6, at + length);
    at += length;
  }
}

// A keyframer track: flags, eight unused bytes, the key count; each key its frame, the spline
// flags and the spline values they announce, then the value.
template <typename Value>
void Track(Reader& r, size_t end, std::vector<std::pair<uint32_t, Value>>& keys, Value (*read)(Reader&), size_t valueBytes) {
  if (!r.Has(14)) return;
  r.U16(), r.U32(), r.U32();
  const uint32_t count = r.U32();
  // The count comes from the file, so the chunk's end bounds the loop as well.
  for (uint32_t k = 0; k < count && r.at() + 6 <= end; ++k) {
    const uint32_t frame = r.U32();
    const uint16_t spline = r.U16();
    // Each set bit among the low five announces one float to skip: 0x0005 has two, so 8 bytes.
    for (int bit = 0; bit < 5; ++bit)
      if (spline & (1 << bit)) r.F32();
    if (r.at() + valueBytes > end) return;
    keys.push_back({frame, read(r)});
  }
}

ThreeDsPoint ReadPoint(Reader& r) { return r.Point(); }
float ReadFloat(Reader& r) { return r.F32(); }

}  // namespace

std::map<std::string, ThreeDsCamera> ReadThreeDsCameras(const std::vector<uint8_t>& file) {
  std::map<std::string, ThreeDsCamera> cameras;
  Reader r(file.data(), file.size());
  Chunks(r, 0, file.size(), [&](uint16_t id, size_t from, size_t end) {
    if (id != kMain) return;
    Chunks(r, from, end, [&](uint16_t id, size_t from, size_t end) {
      if (id == kEditor) {
        Chunks(r, from, end, [&](uint16_t id, size_t from, size_t end) {
          if (id != kObject) return;
          r.Seek(from);
          const std::string name = r.Name();
          Chunks(r, r.at(), end, [&](uint16_t id, size_t from, size_t end) {
            if (id != kCamera || end - from < 32) return;
            r.Seek(from);
            r.Point();  // the position: the keyframer's camera node places the camera
            ThreeDsCamera& camera = cameras[name];
            camera.target = r.Point();
            camera.bank = r.F32();
          });
        });
      } else if (id == kKeyframer) {
        Chunks(r, from, end, [&](uint16_t id, size_t from, size_t end) {
          if (id != kCameraNode && id != kTargetNode) return;
          // Both node kinds are looked up by the camera's name, so the chunk id decides which
          // track is taken.
          const bool target = id == kTargetNode;
          std::string name;
          Chunks(r, from, end, [&](uint16_t id, size_t from, size_t end) {
            r.Seek(from);
            if (id == kNodeHeader) name = r.Name();
            // Tracks count only after the header has given the name. Names without a camera object
            // are passed over, so the lookup below never adds an entry.
            if (name.empty() || !cameras.count(name)) return;
            ThreeDsCamera& camera = cameras[name];
            if (id == kPositionTrack && target) Track(r, end, camera.targetKeys, &ReadPoint, 12);
            if (id == kRollTrack && !target) Track(r, end, camera.rollKeys, &ReadFloat, 4);
          });
        });
      }
    });
  });
  return cameras;
}

}  // namespace stagewright
