// Controllers in script.txt and in scene sources, for the preview's editor.
#include "editor_curve.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

#include "animation/controller.h"
#include "animation/controller3d.h"
#include "datastore/byte_reader.h"
#include "editor_json.h"
#include "editor_script.h"
#include "timeline/script_text.h"

namespace stagewright {
namespace {

// Turns a controller written in a source's text into a Curve, writes edited keys back as small
// text replacements, and samples a curve over time. ReadCurve and WriteCurve both branch on
// ref.file: script.txt goes through ReadScriptCommands and WithKeys, other files through
// ReadJsonSpans, At and JsonKeys. Nothing is cached: they parse the text they are given, so the
// places used for a replacement belong to that same text. CurveSampler encodes the keys again and
// lets the player's controllers evaluate them. SceneListCurves and SceneCurves find key lists and
// build the paths that At follows later.
float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// The result points into commands, so the caller must keep that vector alive while using it. A ref
// left over from an earlier text gives nullptr when its line or parameter no longer holds keys; an
// empty keys() counts as no curve too.
const ScriptParam* ScriptKeys(const std::vector<ScriptCommand>& commands, const CurveRef& ref) {
  for (const ScriptCommand& command : commands)
    if (command.line == ref.line && ref.param >= 0 && size_t(ref.param) < command.params.size() &&
        command.params[size_t(ref.param)].kind == ScriptParam::kKeys && !command.params[size_t(ref.param)].keys.empty())
      return &command.params[size_t(ref.param)];
  return nullptr;
}

ControllerKeyBits ScalarBits(const CurveKey& key) {
  return {key.time, key.type, BitsOf(key.value[0]), BitsOf(key.value1[0]), BitsOf(key.value2[0])};
}

// The node at a path of member names and array positions.
const JsonSpanNode* At(const JsonSpanNode& root, const std::string& path) {
  // For "objects/1/position" this steps to the member objects, then its second item, then that
  // item's member position. An empty path gives the root itself. The result points into root.
  const JsonSpanNode* node = &root;
  std::istringstream parts(path);
  for (std::string part; node && std::getline(parts, part, '/');) {
    if (node->kind == JsonSpanNode::kObject) {
      node = node->Member(part);
    } else if (node->kind == JsonSpanNode::kArray && !part.empty() &&
               part.find_first_not_of("0123456789") == std::string::npos && std::stoul(part) < node->items.size()) {
      node = &node->items[std::stoul(part)];
    } else {
      // A part that does not fit the node, such as a name on an array or anything below a number,
      // ends the walk with nullptr.
      node = nullptr;
    }
  }
  return node;
}

// On false, out may already hold the first components; callers must drop the key they were
// filling.
bool Vector(const JsonSpanNode* node, float out[3]) {
  if (!node || node->kind != JsonSpanNode::kArray || node->items.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (node->items[i].kind != JsonSpanNode::kNumber) return false;
    out[i] = float(node->items[i].number);
  }
  return true;
}

// A key list as scene sources write it: [{"time", "type", "value", ["value1", "value2"]}].
std::optional<Curve> JsonKeys(const JsonSpanNode* node) {
  // An empty list is no curve, so a Curve that comes from here has at least one key and one key
  // per item, in the same order.
  if (!node || node->kind != JsonSpanNode::kArray || node->items.empty()) return std::nullopt;
  Curve curve;
  for (const JsonSpanNode& item : node->items) {
    if (item.kind != JsonSpanNode::kObject) return std::nullopt;
    const JsonSpanNode *time = item.Member("time"), *type = item.Member("type"), *value = item.Member("value");
    if (!time || time->kind != JsonSpanNode::kNumber || !type || !value) return std::nullopt;
    CurveKey key;
    key.time = int32_t(time->number);
    if (type->kind == JsonSpanNode::kString) {
      const auto code = KeyCurveCode(type->string);
      if (!code) return std::nullopt;
      key.type = *code;
    } else if (type->kind == JsonSpanNode::kNumber) {
      key.type = uint8_t(type->number);
    } else {
      return std::nullopt;
    }
    // Whatever is not a number is taken as three components here; Vector then turns down the
    // values that are not arrays of three numbers.
    const int dims = value->kind == JsonSpanNode::kNumber ? 1 : 3;
    // The first key sets the dimension of the curve, and a later key that differs rejects the
    // whole list.
    if (&item != &node->items.front() && dims != curve.dims) return std::nullopt;
    curve.dims = dims;
    const char* shapes[] = {"value1", "value2"};
    float* shapeValues[] = {key.value1, key.value2};
    if (dims == 1) {
      key.value[0] = float(value->number);
      // A missing shape value is allowed and leaves the zeros that CurveKey starts with.
      for (int s = 0; s < 2; ++s)
        if (const JsonSpanNode* shape = item.Member(shapes[s])) {
          if (shape->kind != JsonSpanNode::kNumber) return std::nullopt;
          shapeValues[s][0] = float(shape->number);
        }
    } else {
      if (!Vector(value, key.value)) return std::nullopt;
      for (int s = 0; s < 2; ++s)
        if (const JsonSpanNode* shape = item.Member(shapes[s]); shape && !Vector(shape, shapeValues[s]))
          return std::nullopt;
    }
    curve.keys.push_back(key);
  }
  return curve;
}

std::string Numbers(const float* values, int dims) {
  if (dims == 1) return JsonFloatText(values[0]);
  return "[" + JsonFloatText(values[0]) + ", " + JsonFloatText(values[1]) + ", " + JsonFloatText(values[2]) + "]";
}

bool Zero(const float* values, int dims) {
  return std::all_of(values, values + dims, [](float v) { return v == 0; });
}

std::string KeyObjectText(const CurveKey& key, int dims) {
  std::string out = "{\"time\": " + std::to_string(key.time) + ", \"type\": \"" + KeyCurveName(key.type) +
                    "\", \"value\": " + Numbers(key.value, dims);
  // The shape values are left out only when both are zero; if either is set, both are written, so
  // a key with value1 0.5 also gets "value2": 0.
  if (!Zero(key.value1, dims) || !Zero(key.value2, dims))
    out += ", \"value1\": " + Numbers(key.value1, dims) + ", \"value2\": " + Numbers(key.value2, dims);
  return out + "}";
}

struct Replacement {
  TextSpan span;
  std::string text;
};

std::string Apply(std::string text, std::vector<Replacement> replacements) {
  // Works from the end of the text backwards, so that a replacement of another length does not
  // move the places still to be handled: of spans at 10 and 40, the one at 40 goes first. The
  // spans must not overlap. A span whose begin equals its end inserts.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.span.begin > b.span.begin; });
  for (const Replacement& r : replacements) text = text.substr(0, r.span.begin) + r.text + text.substr(r.span.end);
  return text;
}

// The changed fields of one key, each in its own place; the whole key when a shape value it
// never wrote has to be added.
void KeyChanges(const JsonSpanNode& item, const CurveKey& was, const CurveKey& now, int dims,
                std::vector<Replacement>& out) {
  const auto same = [dims](const float* a, const float* b) { return std::equal(a, a + dims, b); };
  const JsonSpanNode *value1 = item.Member("value1"), *value2 = item.Member("value2");
  // A member that is not in the text has no place to replace, so the object is rewritten. Past
  // this test, value1 and value2 are non-null wherever a changed shape value is written below.
  if ((!same(was.value1, now.value1) && !value1) || (!same(was.value2, now.value2) && !value2)) {
    out.push_back({item.span, KeyObjectText(now, dims)});
    return;
  }
  if (was.time != now.time) out.push_back({item.Member("time")->span, std::to_string(now.time)});
  if (was.type != now.type) {
    // The type keeps the form it had: a name stays a name and a number stays a number.
    const JsonSpanNode* type = item.Member("type");
    out.push_back({type->span, type->kind == JsonSpanNode::kString ? "\"" + KeyCurveName(now.type) + "\""
                                                                      : std::to_string(now.type)});
  }
  if (!same(was.value, now.value)) out.push_back({item.Member("value")->span, Numbers(now.value, dims)});
  if (!same(was.value1, now.value1)) out.push_back({value1->span, Numbers(now.value1, dims)});
  if (!same(was.value2, now.value2)) out.push_back({value2->span, Numbers(now.value2, dims)});
}

std::string WriteJsonKeys(const JsonSpanNode& list, const std::string& text, const Curve& old,
                          const std::vector<CurveKey>& keys) {
  const auto& items = list.items;
  const int dims = old.dims;
  std::vector<Replacement> changes;
  if (keys.size() == old.keys.size()) {
    // JsonKeys makes one key per item, so index i means the same key in items, old.keys and keys.
    for (size_t i = 0; i < keys.size(); ++i)
      if (!(keys[i] == old.keys[i])) KeyChanges(items[i], old.keys[i], keys[i], dims, changes);
    return Apply(text, changes);
  }
  // Finds the first position where the lists differ. With old A B C and new A X B C it is 1; the
  // rest of old from B equals the rest of keys after X, so this is one insertion.
  size_t first = 0;
  while (first < old.keys.size() && first < keys.size() && old.keys[first] == keys[first]) ++first;
  if (keys.size() == old.keys.size() + 1 &&
      std::equal(old.keys.begin() + long(first), old.keys.end(), keys.begin() + long(first) + 1)) {
    if (first < items.size())
      return Apply(text, {{{items[first].span.begin, items[first].span.begin}, KeyObjectText(keys[first], dims) + ", "}});
    return Apply(text, {{{items.back().span.end, items.back().span.end}, ", " + KeyObjectText(keys[first], dims)}});
  }
  // Requiring a key to remain means the old list had at least two, so the last key has a neighbour
  // before it at first - 1.
  if (keys.size() + 1 == old.keys.size() && !keys.empty() &&
      std::equal(keys.begin() + long(first), keys.end(), old.keys.begin() + long(first) + 1)) {
    // The separator must go with the key: from its start to the start of the next key or, for the
    // last key, from the end of the one before to its own end. Removing B from A, B, C leaves A,
    // C.
    const TextSpan span = first + 1 < items.size() ? TextSpan{items[first].span.begin, items[first + 1].span.begin}
                                                   : TextSpan{items[first - 1].span.end, items[first].span.end};
    return Apply(text, {{span, ""}});
  }
  // Any other change of count rewrites the whole list in one line. With no keys this gives "[]",
  // which JsonKeys then reads as no curve.
  std::string all = "[";
  for (const CurveKey& key : keys) all += (all.size() > 1 ? ", " : "") + KeyObjectText(key, dims);
  return Apply(text, {{list.span, all + "]"}});
}

// Little-endian writer of the scene file's controller form.
struct Bytes {
  std::vector<uint8_t> out;
  void U8(uint32_t v) { out.push_back(uint8_t(v)); }
  // U8 keeps the low byte only, so 0x1234 goes out as 34 12; U32 sends its low half first in the
  // same way.
  void U16(uint32_t v) { U8(v), U8(v >> 8); }
  void U32(uint32_t v) { U16(v), U16(v >> 16); }
  void F(float v) { U32(BitsOf(v)); }
};

}  // namespace

std::optional<Curve> ReadCurve(const CurveRef& ref, const std::string& text) {
  if (ref.file == "script.txt") {
    const auto commands = ReadScriptCommands(text);
    const ScriptParam* param = ScriptKeys(commands, ref);
    if (!param) return std::nullopt;
    Curve curve;
    for (const ControllerKeyBits& bits : param->keys) {
      CurveKey key;
      key.time = bits.time;
      key.type = bits.type;
      key.value[0] = FloatOf(bits.value);
      key.value1[0] = FloatOf(bits.value1);
      key.value2[0] = FloatOf(bits.value2);
      curve.keys.push_back(key);
    }
    return curve;
  }
  const auto root = ReadJsonSpans(text);
  // JsonKeys copies the values out, so the curve does not depend on the tree, which ends with this
  // call.
  return root ? JsonKeys(At(*root, ref.path)) : std::nullopt;
}

std::string WriteCurve(const CurveRef& ref, const std::string& text, const std::vector<CurveKey>& keys) {
  if (ref.file == "script.txt") {
    const auto commands = ReadScriptCommands(text);
    const ScriptParam* param = ScriptKeys(commands, ref);
    if (!param) return text;
    const auto old = ReadCurve(ref, text);
    std::vector<ControllerKeyBits> bits;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Keys read from the text keep their exact bits (NaN payloads among them).
      const bool unchanged = i < param->keys.size() && old->keys[i] == keys[i];
      // After an insertion the later keys sit at other indices and fail the comparison, but
      // ScalarBits copies their floats bit for bit, so WithKeys can still match them with the old
      // ones.
      bits.push_back(unchanged ? param->keys[i] : ScalarBits(keys[i]));
    }
    return WithKeys(text, *param, bits);
  }
  const auto root = ReadJsonSpans(text);
  const JsonSpanNode* list = root ? At(*root, ref.path) : nullptr;
  const auto old = JsonKeys(list);
  // JsonKeys accepts a null node and answers nullopt, so this one test also covers text that does
  // not parse and a path that leads nowhere; list can be used below.
  if (!old) return text;
  return WriteJsonKeys(*list, text, *old, keys);
}

