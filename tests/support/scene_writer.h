/*
 * Assembles scene bytes from the inside out. A body function writes the fields of one object kind,
 * SceneWriter::Object puts the common prefix before them, and Build writes the header, the
 * material records and then the object records, each behind a 32-bit size. The pieces are plain
 * byte vectors, so a test can hand over any bytes as a body or controller. Indices and flags are
 * written as given, without checks.
 */
#pragma once
// Builds binary scene files for tests, record by record (little-endian), so that each test
// shows the bytes that matter: the header, material records and object records with the
// kind-specific fields, each of which can be bent.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/controller_bytes.h"

namespace testsupport {

using SceneData = std::vector<uint8_t>;

// Little-endian field writer.
struct SceneBytes : ControllerBytes {
  // The length prefix is one byte, so text may have at most 255 characters: 256 would write a
  // length of 0 and still append all the characters, shifting every field after them.
  SceneBytes& Str(const std::string& s) {
    U8(uint8_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Str, Vec and Add return SceneBytes and can be chained with each other. After a run of
  // inherited writers such as U8 or U16, the functions below start a new statement before they use
  // these three again.
  SceneBytes& Vec(float x, float y, float z) {
    F32(x);
    F32(y);
    F32(z);
    return *this;
  }
  // Appends the bytes bare, with no length in front.
  SceneBytes& Add(const SceneData& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// Controllers that hold nothing: the reader uses the default it is given.
inline SceneData EmptyScalar() { return {0, 0, 0}; }
// The first byte tells a vector controller (1) from a scalar one (0); the 16-bit key count after
// it is zero.
inline SceneData EmptyVector() { return {1, 0, 0}; }
// A TM without keys: position and rotation from the rest pose, scale from the rest pose.
inline SceneData EmptyTM(bool rollForm = false) {
  // Three controllers in the fixed order position, rotation, scale. The roll form swaps the
  // rotation vector for a scalar, giving 1 0 0, 0 0 0, 1 0 0. Bodies with a target (camera,
  // mapped, spot and directional) use the roll form by default.
  SceneBytes b;
  b.Add(EmptyVector()).Add(rollForm ? EmptyScalar() : EmptyVector()).Add(EmptyVector());
  return b.bytes;
}

// The defaults leave an object unmoved: origin, no turn, unit scale. The axis is a unit vector
// even at angle 0.
struct RestPoseFields {
  std::array<float, 3> position{0, 0, 0};
  std::array<float, 3> axis{0, 0, 1};
  float angle = 0;
  std::array<float, 3> scale{1, 1, 1};
};

// Marks an absent reference in a 16-bit index field, such as the parent of a top-level object.
inline constexpr uint16_t kNoIndex = 0xFFFF;

// Kind-specific fields after the common prefix.
inline SceneData GroupBody(const SceneData& tm = EmptyTM()) { return tm; }
inline SceneData MeshBody(uint8_t flags, uint16_t material, const std::string& geometry, const SceneData& tm = EmptyTM()) {
  SceneBytes b;
  b.U8(flags).U16(material);
  b.Str(geometry).Add(tm);
  return b.bytes;
}
// One bone of a skin: the index of the object that drives it, then a pose with the same defaults
// as RestPoseFields.
struct BoneFields {
  uint16_t object = 0;
  std::array<float, 3> translation{0, 0, 0};
  std::array<float, 3> axis{0, 0, 1};
  float angle = 0;
  std::array<float, 3> scale{1, 1, 1};
};
// Unlike the other bodies, a skin carries no TM. The bone count is one byte, so at most 255 bones
// fit, and it stands before the geometry name while the bones follow the name.
inline SceneData SkinBody(uint8_t flags, uint16_t material, const std::string& geometry,
                      const std::vector<BoneFields>& bones) {
  SceneBytes b;
  b.U8(flags).U16(material).U8(uint8_t(bones.size()));
  b.Str(geometry);
  for (const BoneFields& bone : bones) {
    b.U16(bone.object);
    b.Vec(bone.translation[0], bone.translation[1], bone.translation[2]);
    b.Vec(bone.axis[0], bone.axis[1], bone.axis[2]);
    b.F32(bone.angle);
    b.Vec(bone.scale[0], bone.scale[1], bone.scale[2]);
  }
  return b.bytes;
}
inline SceneData BillboardBody(uint8_t flags, uint16_t material, float width, float height,
                           const SceneData& tm = EmptyTM()) {
  SceneBytes b;
  b.U8(flags).U16(material).F32(width).F32(height);
  b.Add(tm);
  return b.bytes;
}
// The target index comes first here, whereas the lights start with their colour. The field-of-view
// controller goes after the TM.
inline SceneData CameraBody(uint16_t target, float fov = 0.785398f, float farPlane = 1000.0f,
                        const SceneData& tm = EmptyTM(true), const SceneData& fovController = EmptyScalar()) {
  SceneBytes b;
  b.U16(target).F32(fov).F32(farPlane);
  b.Add(tm).Add(fovController);
  return b.bytes;
}
inline SceneData OmniBody(std::array<float, 3> colour = {1, 1, 1}, const SceneData& tm = EmptyTM(),
                      const SceneData& colourController = EmptyVector()) {
  SceneBytes b;
  b.Vec(colour[0], colour[1], colour[2]).Add(tm).Add(colourController);
  return b.bytes;
}
// Aimed lights share one layout: colour, target, their angles if they have some, TM, colour
// controller. OmniBody is the same without target and angles.
inline SceneData MappedBody(uint16_t target, float cone = 0.785398f, std::array<float, 3> colour = {1, 1, 1},
                        const SceneData& tm = EmptyTM(true), const SceneData& colourController = EmptyVector()) {
  SceneBytes b;
  b.Vec(colour[0], colour[1], colour[2]).U16(target).F32(cone);
  b.Add(tm).Add(colourController);
  return b.bytes;
}
inline SceneData SpotBody(uint16_t target, float theta, float phi, std::array<float, 3> colour = {1, 1, 1},
                      const SceneData& tm = EmptyTM(true), const SceneData& colourController = EmptyVector()) {
  SceneBytes b;
  b.Vec(colour[0], colour[1], colour[2]).U16(target).F32(theta).F32(phi);
  b.Add(tm).Add(colourController);
  return b.bytes;
}
inline SceneData DirectionalBody(uint16_t target, std::array<float, 3> colour = {1, 1, 1},
                             const SceneData& tm = EmptyTM(true), const SceneData& colourController = EmptyVector()) {
  SceneBytes b;
  b.Vec(colour[0], colour[1], colour[2]).U16(target);
  b.Add(tm).Add(colourController);
  return b.bytes;
}
inline SceneData ForceBody(uint8_t falloff, const SceneData& tm = EmptyTM()) {
  SceneBytes b;
  b.U8(falloff);
  b.Add(tm);
  return b.bytes;
}
// The link count is one byte, so at most 255 links fit.
inline SceneData ParticlesBody(uint8_t flags, uint16_t material, const std::vector<uint16_t>& links,
                           const SceneData& tm = EmptyTM()) {
  SceneBytes b;
  b.U8(flags).U16(material).U8(uint8_t(links.size()));
  for (uint16_t link : links) b.U16(link);
  b.Add(tm);
  return b.bytes;
}

// Collects finished records and joins them in Build. Objects refer to each other by their position
// in the order of Object calls, counted from 0, so inserting a call renumbers the later ones.
// Build changes nothing, so a test can alter the public header fields and build again.
class SceneWriter {
 public:
  uint32_t magic = 0x454E4353u;
  uint16_t version = 0x240;
  uint32_t sceneLength = 1000;
  std::optional<uint16_t> materialCount, objectCount;  // override the counts of the records

  // A material record; extra bytes go after the fields, inside the record.
  SceneWriter& Material(const std::string& name, std::array<uint8_t, 3> diffuse = {255, 255, 255},
                        std::array<uint8_t, 3> ambient = {255, 255, 255}, const std::string& texture = "",
                        const SceneData& controller = EmptyScalar(), uint8_t kind = 1, const SceneData& extra = {}) {
    SceneBytes b;
    b.U8(kind);
    b.Str(name);
    b.U8(diffuse[0]).U8(diffuse[1]).U8(diffuse[2]).U8(ambient[0]).U8(ambient[1]).U8(ambient[2]);
    b.Str(texture).Add(controller).Add(extra);
    materials_.push_back(b.bytes);
    // Remembered so that DeclareLastSize knows which list holds the newest record.
    lastWasObject_ = false;
    return *this;
  }

  // An object record: the common prefix and the kind's fields.
  SceneWriter& Object(uint8_t kind, const std::string& name, uint16_t parent, const SceneData& body,
                      const RestPoseFields& rest = {}) {
    SceneBytes b;
    b.U8(kind);
    b.Str(name);
    b.U16(parent);
    b.Vec(rest.position[0], rest.position[1], rest.position[2]);
    b.Vec(rest.axis[0], rest.axis[1], rest.axis[2]);
    b.F32(rest.angle);
    b.Vec(rest.scale[0], rest.scale[1], rest.scale[2]);
    b.Add(body);
    objects_.push_back(b.bytes);
    lastWasObject_ = true;
    return *this;
  }

  // Overrides the size field of the record added last.
  SceneWriter& DeclareLastSize(uint32_t size) {
    // Needs a record added before it. The override sticks to that record even when more follow:
    // after two objects it holds index 1 in the object list. A second call replaces the first, so
    // one record at a time can carry a false size.
    lastSize_ = size;
    sizedIsObject_ = lastWasObject_;
    sizedIndex_ = (lastWasObject_ ? objects_.size() : materials_.size()) - 1;
    return *this;
  }

  SceneData Build() const {
    SceneBytes b;
    b.bytes.resize(4);
    // Copied in the host's byte order, which on a little-endian machine puts 53 43 4E 45 at the
    // start.
    std::memcpy(b.bytes.data(), &magic, 4);
    // An override changes just the number in the header; the records that were added are still
    // written in full.
    b.U16(version).U16(materialCount.value_or(uint16_t(materials_.size())));
    b.U16(objectCount.value_or(uint16_t(objects_.size())));
    b.I32(int32_t(sceneLength));
    auto put = [&](const std::vector<SceneData>& records, bool objects) {
      for (size_t i = 0; i < records.size(); ++i) {
        // Both lists count from 0, so the index alone could match a material and an object; the
        // flag picks the right list.
        const bool sized = i == sizedIndex_ && lastSize_ && sizedIsObject_ == objects;
        // The size covers the record's bytes but not these four. A false size leaves the record
        // itself unchanged.
        b.I32(int32_t(sized ? *lastSize_ : uint32_t(records[i].size())));
        b.Add(records[i]);
      }
    };
    put(materials_, false);
    put(objects_, true);
    return b.bytes;
  }

 private:
  std::vector<SceneData> materials_;
  std::vector<SceneData> objects_;
  std::optional<uint32_t> lastSize_;
  bool sizedIsObject_ = false;
  // Position within materials_ or objects_, as sizedIsObject_ says; it has meaning only while
  // lastSize_ is set.
  size_t sizedIndex_ = 0;
  bool lastWasObject_ = false;
};

// A scene with one object of every kind under a group, a textured material with a keyed
// opacity and a camera and mapped light aimed at the group.
inline SceneData EveryKindOfObjectScene() {
  SceneWriter w;
  w.Material("wood", {1, 2, 3}, {4, 5, 6}, "wood.png",
             ControllerBytes().U8(0).U16(2).Times({0, 100}).ScalarKey(0, 1, 0.3f, 0.6f).ScalarKey(2, 0).bytes);
  // Index 2 is root, the third Object call. The camera and the beam name it before its record
  // appears, so a reader has to cope with forward references.
  w.Object(5, "cam", kNoIndex, CameraBody(2));
  w.Object(7, "beam", 2, MappedBody(2));
  w.Object(0, "root", kNoIndex, GroupBody(), {{1, 2, 3}, {0, 1, 0}, 0.5f, {2, 2, 2}});
  w.Object(2, "box", 2, MeshBody(1, 0, "box.geo"));
  // The bones are objects 3 (box) and 2 (root), each with the default pose.
  w.Object(3, "skin", 2, SkinBody(2, 0, "skin.geo", {{3}, {2}}));
  w.Object(4, "board", 2, BillboardBody(0, 1, 2, 2));
  w.Object(6, "omni", kNoIndex, OmniBody());
  w.Object(9, "sun", kNoIndex, DirectionalBody(3));
  w.Object(10, "wind", 2, ForceBody(0));
  w.Object(11, "sparks", 2, ParticlesBody(0, 0xFFFF, {9, 9}));
  return w.Build();
}

}  // namespace testsupport
