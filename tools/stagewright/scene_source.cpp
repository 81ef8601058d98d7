/*
 * Converts binary scene files to JSON and back. SceneFileToJson walks the bytes with a Reader
 * whose cursor moves through size-prefixed records; SceneJsonToFile checks the JSON and appends
 * the same layout to a Writer. Both directions first collect the names of the materials and
 * objects, so that records can refer to each other by name or by index. Values equal to a default
 * are mostly left out of the JSON and filled in again on writing, so the two sides must agree on
 * defaults as well as on field order. Bad input ends either conversion with an exception, in most
 * cases one that carries the place in the JSON.
 */
#include "scene_source.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "timeline/script_text.h"

namespace stagewright {
namespace {

// Stored low byte first, so the file begins with 53 43 4E 45, the four letters that
// LooksLikeSceneFile compares.
constexpr uint32_t kMagic = 0x454E4353u;  // "SCNE"
constexpr uint16_t kVersion = 0x240;
// The index that stands for no parent, material or target. It cannot clash with a real record,
// because SceneJsonToFile accepts at most 65535 records of a sort, whose last index is 65534.
constexpr uint16_t kNone = 0xFFFF;

// These codes are the kind byte of an object record, so renumbering them would change the format.
// Lit also depends on kOmni to kDirectional being consecutive. A code without an entry, such as 1,
// is refused on reading.
enum ObjectKind : uint8_t {
  kGroup = 0,
  kMesh = 2,
  kSkinned = 3,
  kBillboard = 4,
  kCamera = 5,
  kOmni = 6,
  kMapped = 7,
  kSpot = 8,
  kDirectional = 9,
  kForce = 10,
  kParticles = 11,
};

// Serves both directions: ObjectJson looks a name up by code, ObjectOut searches for the code by
// name and lists the names in its error message. A new kind needs an entry here and a case in both
// switches.
const std::map<uint8_t, const char*> kKindNames = {
    {kGroup, "group"},     {kMesh, "mesh"},     {kSkinned, "skinned"},         {kBillboard, "billboard"},
    {kCamera, "camera"},   {kOmni, "omni"},     {kMapped, "mapped"},           {kSpot, "spot"},
    {kDirectional, "directional"}, {kForce, "force"}, {kParticles, "particles"}};

// Kinds whose rotation is a roll angle (they aim at a target).
bool RollForm(uint8_t kind) { return kind == kCamera || kind == kMapped || kind == kSpot || kind == kDirectional; }
// A skinned object's record has no position, rotation or scale controllers: ObjectJson reads none
// for it, and ObjectOut uses this to refuse such keys.
bool HasTM(uint8_t kind) { return kind != kSkinned; }
bool Drawable(uint8_t kind) { return kind == kMesh || kind == kSkinned || kind == kBillboard || kind == kParticles; }
bool Aims(uint8_t kind) { return RollForm(kind); }
// A range test on the codes 6 to 9, so a new kind numbered in between would count as a light too.
bool Lit(uint8_t kind) { return kind >= kOmni && kind <= kDirectional; }

// --- bytes to JSON ---

class Reader {
 public:
  // Keeps a reference and copies nothing, so the byte vector must outlive the reader.
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // The offset of the next unread byte. It is public because the record loops move it themselves,
  // to the end of a record or to the start of a list.
  size_t at = 0;
  void Need(size_t n) const {
    // The second test covers a cursor already past the end, where the unsigned subtraction wraps
    // to a huge number and the first test would pass. With 10 bytes and the cursor at 8, Need(4)
    // throws because only 2 are left.
    if (bytes_.size() - at < n || at > bytes_.size()) throw std::runtime_error("the file ends inside a record");
  }
  uint8_t U8() {
    Need(1);
    return bytes_[at++];
  }
  uint16_t U16() {
    Need(2);
    // Low byte first: the bytes 40 02 give 0x240.
    const uint16_t v = uint16_t(bytes_[at] | bytes_[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t U32() {
    Need(4);
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    const uint32_t v = uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8 | uint32_t(bytes_[at + 2]) << 16 |
                       uint32_t(bytes_[at + 3]) << 24;
    at += 4;
    return v;
  }
  std::string Str() {
    // One length byte and then the characters, without a terminator, so a string has 0 to 255
    // bytes.
    const size_t n = U8();
    Need(n);
    std::string s(bytes_.begin() + long(at), bytes_.begin() + long(at + n));
    at += n;
    return s;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  const std::vector<uint8_t>& bytes_;
};

// Passes the 32 raw bits on instead of a float; JsonToFloatBits is the counterpart when writing.
Json F(Reader& r, const std::string& at) { return FloatToJson(r.U32(), at); }
Json Vec3(Reader& r, const std::string& at) {
  Json v = Json::array();
  for (int i = 0; i < 3; ++i) v.push_back(F(r, at));
  return v;
}

// Turns the half-open range from..to into two digits a byte, so 0x0A becomes "0A" and an empty
// range gives empty text. Unhex reads the result back.
std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = from; i < to; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Types 0 to 3 are shown by name, and others stay numbers so that an unusual code is kept. CurveOf
// accepts both forms.
Json CurveJson(uint8_t type) { return type < 4 ? Json(KeyCurveName(type)) : Json(type); }

// A scalar controller: a number for one plain key, an array of keys, or {"header", "keys"}.
Json Scalar(Reader& r, const std::string& at) {
  const uint8_t header = r.U8();
  if (header & 0x0F) throw std::runtime_error(at + ": an invalid scalar controller header");
  const uint16_t count = r.U16();
  // The times of all keys are stored together before the first key body, hence one loop for the
  // times and another for the rest.
  std::vector<int32_t> times(count);
  for (auto& t : times) t = int32_t(r.U32());
  Json keys = Json::array();
  // Plain means the one layout that ScalarOut writes for a bare number: a single key at time 0, of
  // type 1, with value1 and value2 zero. Anything else needs the long form, or details would be
  // lost.
  bool plain = count == 1 && times[0] == 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t type = r.U8();
    // The three reads happen in file order, since declarators in one declaration are evaluated
    // from left to right.
    const uint32_t value = r.U32(), value1 = r.U32(), value2 = r.U32();
    plain = plain && type == 1 && value1 == 0 && value2 == 0;
    Json key = Json::object();
    key["time"] = times[i];
    key["type"] = CurveJson(type);
    key["value"] = FloatToJson(value, at);
    // Tests the bits and not the number: a negative zero has its sign bit set, so it is kept.
    if (value1) key["value1"] = FloatToJson(value1, at);
    if (value2) key["value2"] = FloatToJson(value2, at);
    keys.push_back(std::move(key));
  }
  // Comes before the shorthand because neither a bare number nor a bare array has room for a
  // header. With header 0 and no keys the result is an empty array, which callers drop.
  if (header != 0) return Json{{"header", header}, {"keys", std::move(keys)}};
  if (plain) return keys[0]["value"];
  return keys;
}

// A three-component controller: [x, y, z] for one plain key, an array of keys, the
// component form {"x", "y", "z"}, with "header" where the byte is not the usual one.
Json Vector(Reader& r, const std::string& at, uint8_t highBits) {
  // The low four bits choose the layout: 1 is a list of three-component keys, 2 to 15 are three
  // scalar controllers in a row, and 0 is refused. The caller passes the high four bits it
  // expects.
  const uint8_t header = r.U8();
  const uint8_t form = header & 0x0F;
  if (form == 0) throw std::runtime_error(at + ": an invalid 3D controller header");
  // The usual header is the one VectorOut would pick by itself. With highBits 3 that is 0x31 for a
  // key list and 0x32 for components; 0x33 is read as components too, but must be recorded as
  // "header": 51.
  const bool usual = header == uint8_t(highBits << 4 | (form == 1 ? 1 : 2));
  if (form != 1) {
    Json out = Json::object();
    if (!usual) out["header"] = header;
    out["x"] = Scalar(r, at);
    out["y"] = Scalar(r, at);
    out["z"] = Scalar(r, at);
    return out;
  }
  const uint16_t count = r.U16();
  std::vector<int32_t> times(count);
  for (auto& t : times) t = int32_t(r.U32());
  Json keys = Json::array();
  bool plain = count == 1 && times[0] == 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t type = r.U8();
    // Nine values a key, in three groups: 0 to 2 are value, 3 to 5 value1, 6 to 8 value2.
    uint32_t v[9];
    for (auto& bits : v) bits = r.U32();
    Json key = Json::object();
    key["time"] = times[i];
    key["type"] = CurveJson(type);
    bool zero1 = true, zero2 = true;
    Json value = Json::array(), value1 = Json::array(), value2 = Json::array();
    for (int c = 0; c < 3; ++c) {
      value.push_back(FloatToJson(v[c], at));
      value1.push_back(FloatToJson(v[3 + c], at));
      value2.push_back(FloatToJson(v[6 + c], at));
      // A group is left out only if all three of its components are zero bits; one nonzero
      // component keeps the whole triple.
      zero1 = zero1 && v[3 + c] == 0;
      zero2 = zero2 && v[6 + c] == 0;
    }
    plain = plain && type == 1 && zero1 && zero2;
    key["value"] = std::move(value);
    if (!zero1) key["value1"] = std::move(value1);
    if (!zero2) key["value2"] = std::move(value2);
    keys.push_back(std::move(key));
  }
  if (!usual) return Json{{"header", header}, {"keys", std::move(keys)}};
  if (plain) return keys[0]["value"];
  return keys;
}

// True for a controller with the default header and no keys. Callers then leave the key out, and
// the writer puts an empty controller where the key is missing. The object forms never count as
// empty, so their headers survive.
bool EmptyScalarJson(const Json& c) { return c.is_array() && c.empty(); }
bool EmptyVectorJson(const Json& c) { return c.is_array() && c.empty(); }

// How records refer to each other: by name where the name picks exactly that record.
Json Reference(uint16_t index, const std::vector<std::string>& names) {
  // Falls back to the number for an index outside the list, for a nameless record and for a shared
  // name. If records 2 and 5 are both called "Box", a reference to 5 is written as 5, because
  // IndexOf refuses an ambiguous name.
  if (index < names.size() && !names[index].empty()) {
    size_t same = 0;
    // The count includes the record itself, so 1 means that the name is unique.
    for (const std::string& name : names) same += name == names[index];
    if (same == 1) return Json(names[index]);
  }
  return Json(index);
}

std::vector<std::string> NamesOf(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  // A first pass over the records for their names, so that references can use them.
  std::vector<std::string> names;
  // A reader of its own, so the caller's cursor stays at the first record for the second pass.
  Reader r(bytes);
  r.at = at;
  for (size_t i = 0; i < count; ++i) {
    const size_t start = r.at;
    const uint32_t size = r.U32();
    r.U8();
    names.push_back(r.Str());
    // Added in 64 bits so that a huge size cannot wrap round. The second pass relies on this
    // check: it sets its cursor to a record's end and copies leftover bytes up to there without
    // testing the file size again.
    if (uint64_t(start) + 4 + size > bytes.size()) throw std::runtime_error("a record runs past the end of the file");
    r.at = start + 4 + size;
  }
  return names;
}

// Ten floats: position, rotation axis, angle, scale. A group is left out when it equals the
// default that ObjectOut fills in, namely 0,0,0 for position, 0,0,1 for axis, 0 for the angle and
// 1,1,1 for scale.
Json RestJson(Reader& r, const std::string& at) {
  uint32_t v[10];
  for (auto& bits : v) bits = r.U32();
  // The bit pattern of 1.0f, since the values are compared as raw bits.
  const uint32_t one = 0x3F800000u;
  Json rest = Json::object();
  if (v[0] || v[1] || v[2]) rest["position"] = {FloatToJson(v[0], at), FloatToJson(v[1], at), FloatToJson(v[2], at)};
  if (v[3] || v[4] || v[5] != one) rest["axis"] = {FloatToJson(v[3], at), FloatToJson(v[4], at), FloatToJson(v[5], at)};
  if (v[6]) rest["angle"] = FloatToJson(v[6], at);
  if (v[7] != one || v[8] != one || v[9] != one)
    rest["scale"] = {FloatToJson(v[7], at), FloatToJson(v[8], at), FloatToJson(v[9], at)};
  return rest;
}

// Reads the controllers in their stored order: position, then roll or rotation depending on the
// kind, then scale. TMOut must write them in the same order.
void TMJson(Reader& r, Json& out, uint8_t kind, const std::string& at) {
  Json position = Vector(r, at + "/position", 0);
  if (!EmptyVectorJson(position)) out["position"] = std::move(position);
  if (RollForm(kind)) {
    Json roll = Scalar(r, at + "/roll");
    if (!EmptyScalarJson(roll)) out["roll"] = std::move(roll);
  } else {
    const size_t headerAt = r.at;
    r.Need(1);
    // Looks at the header byte without moving the cursor, because Vector reads that byte itself.
    // Its high four bits are the Euler order; handing them on as the expected bits keeps them from
    // being reported again as an unusual header.
    const uint8_t order = r.bytes()[headerAt] >> 4;
    if (order) out["euler_order"] = order;
    Json rotation = Vector(r, at + "/rotation", order);
    if (!EmptyVectorJson(rotation)) out["rotation"] = std::move(rotation);
  }
  Json scale = Vector(r, at + "/scale", 0);
  if (!EmptyVectorJson(scale)) out["scale"] = std::move(scale);
}

Json ObjectJson(Reader& r, size_t index, const std::vector<std::string>& objects,
                const std::vector<std::string>& materials) {
  const std::string at = "/objects/" + std::to_string(index);
  const size_t start = r.at;
  const uint32_t size = r.U32();
  // The stored size does not count its own four bytes.
  const size_t end = start + 4 + size;
  const uint8_t kind = r.U8();
  auto named = kKindNames.find(kind);
  if (named == kKindNames.end()) throw std::runtime_error(at + ": an object of unknown kind " + std::to_string(kind));
  Json o = Json::object();
  o["kind"] = named->second;
  o["name"] = r.Str();
  const uint16_t parent = r.U16();
  if (parent != kNone) o["parent"] = Reference(parent, objects);
  Json rest = RestJson(r, at);
  if (!rest.empty()) o["rest"] = std::move(rest);

  // The no-record index is caught before Reference, which would otherwise put it into the JSON as
  // the number 65535.
  auto material = [&](uint16_t m) {
    if (m != kNone) o["material"] = Reference(m, materials);
  };
  auto target = [&](uint16_t t) {
    if (t != kNone) o["target"] = Reference(t, objects);
  };
  switch (kind) {
    case kGroup:
    case kForce:
      if (kind == kForce) {
        const uint8_t falloff = r.U8();
        if (falloff) o["falloff"] = falloff;
      }
      TMJson(r, o, kind, at);
      break;
    case kMesh: {
      const uint8_t flags = r.U8();
      if (flags) o["flags"] = flags;
      material(r.U16());
      o["geometry"] = r.Str();
      TMJson(r, o, kind, at);
      break;
    }
    case kSkinned: {
      const uint8_t flags = r.U8();
      if (flags) o["flags"] = flags;
      material(r.U16());
      // The bone count stands before the geometry name, though the bones themselves follow it;
      // ObjectOut keeps to the same order.
      const uint8_t count = r.U8();
      o["geometry"] = r.Str();
      Json bones = Json::array();
      for (uint8_t i = 0; i < count; ++i) {
        Json bone = Json::object();
        bone["object"] = Reference(r.U16(), objects);
        bone["translation"] = Vec3(r, at);
        bone["axis"] = Vec3(r, at);
        bone["angle"] = F(r, at);
        bone["scale"] = Vec3(r, at);
        bones.push_back(std::move(bone));
      }
      o["bones"] = std::move(bones);
      break;
    }
    case kBillboard: {
      const uint8_t flags = r.U8();
      if (flags) o["flags"] = flags;
      material(r.U16());
      o["width"] = F(r, at);
      o["height"] = F(r, at);
      TMJson(r, o, kind, at);
      break;
    }
    case kCamera: {
      target(r.U16());
      o["fov"] = F(r, at);
      o["far"] = F(r, at);
      TMJson(r, o, kind, at);
      Json fov = Scalar(r, at + "/fov_controller");
      if (!EmptyScalarJson(fov)) o["fov_controller"] = std::move(fov);
      break;
    }
    case kOmni:
    case kMapped:
    case kSpot:
    case kDirectional: {
      o["colour"] = Vec3(r, at);
      if (kind != kOmni) target(r.U16());
      if (kind == kMapped) o["cone"] = F(r, at);
      if (kind == kSpot) {
        o["theta"] = F(r, at);
        o["phi"] = F(r, at);
      }
      TMJson(r, o, kind, at);
      Json colour = Vector(r, at + "/colour_controller", 0);
      if (!EmptyVectorJson(colour)) o["colour_controller"] = std::move(colour);
      break;
    }
    case kParticles: {
      const uint8_t flags = r.U8();
      if (flags) o["flags"] = flags;
      material(r.U16());
      const uint8_t count = r.U8();
      Json links = Json::array();
      for (uint8_t i = 0; i < count; ++i) links.push_back(Reference(r.U16(), objects));
      o["links"] = std::move(links);
      TMJson(r, o, kind, at);
      break;
    }
    // Not reached: the lookup in kKindNames has already refused unknown codes, and each kind in
    // that map has a case above.
    default:
      break;
  }
  // The single reads are checked only against the end of the file, so fields that ran into the
  // next record are noticed here.
  if (r.at > end) throw std::runtime_error(at + ": the fields run past the record's size");
  // Bytes after the known fields are kept as hexadecimal text, and ObjectOut appends them again at
  // the end of the record.
  if (r.at < end) o["extra"] = Hex(r.bytes(), r.at, end);
  r.at = end;
  return o;
}

// --- JSON to bytes ---

class Writer {
 public:
  std::vector<uint8_t> bytes;
  // Keeps only the low eight bits, which lets U16 pass its value unmasked: 0x240 is written as 40
  // and then 02.
  void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
  void U16(uint32_t v) { U8(v), U8(v >> 8); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  void Str(const std::string& s, const std::string& at) {
    // The length has to fit the single byte that Reader::Str reads.
    if (s.size() > 255) throw PlaceError(at, "text longer than 255 bytes");
    U8(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
};

// The empty place stands for the whole document and is shown as "/". As the function never
// returns, callers can go on after a check without an else.
[[noreturn]] void Refuse(const std::string& at, const std::string& message) { throw PlaceError(at.empty() ? "/" : at, message); }

// Returns a pointer into the object, valid only as long as that object is, or null if the key is
// absent.
const Json* Member(const Json& o, const char* key) {
  auto found = o.find(key);
  return found == o.end() ? nullptr : &*found;
}

const Json& Required(const Json& o, const char* key, const std::string& at) {
  const Json* v = Member(o, key);
  if (!v) Refuse(at, std::string("\"") + key + "\" missing");
  return *v;
}

void Vec3Out(Writer& w, const Json& v, const std::string& at) {
  if (!v.is_array() || v.size() != 3) Refuse(at, "expected [x, y, z], found " + JsonTypeName(v));
  for (size_t i = 0; i < 3; ++i) w.U32(JsonToFloatBits(v[i], JsonChild(at, i)));
}

void FloatOut(Writer& w, const Json& v, const std::string& at) { w.U32(JsonToFloatBits(v, at)); }

uint8_t CurveOf(const Json& v, const std::string& at) {
  if (v.is_string()) {
    const std::string& name = v.get_ref<const std::string&>();
    auto code = KeyCurveCode(name);
    // Converting the code back demands the exact spelling that KeyCurveName gives, even if
    // KeyCurveCode takes a looser one.
    if (!code || KeyCurveName(*code) != name)
      Refuse(at, "expected \"bezier\", \"step\", \"linear\", \"hermite\" or a code 0-255");
    return *code;
  }
  return uint8_t(JsonToInteger(v, at, 0, 255));
}

// The writers index "time", "type" and "value" on a const object without testing for them, so this
// has to run on a key first. Unknown names are refused so that a misspelt "value1" is not silently
// written as zeros.
void CheckKeys(const Json& key, const std::string& at) {
  for (const auto& [name, value] : key.items())
    if (name != "time" && name != "type" && name != "value" && name != "value1" && name != "value2")
      Refuse(JsonChild(at, name), "unknown key \"" + name + "\" (expected time, type, value, value1, value2)");
  for (const char* required : {"time", "type", "value"})
    if (!key.contains(required)) Refuse(at, std::string("\"") + required + "\" missing");
}

// The header and keys of a controller given as {"header", "keys"} or as a plain array.
const Json& KeysAndHeader(const Json& c, const std::string& at, int& header, std::string& keysAt) {
  // For an array the result is the controller itself, for an object its "keys" member. The header
  // changes only if one is given, so the caller sets the default beforehand. Whether the result is
  // an array is left to the caller, with keysAt as the place for its message.
  keysAt = at;
  if (!c.is_object()) return c;
  for (const auto& [name, value] : c.items())
    if (name != "header" && name != "keys") Refuse(JsonChild(at, name), "unknown key \"" + name + "\" (expected header, keys)");
  if (const Json* h = Member(c, "header")) header = int(JsonToInteger(*h, JsonChild(at, "header"), 0, 255));
  keysAt = JsonChild(at, "keys");
  return Required(c, "keys", at);
}

// The header, the key count and the key times of a key-list controller, the keys checked.
void KeyListHead(Writer& w, const Json& keys, const std::string& keysAt, int header) {
  if (keys.size() > 65535) Refuse(keysAt, "more than 65535 keys");
  w.U8(uint32_t(header));
  w.U16(uint32_t(keys.size()));
  // Checks each key and writes only its time; the caller then writes the key bodies in a second
  // loop, as the file keeps the two apart.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string here = JsonChild(keysAt, i);
    if (!keys[i].is_object()) Refuse(here, "expected a key {\"time\", \"type\", \"value\"}, found " + JsonTypeName(keys[i]));
    CheckKeys(keys[i], here);
    // Negative times are allowed and go out as two's complement: -1 becomes FF FF FF FF.
    w.U32(uint32_t(int32_t(JsonToInteger(keys[i]["time"], JsonChild(here, "time"), INT32_MIN, INT32_MAX))));
  }
}

void ScalarOut(Writer& w, const Json& c, const std::string& at) {
  // A bare number becomes one key at time 0 of type 1 with zero value1 and value2, 20 bytes in
  // all: 1 header, 2 count, 4 time, 1 type and three floats.
  if (c.is_number()) {
    w.U8(0);
    w.U16(1);
    w.U32(0);
    w.U8(1);
    FloatOut(w, c, at);
    w.U32(0);
    w.U32(0);
    return;
  }
  int header = 0;
  std::string keysAt;
  if (!c.is_array() && !c.is_object()) Refuse(at, "expected a number, an array of keys or {\"header\", \"keys\"}, found " + JsonTypeName(c));
  const Json& keys = KeysAndHeader(c, at, header, keysAt);
  if (!keys.is_array()) Refuse(keysAt, "expected an array of keys, found " + JsonTypeName(keys));
  // The same rule that Scalar enforces on reading: 16 is accepted, 17 is not.
  if (header & 0x0F) Refuse(JsonChild(at, "header"), "a scalar controller's header has 0 in its low four bits");
  KeyListHead(w, keys, keysAt, header);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string here = JsonChild(keysAt, i);
    const Json& key = keys[i];
    w.U8(CurveOf(key["type"], JsonChild(here, "type")));
    FloatOut(w, key["value"], JsonChild(here, "value"));
    for (const char* shape : {"value1", "value2"}) {
      if (const Json* v = Member(key, shape)) FloatOut(w, *v, JsonChild(here, shape));
      else w.U32(0);
    }
  }
}

void VectorOut(Writer& w, const Json& c, const std::string& at, uint8_t highBits) {
  // The first element tells [x, y, z] from a list of keys, whose elements are objects. An empty
  // array fails this test and is written below as a key list of length 0.
  if (c.is_array() && !c.empty() && c[0].is_number()) {
    if (c.size() != 3) Refuse(at, "expected [x, y, z] or an array of keys");
    w.U8(uint32_t(highBits << 4 | 1));
    w.U16(1);
    w.U32(0);
    w.U8(1);
    Vec3Out(w, c, at);
    // The six zeros are value1 and value2, which brings the single key to the nine floats that
    // Vector reads.
    for (int i = 0; i < 6; ++i) w.U32(0);
    return;
  }
  // One axis is enough to recognise this form, so that a forgotten one is reported as missing and
  // not as an unknown key.
  if (c.is_object() && (c.contains("x") || c.contains("y") || c.contains("z"))) {
    int header = highBits << 4 | 2;
    for (const auto& [name, value] : c.items())
      if (name != "header" && name != "x" && name != "y" && name != "z")
        Refuse(JsonChild(at, name), "unknown key \"" + name + "\" (expected header, x, y, z)");
    if (const Json* h = Member(c, "header")) header = int(JsonToInteger(*h, JsonChild(at, "header"), 0, 255));
    // With 0 or 1 in the low bits Vector would refuse the file or take the three scalar
    // controllers for a key list.
    if ((header & 0x0F) < 2) Refuse(JsonChild(at, "header"), "the component form has 2 to 15 in its low four bits");
    w.U8(uint32_t(header));
    for (const char* axis : {"x", "y", "z"}) ScalarOut(w, Required(c, axis, at), JsonChild(at, axis));
    return;
  }
  if (!c.is_array() && !c.is_object())
    Refuse(at, "expected [x, y, z], an array of keys, {\"x\", \"y\", \"z\"} or {\"header\", \"keys\"}, found " + JsonTypeName(c));
  int header = highBits << 4 | 1;
  std::string keysAt;
  const Json& keys = KeysAndHeader(c, at, header, keysAt);
  if (!keys.is_array()) Refuse(keysAt, "expected an array of keys, found " + JsonTypeName(keys));
  // Only the low four bits are fixed here. The high ones may be set, as in 49 (0x31); for a
  // rotation TMOut then compares them with the Euler order.
  if ((header & 0x0F) != 1) Refuse(JsonChild(at, "header"), "a key list has 1 in the header's low four bits");
  KeyListHead(w, keys, keysAt, header);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string here = JsonChild(keysAt, i);
    const Json& key = keys[i];
    w.U8(CurveOf(key["type"], JsonChild(here, "type")));
    Vec3Out(w, key["value"], JsonChild(here, "value"));
    for (const char* shape : {"value1", "value2"}) {
      if (const Json* v = Member(key, shape)) {
        Vec3Out(w, *v, JsonChild(here, shape));
      } else {
        for (int j = 0; j < 3; ++j) w.U32(0);
      }
    }
  }
}

// A reference: a name that picks exactly one record, or an index (any 16-bit value).
uint16_t IndexOf(const Json& v, const std::vector<std::string>& names, const char* what, const std::string& at) {
  if (v.is_string()) {
    const std::string& name = v.get_ref<const std::string&>();
    int found = -1;
    // Runs through the whole list even after a match, since a second match makes the name
    // ambiguous.
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != name) continue;
      if (found >= 0) Refuse(at, std::string("more than one ") + what + " is named \"" + name + "\"; use its index");
      found = int(i);
    }
    if (found < 0) Refuse(at, std::string("no ") + what + " is named \"" + name + "\"");
    return uint16_t(found);
  }
  if (!v.is_number_integer()) Refuse(at, std::string("expected the name or index of ") + what + ", found " + JsonTypeName(v));
  // The number is not compared with the length of the list, so an index without a record, which
  // Reference keeps as a number, can be written back.
  return uint16_t(JsonToInteger(v, at, 0, 65535));
}

std::vector<uint8_t> Unhex(const Json& v, const std::string& at) {
  if (!v.is_string()) Refuse(at, "expected hexadecimal bytes as text, found " + JsonTypeName(v));
  const std::string& text = v.get_ref<const std::string&>();
  auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Refuse(at, "expected hexadecimal bytes (two digits a byte)");
  };
  // An even length is what allows the loop below to read text[i + 1] each time.
  if (text.size() % 2) Refuse(at, "expected hexadecimal bytes (two digits a byte)");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(uint8_t(digit(text[i]) * 16 + digit(text[i + 1])));
  return bytes;
}

// Refuses a key that the record does not know, so that a typing error is reported and the value is
// not just ignored. The message lists the accepted keys in the order given.
void AllowOnly(const Json& o, const std::vector<const char*>& keys, const std::string& at) {
  for (const auto& [name, value] : o.items()) {
    bool known = false;
    for (const char* key : keys) known = known || name == key;
    if (known) continue;
    std::string list;
    for (const char* key : keys) list += std::string(list.empty() ? "" : ", ") + key;
    Refuse(JsonChild(at, name), "unknown key \"" + name + "\" (expected " + list + ")");
  }
}

// Opens a record: its size is filled in by CloseRecord.
size_t OpenRecord(Writer& w) {
  // An offset and not a pointer, because the vector may move its storage while the record grows.
  const size_t at = w.bytes.size();
  w.U32(0);
  return at;
}
void CloseRecord(Writer& w, size_t start) {
  // The four bytes of the size field are not counted. The first record starts at 14, after the
  // file's header; if the buffer then ends at 34, its size is 34 - 14 - 4 = 16.
  const uint32_t size = uint32_t(w.bytes.size() - start - 4);
  for (int i = 0; i < 4; ++i) w.bytes[start + size_t(i)] = uint8_t(size >> (8 * i));
}

std::string Text(const Json& v, const std::string& at) {
  if (!v.is_string()) Refuse(at, "expected text, found " + JsonTypeName(v));
  return v.get<std::string>();
}

// A missing colour is written as white. The text is collected into one number and sent out from
// the top byte down: "#FF8000" gives FF 80 00.
void ColourOut(Writer& w, const Json* v, const std::string& at) {
  if (!v) {
    for (int i = 0; i < 3; ++i) w.U8(255);
    return;
  }
  const std::string text = Text(*v, at);
  bool ok = text.size() == 7 && text[0] == '#';
  uint32_t rgb = 0;
  // Stops at the first bad digit, and with a wrong length or no leading # it does not start, so
  // text[i] stays inside the string.
  for (size_t i = 1; ok && i < 7; ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    ok = d >= 0;
    rgb = rgb << 4 | uint32_t(d < 0 ? 0 : d);
  }
  if (!ok) Refuse(at, "expected a colour \"#RRGGBB\"");
  w.U8(rgb >> 16);
  w.U8(rgb >> 8);
  w.U8(rgb);
}

std::string ColourText(const uint8_t rgb[3]) {
  // Seven characters and the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

void TMOut(Writer& w, const Json& o, uint8_t kind, const std::string& at) {
  const uint8_t empty3[3] = {1, 0, 0};
  auto vector = [&](const char* key, uint8_t high) {
    if (const Json* c = Member(o, key)) {
      VectorOut(w, *c, JsonChild(at, key), high);
    } else {
      // A controller without keys takes three bytes, the header and a zero count. Its low bits are
      // 1, as Vector refuses 0 there even when no keys follow.
      w.U8(uint32_t(empty3[0] | high << 4));
      w.U16(0);
    }
  };
  vector("position", 0);
  if (RollForm(kind)) {
    if (const Json* c = Member(o, "roll")) ScalarOut(w, *c, JsonChild(at, "roll"));
    else w.U8(0), w.U16(0);
  } else {
    uint8_t order = 0;
    if (const Json* e = Member(o, "euler_order")) order = uint8_t(JsonToInteger(*e, JsonChild(at, "euler_order"), 0, 15));
    // Remembers where the rotation header will land, because VectorOut may replace it with a
    // "header" given in the JSON.
    const size_t headerAt = w.bytes.size();
    vector("rotation", order);
    // The order can be stated in two places, and they must agree: a header of 33 (0x21) holds
    // order 2 and is refused unless "euler_order" is 2 as well.
    if (w.bytes[headerAt] >> 4 != order)
      Refuse(JsonChild(at, "rotation"), "its header's high four bits are the Euler order; give \"euler_order\" " +
                                            std::to_string(w.bytes[headerAt] >> 4) + " or drop \"header\"");
  }
  vector("scale", 0);
}

void ObjectOut(Writer& w, const Json& o, const std::string& at, const std::vector<std::string>& objects,
               const std::vector<std::string>& materials) {
  if (!o.is_object()) Refuse(at, "expected an object record {\"kind\", \"name\", ...}, found " + JsonTypeName(o));
  const std::string kindName = Text(Required(o, "kind", at), JsonChild(at, "kind"));
  int kind = -1;
  std::string kinds;
  for (const auto& [code, name] : kKindNames) {
    if (kindName == name) kind = code;
    kinds += std::string(kinds.empty() ? "" : ", ") + name;
  }
  if (kind < 0) Refuse(JsonChild(at, "kind"), "expected one of " + kinds);

  // The keys accepted for this kind. They have to match what the switch below writes: a field
  // added there but not here would be refused as unknown.
  std::vector<const char*> allowed = {"kind", "name", "parent", "rest", "extra"};
  if (HasTM(uint8_t(kind))) {
    allowed.insert(allowed.end(), {"position", "scale"});
    if (RollForm(uint8_t(kind))) allowed.push_back("roll");
    else allowed.insert(allowed.end(), {"rotation", "euler_order"});
  }
  if (Drawable(uint8_t(kind))) allowed.insert(allowed.end(), {"flags", "material"});
  if (kind == kMesh || kind == kSkinned) allowed.push_back("geometry");
  if (kind == kSkinned) allowed.push_back("bones");
  if (kind == kBillboard) allowed.insert(allowed.end(), {"width", "height"});
  if (kind == kCamera) allowed.insert(allowed.end(), {"fov", "far", "fov_controller"});
  if (Lit(uint8_t(kind))) allowed.insert(allowed.end(), {"colour", "colour_controller"});
  if (Aims(uint8_t(kind))) allowed.push_back("target");
  if (kind == kMapped) allowed.push_back("cone");
  if (kind == kSpot) allowed.insert(allowed.end(), {"theta", "phi"});
  if (kind == kForce) allowed.push_back("falloff");
  if (kind == kParticles) allowed.push_back("links");
  AllowOnly(o, allowed, at);

  // A missing key and an explicit null both mean no reference. Bones and links do not go through
  // this helper, so for them an entry is required.
  auto reference = [&](const char* key, const std::vector<std::string>& names, const char* what) {
    const Json* v = Member(o, key);
    w.U16(v && !v->is_null() ? IndexOf(*v, names, what, JsonChild(at, key)) : kNone);
  };
  auto number = [&](const char* key) { FloatOut(w, Required(o, key, at), JsonChild(at, key)); };
  // Absent means 0, in step with ObjectJson, which leaves out a zero byte.
  auto byte = [&](const char* key) {
    const Json* v = Member(o, key);
    w.U8(v ? uint32_t(JsonToInteger(*v, JsonChild(at, key), 0, 255)) : 0);
  };

  const size_t record = OpenRecord(w);
  w.U8(uint32_t(kind));
  w.Str(Member(o, "name") ? Text(o["name"], JsonChild(at, "name")) : "", JsonChild(at, "name"));
  reference("parent", objects, "object");

  // The rest pose: position, rotation axis and angle, scale.
  const std::string restAt = JsonChild(at, "rest");
  const Json* rest = Member(o, "rest");
  if (rest) {
    if (!rest->is_object()) Refuse(restAt, "expected {\"position\", \"axis\", \"angle\", \"scale\"}, found " + JsonTypeName(*rest));
    AllowOnly(*rest, {"position", "axis", "angle", "scale"}, restAt);
  }
  // Without a "rest" object, or without this key in it, the fallback's float bits are written, so
  // the ten floats are present in each record.
  auto restVec = [&](const char* key, std::array<float, 3> fallback) {
    if (const Json* v = rest ? Member(*rest, key) : nullptr) return Vec3Out(w, *v, JsonChild(restAt, key));
    for (float f : fallback) {
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      w.U32(bits);
    }
  };
  restVec("position", {0, 0, 0});
  restVec("axis", {0, 0, 1});
  if (const Json* v = rest ? Member(*rest, "angle") : nullptr) FloatOut(w, *v, JsonChild(restAt, "angle"));
  else w.U32(0);
  restVec("scale", {1, 1, 1});

  switch (kind) {
    case kGroup:
      TMOut(w, o, uint8_t(kind), at);
      break;
    case kForce:
      byte("falloff");
      TMOut(w, o, uint8_t(kind), at);
      break;
    case kMesh:
      byte("flags");
      reference("material", materials, "material");
      w.Str(Text(Required(o, "geometry", at), JsonChild(at, "geometry")), JsonChild(at, "geometry"));
      TMOut(w, o, uint8_t(kind), at);
      break;
    case kSkinned: {
      byte("flags");
      reference("material", materials, "material");
      const Json& bones = Required(o, "bones", at);
      const std::string bonesAt = JsonChild(at, "bones");
      // Checked before the count is written, which has only one byte.
      if (!bones.is_array()) Refuse(bonesAt, "expected an array of bones, found " + JsonTypeName(bones));
      if (bones.size() > 255) Refuse(bonesAt, "more than 255 bones");
      w.U8(uint32_t(bones.size()));
      w.Str(Text(Required(o, "geometry", at), JsonChild(at, "geometry")), JsonChild(at, "geometry"));
      for (size_t i = 0; i < bones.size(); ++i) {
        const std::string here = JsonChild(bonesAt, i);
        const Json& bone = bones[i];
        if (!bone.is_object()) Refuse(here, "expected a bone {\"object\", \"translation\", \"axis\", \"angle\", \"scale\"}");
        AllowOnly(bone, {"object", "translation", "axis", "angle", "scale"}, here);
        w.U16(IndexOf(Required(bone, "object", here), objects, "object", JsonChild(here, "object")));
        Vec3Out(w, Required(bone, "translation", here), JsonChild(here, "translation"));
        Vec3Out(w, Required(bone, "axis", here), JsonChild(here, "axis"));
        FloatOut(w, Required(bone, "angle", here), JsonChild(here, "angle"));
        Vec3Out(w, Required(bone, "scale", here), JsonChild(here, "scale"));
      }
      break;
    }
    case kBillboard:
      byte("flags");
      reference("material", materials, "material");
      number("width");
      number("height");
      TMOut(w, o, uint8_t(kind), at);
      break;
    case kCamera:
      reference("target", objects, "object");
      number("fov");
      number("far");
      TMOut(w, o, uint8_t(kind), at);
      if (const Json* c = Member(o, "fov_controller")) ScalarOut(w, *c, JsonChild(at, "fov_controller"));
      else w.U8(0), w.U16(0);
      break;
    case kOmni:
    case kMapped:
    case kSpot:
    case kDirectional:
      Vec3Out(w, Required(o, "colour", at), JsonChild(at, "colour"));
      if (kind != kOmni) reference("target", objects, "object");
      if (kind == kMapped) number("cone");
      if (kind == kSpot) {
        number("theta");
        number("phi");
      }
      TMOut(w, o, uint8_t(kind), at);
      if (const Json* c = Member(o, "colour_controller")) VectorOut(w, *c, JsonChild(at, "colour_controller"), 0);
      else w.U8(1), w.U16(0);
      break;
    case kParticles: {
      byte("flags");
      reference("material", materials, "material");
      const Json& links = Required(o, "links", at);
      const std::string linksAt = JsonChild(at, "links");
      if (!links.is_array()) Refuse(linksAt, "expected an array of objects, found " + JsonTypeName(links));
      if (links.size() > 255) Refuse(linksAt, "more than 255 links");
      w.U8(uint32_t(links.size()));
      for (size_t i = 0; i < links.size(); ++i) w.U16(IndexOf(links[i], objects, "object", JsonChild(linksAt, i)));
      TMOut(w, o, uint8_t(kind), at);
      break;
    }
  }
  // Goes in after the known fields and before the record is closed, so that the size covers these
  // bytes too.
  if (const Json* extra = Member(o, "extra")) {
    const auto bytes = Unhex(*extra, JsonChild(at, "extra"));
    w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
  }
  CloseRecord(w, record);
}

std::vector<std::string> Names(const Json& list) {
  std::vector<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) {
    const Json* name = list[i].is_object() ? Member(list[i], "name") : nullptr;
    // Adds an entry for each record, even a malformed one, so that positions in the result stay
    // equal to record indices. The wrong type itself is refused later, when that record is
    // written.
    names.push_back(name && name->is_string() ? name->get<std::string>() : "");
  }
  return names;
}

}  // namespace