// Sets exactly one of scalar_ and vector_, which At relies on. The curve is copied into the
// controller, so a later edit needs a new sampler.
CurveSampler::CurveSampler(const CurveRef& ref, const Curve& curve) {
  // The script and scenes.json hold the text form, which the player unpacks.
  if (ref.file == "script.txt" || (ref.file == "scenes.json" && curve.dims == 1)) {
    std::vector<ControllerKeyBits> bits;
    for (const CurveKey& key : curve.keys) bits.push_back(ScalarBits(key));
    scalar_ = std::make_unique<animation::Controller1D>();
    scalar_->Unpack(ControllerRecordText(bits));
    return;
  }
  // The layout is a byte for the dimension, a 16-bit key count, all the times, then for each key
  // its type and three groups of dims floats. Two scalar keys take 1 + 2 + 8 + 2 * 13 = 37 bytes.
  // The count limits a list to 65535 keys.
  Bytes b;
  b.U8(curve.dims == 1 ? 0 : 1);
  b.U16(uint32_t(curve.keys.size()));
  for (const CurveKey& key : curve.keys) b.U32(uint32_t(key.time));
  for (const CurveKey& key : curve.keys) {
    b.U8(key.type);
    for (const float* values : {key.value, key.value1, key.value2})
      for (int i = 0; i < curve.dims; ++i) b.F(values[i]);
  }
  ByteReader reader(std::move(b.out));
  if (curve.dims == 1) {
    scalar_ = std::make_unique<animation::Controller1D>();
    scalar_->ReadBinary(reader, 0);
  } else {
    vector_ = std::make_unique<animation::Controller3D>();
    vector_->ReadBinary(reader, {});
  }
}

// Defined here because the header only declares the controller classes, and unique_ptr needs the
// complete types to delete them.
CurveSampler::~CurveSampler() = default;

std::array<float, 3> CurveSampler::At(int32_t time) {
  // A scalar curve answers in the first component and leaves the other two at 0.
  if (scalar_) return {scalar_->Evaluate(time), 0, 0};
  const animation::Vector3 v = vector_->Evaluate(time);
  return {v.x, v.y, v.z};
}

std::vector<std::pair<CurveRef, std::string>> SceneListCurves(const std::string& text, const std::string& scene) {
  std::vector<std::pair<CurveRef, std::string>> curves;
  const auto root = ReadJsonSpans(text);
  // At splits paths at '/', so a scene name that contains one could not be found again; material
  // names are held to the same rule below.
  if (!root || scene.find('/') != std::string::npos) return curves;
  const JsonSpanNode* materials = At(*root, scene + "/Materials");
  if (!materials || materials->kind != JsonSpanNode::kObject) return curves;
  for (const auto& [name, material] : materials->members) {
    if (name.find('/') != std::string::npos || material.kind != JsonSpanNode::kObject) continue;
    // JsonKeys serves as the filter: members that are not key lists are passed over, and so are
    // lists of three components.
    for (const auto& [member, value] : material.members)
      if (const auto curve = JsonKeys(&value); curve && curve->dims == 1)
        curves.push_back({{"scenes.json", 0, -1, scene + "/Materials/" + name + "/" + member}, name + " " + member});
  }
  return curves;
}