bool LooksLikeSceneFile(const std::vector<uint8_t>& bytes) {
  // Compares only the four letters; the version and the records are checked when SceneFileToJson
  // reads the bytes.
  return bytes.size() >= 4 && bytes[0] == 'S' && bytes[1] == 'C' && bytes[2] == 'N' && bytes[3] == 'E';
}

std::vector<uint8_t> SceneJsonToFile(const Json& source) {
  if (!source.is_object()) Refuse("", "expected a scene {\"length\", \"materials\", \"objects\"}, found " + JsonTypeName(source));
  AllowOnly(source, {"length", "materials", "objects"}, "");
  // An empty list for a missing key to point at, so the code below can use both pointers without
  // testing them.
  static const Json none = Json::array();
  const Json* materials = Member(source, "materials");
  const Json* objects = Member(source, "objects");
  if (!materials) materials = &none;
  if (!objects) objects = &none;
  if (!materials->is_array()) Refuse("/materials", "expected an array of materials, found " + JsonTypeName(*materials));
  if (!objects->is_array()) Refuse("/objects", "expected an array of objects, found " + JsonTypeName(*objects));
  // Both counts are stored in 16 bits, and the limit also keeps 65535 free as the index for no
  // record.
  if (materials->size() > 65535) Refuse("/materials", "more than 65535 materials");
  if (objects->size() > 65535) Refuse("/objects", "more than 65535 objects");
  const std::vector<std::string> materialNames = Names(*materials);
  // Collected before anything is written, because an object may name a parent, target or bone that
  // comes later in the list.
  const std::vector<std::string> objectNames = Names(*objects);

  Writer w;
  w.U32(kMagic);
  w.U16(kVersion);
  w.U16(uint32_t(materials->size()));
  w.U16(uint32_t(objects->size()));
  const Json* length = Member(source, "length");
  w.U32(length ? uint32_t(JsonToInteger(*length, "/length", 0, UINT32_MAX)) : 0);

  for (size_t i = 0; i < materials->size(); ++i) {
    const std::string at = JsonChild("/materials", i);
    const Json& m = (*materials)[i];
    if (!m.is_object()) Refuse(at, "expected a material {\"name\", \"diffuse\", ...}, found " + JsonTypeName(m));
    AllowOnly(m, {"name", "diffuse", "ambient", "texture", "opacity", "extra"}, at);
    const size_t record = OpenRecord(w);
    // The first byte of a material record; SceneFileToJson refuses a record that has another value
    // here.
    w.U8(1);
    w.Str(Text(Required(m, "name", at), JsonChild(at, "name")), JsonChild(at, "name"));
    ColourOut(w, Member(m, "diffuse"), JsonChild(at, "diffuse"));
    ColourOut(w, Member(m, "ambient"), JsonChild(at, "ambient"));
    const Json* texture = Member(m, "texture");
    w.Str(texture ? Text(*texture, JsonChild(at, "texture")) : "", JsonChild(at, "texture"));
    if (const Json* c = Member(m, "opacity")) ScalarOut(w, *c, JsonChild(at, "opacity"));
    else w.U8(0), w.U16(0);
    if (const Json* extra = Member(m, "extra")) {
      const auto bytes = Unhex(*extra, JsonChild(at, "extra"));
      w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
    }
    CloseRecord(w, record);
  }
  for (size_t i = 0; i < objects->size(); ++i)
    ObjectOut(w, (*objects)[i], JsonChild("/objects", i), objectNames, materialNames);
  return w.bytes;
}