std::vector<std::pair<CurveRef, std::string>> SceneCurves(const std::string& file, const std::string& text,
                                                          int32_t* length) {
  std::vector<std::pair<CurveRef, std::string>> curves;
  const auto root = ReadJsonSpans(text);
  // Set before the text is judged, so the caller gets 0 and not an old length when the text does
  // not parse.
  if (length) *length = 0;
  if (!root || root->kind != JsonSpanNode::kObject) return curves;
  if (const JsonSpanNode* l = root->Member("length"); l && l->kind == JsonSpanNode::kNumber && length)
    *length = int32_t(l->number);
  for (const char* group : {"objects", "materials"}) {
    const JsonSpanNode* list = root->Member(group);
    if (!list || list->kind != JsonSpanNode::kArray) continue;
    for (size_t i = 0; i < list->items.size(); ++i) {
      const JsonSpanNode& item = list->items[i];
      const JsonSpanNode* name = item.Member("name");
      // An item without a name is labelled by its group and position, such as "objects2" for the
      // third object.
      const std::string label = name && name->kind == JsonSpanNode::kString ? name->string : group + std::to_string(i);
      // The path uses the item's position, not its name, so equal names or a '/' in a name do no
      // harm; it holds only while the items keep their order.
      for (const auto& [member, value] : item.members)
        if (JsonKeys(&value))
          curves.push_back({{file, 0, -1, std::string(group) + "/" + std::to_string(i) + "/" + member}, label + " " + member});
    }
  }
  return curves;
}

}  // namespace stagewright