Json SceneFileToJson(const std::vector<uint8_t>& bytes) {
  Reader r(bytes);
  if (r.U32() != kMagic) throw std::runtime_error("not a scene file");
  if (r.U16() != kVersion) throw std::runtime_error("a scene file version other than 0x240");
  // Materials first and then objects, the order in which SceneJsonToFile writes the two counts.
  const uint16_t materialCount = r.U16(), objectCount = r.U16();
  const uint32_t length = r.U32();
  const std::vector<std::string> materialNames = NamesOf(bytes, r.at, materialCount);

  Json scene = Json::object();
  scene["length"] = length;
  Json materials = Json::array();
  for (uint16_t i = 0; i < materialCount; ++i) {
    const std::string at = "/materials/" + std::to_string(i);
    const size_t start = r.at;
    // The start is saved on the line before because U32 moves the cursor.
    const size_t end = start + 4 + r.U32();
    if (r.U8() != 1) throw std::runtime_error(at + ": not a material record");
    Json m = Json::object();
    m["name"] = r.Str();
    uint8_t rgb[3];
    for (auto& c : rgb) c = r.U8();
    m["diffuse"] = ColourText(rgb);
    for (auto& c : rgb) c = r.U8();
    m["ambient"] = ColourText(rgb);
    const std::string texture = r.Str();
    if (!texture.empty()) m["texture"] = texture;
    Json opacity = Scalar(r, at + "/opacity");
    if (!EmptyScalarJson(opacity)) m["opacity"] = std::move(opacity);
    if (r.at > end) throw std::runtime_error(at + ": the fields run past the record's size");
    if (r.at < end) m["extra"] = Hex(bytes, r.at, end);
    r.at = end;
    materials.push_back(std::move(m));
  }
  // Can only be done now: the object records begin where the last material ended, which is where
  // the cursor stands after the loop.
  const std::vector<std::string> objectNames = NamesOf(bytes, r.at, objectCount);
  Json objects = Json::array();
  for (uint16_t j = 0; j < objectCount; ++j) objects.push_back(ObjectJson(r, j, objectNames, materialNames));
  // The JSON has no place for bytes outside the records, so they are refused and not dropped.
  if (r.at != bytes.size()) throw std::runtime_error("bytes after the last object record");
  scene["materials"] = std::move(materials);
  scene["objects"] = std::move(objects);
  return scene;
}

// Returns each geometry name with its place in the JSON, such as "Box" with /objects/3/geometry,
// so that a caller can point at the spot. A name used by several objects appears once for each.
// Malformed parts are skipped without an error, as checking them is left to SceneJsonToFile.
std::vector<std::pair<std::string, std::string>> SceneGeometryNames(const Json& source) {
  std::vector<std::pair<std::string, std::string>> names;
  const Json* objects = source.is_object() ? Member(source, "objects") : nullptr;
  if (!objects || !objects->is_array()) return names;
  for (size_t i = 0; i < objects->size(); ++i) {
    const Json& o = (*objects)[i];
    const Json* geometry = o.is_object() ? Member(o, "geometry") : nullptr;
    if (geometry && geometry->is_string() && !geometry->get_ref<const std::string&>().empty())
      names.emplace_back(geometry->get<std::string>(), JsonChild(JsonChild("/objects", i), "geometry"));
  }
  return names;
}

}  // namespace stagewright
