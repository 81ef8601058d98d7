/*
 * Converts four kinds of record file between their key-value text and JSON, in both directions,
 * guided by one set of schema tables. JsonToRecord walks a JSON value with Build and refuses what
 * the schema does not allow, naming the place as a JSON pointer; RecordToJson walks the record
 * with Read and throws when something in it has no JSON form. Whatever a schema implies, such as a
 * "Type" or a token count, is left out of the JSON unless the record differs from it, so that
 * Build can restore the same record. ParseJson and WriteJson handle the JSON text itself. A new
 * field belongs in the tables; a new Kind also needs a case in both PutField and FieldJson.
 */
#include "record_json.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "datastore/key_value_record.h"
#include "timeline/script_text.h"

namespace stagewright {
namespace {

// --- the schemas ---

enum class Kind {
  kText,        // plain text
  kU8,          // 1-byte unsigned integer
  kI32,         // 4-byte signed integer
  kFloat,       // 4-byte IEEE single
  kColour,      // 4-byte ARGB as "#AARRGGBB"
  kController,  // Controller1D record text as a key list
  kTokens,      // 32-bit words as "0x..." strings
  kTokenCount,  // 2-byte count of the record's kTokens field; implied when left out
  kNested,      // a nested record of its own schema
  kIndexedI32,  // keys key + "0", key + "1", ... of 4-byte integers as one JSON array
};

struct Node;

// The pointer in node has to outlive the field, which holds because the schemas are constants at
// namespace scope.
struct Field {
  const char* key;
  Kind kind;
  const Node* node = nullptr;  // kNested
  const char* json = nullptr;  // the JSON name when it is not the key (kIndexedI32)
  // JSON objects and error places use this name, while the record is addressed by key.
  const char* Name() const { return json ? json : key; }
};

enum class Shape {
  kRecord,  // fixed keys -> JSON object
  kList,    // keys "0", "1", ... -> JSON array
  kMap,     // any keys -> JSON object of elements
};

// Describes one level of nesting: fields serve kRecord, element serves kList and kMap. Build and
// Read recurse from node to node along with the data.
struct Node {
  Shape shape;
  const char* type;  // the implied "Type", or nullptr for none
  std::vector<Field> fields;
  const Node* element = nullptr;
};

const Node kTexture{Shape::kRecord,
                    "Texture",
                    {{"filename", Kind::kText},
                     {"mipmaps", Kind::kI32},
                     {"color_key", Kind::kColour},
                     {"testing_threshold", Kind::kI32},
                     {"texture_format", Kind::kI32},
                     {"compression", Kind::kI32}}};
const Node kTextureList{Shape::kList, "TextureList", {}, &kTexture};

// Without an implied type, a "Type" found in such a record is written to the JSON as it stands.
// The count and the words belong together: Build derives the first from the second when it is
// missing.
const Node kShader{Shape::kRecord,
                   nullptr,
                   {{"filename", Kind::kText},
                    {"b_pixel", Kind::kU8},
                    {"num_constants", Kind::kTokenCount},
                    {"constants", Kind::kTokens}}};
const Node kShaderList{Shape::kList, "ShaderList", {}, &kShader};

// The JSON array "targets" with [256, 512] becomes the record keys "target0" and "target1".
const Node kTargets{Shape::kRecord,
                    "Targets",
                    {{"cinemascope", Kind::kI32},
                     {"shadow_map_size", Kind::kI32},
                     {"envmap_size", Kind::kI32},
                     {"target", Kind::kIndexedI32, nullptr, "targets"}}};

const Node kSceneParams{Shape::kRecord,
                        "Scene",
                        {{"filename", Kind::kText},
                         {"fog_percentage", Kind::kI32},
                         {"bg_color", Kind::kColour},
                         {"fog_color", Kind::kColour},
                         {"ambient_color", Kind::kColour}}};

const Node kMaterial{Shape::kRecord,
                     "Material",
                     {{"orig_name", Kind::kText},
                      {"texture1", Kind::kText},
                      {"texture2", Kind::kText},
                      {"texture3", Kind::kText},
                      {"material_type", Kind::kI32},
                      {"surface_type", Kind::kI32},
                      {"translucency_type", Kind::kI32},
                      {"translucency_base", Kind::kI32},
                      {"ambient", Kind::kColour},
                      {"diffuse", Kind::kColour},
                      {"specular", Kind::kColour},
                      {"emissive", Kind::kColour},
                      {"power", Kind::kFloat},
                      {"pixel_shader", Kind::kText},
                      {"vertex_shader", Kind::kText},
                      {"texcoord1", Kind::kI32},
                      {"texcoord2", Kind::kI32},
                      {"texcoord3", Kind::kI32},
                      {"ps_ctrl1", Kind::kController},
                      {"ps_ctrl2", Kind::kController},
                      {"vs_ctrl1", Kind::kController},
                      {"vs_ctrl2", Kind::kController}}};
// Having no type of its own, this map treats "Type" as a material name like any other.
const Node kMaterials{Shape::kMap, nullptr, {}, &kMaterial};

const Node kMappedLight{Shape::kRecord,
                        "MappedLight",
                        {{"texture", Kind::kText},
                         {"angle", Kind::kFloat},
                         {"light_type", Kind::kI32},
                         {"shadow_type", Kind::kI32},
                         {"blending_type", Kind::kI32}}};
const Node kMappedLights{Shape::kList, nullptr, {}, &kMappedLight};

const Node kParticles{Shape::kRecord,
                      "ParticleSys",
                      {{"initial_size", Kind::kFloat},
                       {"final_size", Kind::kFloat},
                       {"max_particles", Kind::kI32},
                       {"birth_rate", Kind::kI32},
                       {"generator_shape", Kind::kI32},
                       {"generator_size", Kind::kFloat},
                       {"min_lifetime", Kind::kI32},
                       {"max_lifetime", Kind::kI32},
                       {"fading_time", Kind::kI32},
                       {"brown", Kind::kFloat},
                       {"min_f_influence", Kind::kFloat},
                       {"max_f_influence", Kind::kFloat},
                       {"rotation", Kind::kFloat}}};
const Node kParticleSystems{Shape::kList, nullptr, {}, &kParticles};

const Node kScenePack{Shape::kRecord,
                      "ScenePack",
                      {{"Params", Kind::kNested, &kSceneParams},
                       {"Materials", Kind::kNested, &kMaterials},
                       {"MappedLights", Kind::kNested, &kMappedLights},
                       {"ParticleSystems", Kind::kNested, &kParticleSystems}}};
const Node kSceneList{Shape::kMap, "SceneList", {}, &kScenePack};

struct FileKind {
  RecordFile kind;
  const char* source;
  const char* data;
  const Node* node;
};
const FileKind kFiles[] = {{RecordFile::kTargets, "targets.json", "targets.bin", &kTargets},
                           {RecordFile::kTextures, "textures.json", "textures.bin", &kTextureList},
                           {RecordFile::kShaders, "shaders.json", "shaders.bin", &kShaderList},
                           {RecordFile::kScenes, "scenes.json", "scenes.bin", &kSceneList}};

// A kind without a row in kFiles would get the first entry, so a new RecordFile needs its row
// there.
const FileKind& Of(RecordFile kind) {
  for (const FileKind& file : kFiles)
    if (file.kind == kind) return file;
  return kFiles[0];
}

// --- shared helpers ---

std::string Escape(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string Child(const std::string& at, const std::string& key) { return at + "/" + Escape(key); }
std::string Child(const std::string& at, size_t index) { return at + "/" + std::to_string(index); }
// Places are built up from an empty string for the root, which would be invisible in a message.
std::string Where(const std::string& at) { return at.empty() ? "/" : at; }

// For mistakes in the JSON a person wrote. The opposite direction reports through NoForm, which
// throws a plain runtime_error.
[[noreturn]] void Refuse(const std::string& at, const std::string& message) { throw PlaceError(Where(at), message); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TypeName(const Json& value) {
  // Tested before is_number, which is true for integers as well.
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "text";
  if (value.is_boolean()) return "true/false";
  if (value.is_null()) return "null";
  if (value.is_array()) return "an array";
  return "an object";
}

// --- JSON to record text ---

// Text the record form keeps as it is: no zero byte (the record ends values there) and no
// leading blank (its reader skips blanks after a length).
void CheckRecordText(const std::string& text, const std::string& at, const char* what) {
  if (text.find('\0') != std::string::npos) Refuse(at, std::string(what) + " must not contain a zero character");
  if (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n'))
    Refuse(at, std::string(what) + " must not start with a blank, which the record form drops");
}

// A number written with a fraction or exponent, such as 1.0, is held as floating point and refused
// here even when its value is whole.
int64_t IntegerIn(const Json& value, const std::string& at, int64_t low, int64_t high) {
  if (!value.is_number_integer()) Refuse(at, "expected an integer, found " + TypeName(value));
  // Large values are compared as unsigned first. Read as int64_t, 18446744073709551615 would turn
  // into -1 and pass as a valid 32-bit integer.
  const bool fits = value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t(high)
                                               : value.get<int64_t>() >= low && value.get<int64_t>() <= high;
  if (!fits) Refuse(at, "integer " + value.dump() + " out of range " + std::to_string(low) + " to " + std::to_string(high));
  return value.get<int64_t>();
}

uint32_t FloatBits(const Json& value, const std::string& at) {
  if (!value.is_number()) Refuse(at, "expected a number, found " + TypeName(value));
  const double number = value.get<double>();
  const float single = static_cast<float>(number);
  // Checked after narrowing, because a value may be finite as a double and still not fit: 1e39
  // becomes infinity as a float.
  if (!std::isfinite(single)) Refuse(at, "number " + value.dump() + " out of range for a 32-bit float");
  uint32_t bits;
  std::memcpy(&bits, &single, 4);
  return bits;
}

// The reference points into value, so it is good only as long as value lives.
const std::string& Text(const Json& value, const std::string& at) {
  if (!value.is_string()) Refuse(at, "expected text, found " + TypeName(value));
  return value.get_ref<const std::string&>();
}

// Reads the digits from position "from" to the end; the caller must have made sure that text is at
// least that long. "0x1F" with from = 2 goes from 1 to 31. The limit of 8 digits keeps the shift
// from dropping any.
uint32_t Hex32(const std::string& text, size_t from, const std::string& at, const char* form) {
  if (text.size() - from < 1 || text.size() - from > 8) Refuse(at, std::string("expected ") + form);
  uint32_t value = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) Refuse(at, std::string("expected ") + form);
    value = value << 4 | uint32_t(digit);
  }
  return value;
}

uint32_t Colour(const Json& value, const std::string& at) {
  const std::string& text = Text(value, at);
  // The length is fixed at nine characters, so alpha cannot be left out, although Hex32 alone
  // would accept fewer digits.
  if (text.size() != 9 || text[0] != '#') Refuse(at, "expected a colour \"#AARRGGBB\"");
  return Hex32(text, 1, at, "a colour \"#AARRGGBB\"");
}

// Accepts a list of keys or the record's own text. The second form is what ControllerJson gives
// out for text it cannot split into keys, so such controllers survive the way there and back.
std::string ControllerText(const Json& value, const std::string& at) {
  if (value.is_string()) {
    CheckRecordText(value.get_ref<const std::string&>(), at, "controller text");
    return value.get<std::string>();
  }
  if (!value.is_array()) Refuse(at, "expected an array of keys, found " + TypeName(value));
  std::vector<ControllerKeyBits> keys;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string here = Child(at, i);
    const Json& item = value[i];
    if (!item.is_object()) Refuse(here, "expected a key {\"time\", \"type\", \"value\"}, found " + TypeName(item));
    ControllerKeyBits key;
    for (const auto& [name, field] : item.items()) {
      const std::string there = Child(here, name);
      if (name == "time") {
        key.time = static_cast<int32_t>(IntegerIn(field, there, INT32_MIN, INT32_MAX));
      } else if (name == "type") {
        if (field.is_string()) {
          const std::string& name = field.get_ref<const std::string&>();
          auto code = KeyCurveCode(name);
          // The name found for the code must be the very name given, so any other spelling that
          // KeyCurveCode might accept is refused and one curve has one name.
          if (!code || KeyCurveName(*code) != name)
            Refuse(there, "expected \"bezier\", \"step\", \"linear\", \"hermite\" or a code 0-255");
          key.type = *code;
        } else {
          // The numeric form covers codes that have no name; ControllerJson writes it for types
          // from 4 up.
          key.type = static_cast<uint8_t>(IntegerIn(field, there, 0, 255));
        }
      } else if (name == "value") {
        key.value = FloatBits(field, there);
      } else if (name == "value1") {
        key.value1 = FloatBits(field, there);
      } else if (name == "value2") {
        key.value2 = FloatBits(field, there);
      } else {
        Refuse(there, "unknown key \"" + name + "\" (expected time, type, value, value1, value2)");
      }
    }
    // value1 and value2 may be missing, as ControllerJson leaves them out when their bits are
    // zero.
    for (const char* required : {"time", "type", "value"})
      if (!item.contains(required)) Refuse(here, std::string("key \"") + required + "\" missing");
    keys.push_back(key);
  }
  return ControllerRecordText(keys);
}

std::string Tokens(const Json& value, const std::string& at) {
  if (!value.is_array()) Refuse(at, "expected an array of 32-bit words, found " + TypeName(value));
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string here = Child(at, i);
    const Json& item = value[i];
    uint32_t word;
    if (item.is_string()) {
      const std::string& text = item.get_ref<const std::string&>();
      if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        Refuse(here, "expected a word \"0x\" followed by 1 to 8 hex digits");
      word = Hex32(text, 2, here, "a word \"0x\" followed by 1 to 8 hex digits");
    } else {
      word = static_cast<uint32_t>(IntegerIn(item, here, 0, UINT32_MAX));
    }
    // Low byte first, the order Le32 reads them in: 0x11223344 is stored as 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(word >> shift);
  }
  return bytes;
}

// Declared here because PutField and Build call each other for nested records.
std::string Build(const Node& node, const Json& source, const std::string& at);

// Writes one checked JSON value under the field's record key. FieldJson is its counterpart, and
// the two must agree on size and form for each Kind.
void PutField(KeyValueRecord& record, const Field& field, const Json& value, const std::string& at) {
  switch (field.kind) {
    case Kind::kText: {
      const std::string& text = Text(value, at);
      CheckRecordText(text, at, "text");
      record.Set(field.key, text);
      return;
    }
    case Kind::kU8: {
      const auto n = static_cast<uint8_t>(IntegerIn(value, at, 0, 255));
      record.SetBytes(field.key, &n, 1);
      return;
    }
    case Kind::kI32: {
      const auto n = static_cast<int32_t>(IntegerIn(value, at, INT32_MIN, INT32_MAX));
      // The four bytes are taken as they lie in memory. Le32 expects the low byte first when
      // reading them back, so this counts on a little-endian machine.
      record.SetBytes(field.key, &n, 4);
      return;
    }
    case Kind::kFloat: {
      // The bits travel as an integer, so the float reaches the record unchanged by further
      // conversion.
      const uint32_t bits = FloatBits(value, at);
      record.SetBytes(field.key, &bits, 4);
      return;
    }
    case Kind::kColour: {
      const uint32_t argb = Colour(value, at);
      record.SetBytes(field.key, &argb, 4);
      return;
    }
    case Kind::kController:
      record.Set(field.key, ControllerText(value, at));
      return;
    case Kind::kTokens: {
      const std::string bytes = Tokens(value, at);
      record.SetBytes(field.key, bytes.data(), bytes.size());
      return;
    }
    case Kind::kTokenCount: {
      // Adds no key at all. Because the JSON does contain the field, Build will not derive a count
      // either, which keeps a record without one as it was.
      if (value.is_null()) return;  // explicitly absent
      const auto n = static_cast<uint16_t>(IntegerIn(value, at, 0, 65535));
      record.SetBytes(field.key, &n, 2);
      return;
    }
    case Kind::kNested:
      // The nested record is serialized first and stored as the text of this one key.
      record.Set(field.key, Build(*field.node, value, at));
      return;
    case Kind::kIndexedI32: {
      if (!value.is_array()) Refuse(at, "expected an array of integers, found " + TypeName(value));
      for (size_t i = 0; i < value.size(); ++i) {
        const auto n = static_cast<int32_t>(IntegerIn(value[i], Child(at, i), INT32_MIN, INT32_MAX));
        // The index is appended without a gap in the numbering, since Read stops at the first
        // number that is missing.
        record.SetBytes(field.key + std::to_string(i), &n, 4);
      }
      return;
    }
  }
}

std::string FieldList(const Node& node) {
  std::string names;
  for (const Field& field : node.fields) names += std::string(names.empty() ? "" : ", ") + field.Name();
  return names;
}

// Three cases: a missing "Type" means the one the schema implies, null means none at all, and text
// replaces the implied one. Read produces the same three.
void PutType(KeyValueRecord& record, const Node& node, const Json& source, const std::string& at) {
  auto found = source.find("Type");
  if (found == source.end()) {
    if (node.type) record.Set("Type", node.type);
    return;
  }
  if (found->is_null()) return;  // a record without "Type"
  const std::string& type = Text(*found, Child(at, "Type"));
  CheckRecordText(type, Child(at, "Type"), "text");
  record.Set("Type", type);
}

// Turns one JSON value into record text, calling itself for elements and nested records. Any
// mistake leaves by exception, so no partly built text is returned.
std::string Build(const Node& node, const Json& source, const std::string& at) {
  KeyValueRecord record;
  if (node.shape == Shape::kList) {
    if (!source.is_array()) Refuse(at, "expected an array, found " + TypeName(source));
    if (node.type) record.Set("Type", node.type);
    // Array positions become the keys "0", "1" and so on, which is how the order survives in a
    // record of named keys.
    for (size_t i = 0; i < source.size(); ++i)
      record.Set(std::to_string(i), Build(*node.element, source[i], Child(at, i)));
    return record.Serialize();
  }
  if (!source.is_object()) Refuse(at, "expected an object, found " + TypeName(source));
  if (node.shape == Shape::kMap) {
    for (const auto& [key, value] : source.items()) {
      // Left for PutType below. In a map without an implied type the test fails, and "Type" is
      // stored as an ordinary element.
      if (key == "Type" && node.type) continue;
      CheckRecordText(key, Child(at, key), "a name");
      record.Set(key, Build(*node.element, value, Child(at, key)));
    }
    if (node.type) PutType(record, node, source, at);
    return record.Serialize();
  }
  for (const auto& [key, value] : source.items()) {
    if (key == "Type") continue;
    const Field* field = nullptr;
    for (const Field& f : node.fields)
      if (key == f.Name()) field = &f;
    // Unknown keys are refused instead of skipped, so a misspelled field cannot vanish silently;
    // the message lists the names that are allowed.
    if (!field) Refuse(Child(at, key), "unknown key \"" + key + "\" (expected " + FieldList(node) + ")");
    PutField(record, *field, value, Child(at, key));
  }
  PutType(record, node, source, at);
  // A token count left out is the number of tokens given.
  for (const Field& field : node.fields) {
    // The test asks whether the JSON has the key, not whether it has a value, so an explicit null
    // also stops the count from being derived.
    if (field.kind != Kind::kTokenCount || source.contains(field.key)) continue;
    for (const Field& tokens : node.fields) {
      if (tokens.kind != Kind::kTokens || !source.contains(tokens.key)) continue;
      // PutField has already been through this value, so it is known to be an array. Three words
      // give a count of 3.
      const size_t count = source[tokens.key].size();
      if (count > 65535) Refuse(Child(at, tokens.key), "more than 65535 words");
      const auto n = static_cast<uint16_t>(count);
      record.SetBytes(field.key, &n, 2);
    }
  }
  return record.Serialize();
}

// --- record text to JSON ---

[[noreturn]] void NoForm(const std::string& at, const std::string& why) {
  // Used when a record holds something the JSON form could not give back exactly; failing is
  // preferred to losing it.
  throw std::runtime_error(Where(at) + ": " + why);
}

// The value's bytes: exactly 2n hex digits.
std::vector<uint8_t> HexValue(const std::string& value, size_t n, const std::string& at) {
  if (value.size() != 2 * n) NoForm(at, "a " + std::to_string(n) + "-byte value of " + std::to_string(value.size()) + " characters");
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    const int high = HexDigit(value[2 * i]), low = HexDigit(value[2 * i + 1]);
    if (high < 0 || low < 0) NoForm(at, "a value that is not hex digits");
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at = 0) {
  // The caller must supply at least four bytes from "at" on; HexValue's exact length check sees to
  // that.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The float as the shortest decimal that reads back to the same bits (as JSON numbers are
// read: to double, then to float).
Json FloatJson(uint32_t bits, const std::string& at) {
  // For the bits of 0.1f the first round prints "0.1", which reads back to the same bits, so the
  // JSON shows 0.1 and not 0.10000000149011612.
  float value;
  std::memcpy(&value, &bits, 4);
  if (!std::isfinite(value)) NoForm(at, "a float that is not a finite number");
  // Nine significant digits are enough to tell any two 32-bit floats apart, so there is no point
  // in trying more.
  for (int precision = 1; precision <= 9; ++precision) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    const double back = std::strtod(text, nullptr);
    const float single = static_cast<float>(back);
    // Bits are compared, not values, so that -0 and 0 stay different.
    uint32_t backBits;
    std::memcpy(&backBits, &single, 4);
    if (backBits == bits) return Json(back);
  }
  return Json(static_cast<double>(value));
}

std::string ColourText(uint32_t argb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%08X", argb);
  return text;
}

Json ControllerJson(const std::string& text, const std::string& at) {
  auto keys = ControllerKeysOf(text);
  // Text that does not split into keys is passed on whole as a string, which ControllerText
  // accepts again.
  if (!keys) return Json(text);
  Json array = Json::array();
  for (const ControllerKeyBits& key : *keys) {
    Json item = Json::object();
    item["time"] = key.time;
    if (key.type < 4) item["type"] = KeyCurveName(key.type);
    else item["type"] = key.type;
    item["value"] = FloatJson(key.value, at);
    // The test is on the bits, so a negative zero is still written out.
    if (key.value1 != 0) item["value1"] = FloatJson(key.value1, at);
    if (key.value2 != 0) item["value2"] = FloatJson(key.value2, at);
    array.push_back(std::move(item));
  }
  return array;
}

Json TokensJson(const std::string& value, const std::string& at) {
  // A word takes 8 hex digits. Checking this first means the loop below finds four bytes at every
  // step.
  if (value.size() % 8 != 0) NoForm(at, "words of " + std::to_string(value.size()) + " hex characters");
  const std::vector<uint8_t> bytes = HexValue(value, value.size() / 2, at);
  Json array = Json::array();
  for (size_t i = 0; i < bytes.size(); i += 4) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", Le32(bytes, i));
    array.push_back(text);
  }
  return array;
}

Json Read(const Node& node, const std::string& text, const std::string& at);

Json FieldJson(const Field& field, const std::string& value, const std::string& at) {
  switch (field.kind) {
    case Kind::kText: return Json(value);
    case Kind::kU8: return Json(HexValue(value, 1, at)[0]);
    case Kind::kTokenCount: {
      const auto b = HexValue(value, 2, at);
      // The 2-byte count is stored low byte first: "0300" gives 3.
      return Json(uint16_t(b[0] | b[1] << 8));
    }
    case Kind::kI32: case Kind::kIndexedI32: return Json(static_cast<int32_t>(Le32(HexValue(value, 4, at))));
    case Kind::kFloat: return FloatJson(Le32(HexValue(value, 4, at)), at);
    case Kind::kColour: return Json(ColourText(Le32(HexValue(value, 4, at))));
    case Kind::kController: return ControllerJson(value, at);
    case Kind::kTokens: return TokensJson(value, at);
    case Kind::kNested: return Read(*field.node, value, at);
  }
  return Json();
}

// The reverse of Build. Keys are crossed off as they are understood, and a list or fixed record
// with any key left at the end is refused, so nothing in it is dropped unnoticed.
Json Read(const Node& node, const std::string& text, const std::string& at) {
  KeyValueRecord record(text);
  std::vector<std::string> keys;
  record.Keys(keys);
  std::set<std::string> left(keys.begin(), keys.end());
  const bool typed = node.shape != Shape::kMap || node.type;  // in an untyped map "Type" is a name

  if (node.shape == Shape::kList) {
    // With an implied type the list must carry exactly that one; without, it must carry none. A
    // JSON array has no place to note a difference, so this is an error, whereas objects can write
    // their "Type" out.
    if (node.type ? record.Get("Type") != node.type || !record.Has("Type") : record.Has("Type"))
      NoForm(at, record.Has("Type") ? "a list of \"Type\" " + record.Get("Type") : "a list without \"Type\"");
    left.erase("Type");
    Json array = Json::array();
    // Stops at the first number that is missing. With keys 0, 1 and 3, the 3 remains in the set
    // and is reported below.
    for (size_t i = 0; record.Has(std::to_string(i)); ++i) {
      array.push_back(Read(*node.element, record.Get(std::to_string(i)), Child(at, i)));
      left.erase(std::to_string(i));
    }
    if (!left.empty()) NoForm(at, "a list with key \"" + *left.begin() + "\" after its last element");
    return array;
  }

  Json out = Json::object();
  if (typed) {
    if (record.Has("Type")) {
      // Written only when it differs from what PutType would add by itself.
      if (!node.type || record.Get("Type") != node.type) out["Type"] = record.Get("Type");
    } else if (node.type) {
      // Null tells PutType to leave the type out; without it the way back would add the implied
      // one.
      out["Type"] = nullptr;
    }
    left.erase("Type");
  }
  if (node.shape == Shape::kMap) {
    // Each remaining key is the name of an element, since "Type" was already removed where it has
    // a meaning of its own.
    for (const std::string& key : left) out[key] = Read(*node.element, record.Get(key), Child(at, key));
    return out;
  }
  for (const Field& field : node.fields) {
    const std::string here = Child(at, field.Name());
    if (field.kind == Kind::kIndexedI32) {
      Json array = Json::array();
      for (size_t i = 0; record.Has(field.key + std::to_string(i)); ++i) {
        const std::string key = field.key + std::to_string(i);
        array.push_back(FieldJson(field, record.Get(key), Child(here, i)));
        left.erase(key);
      }
      // An empty array would build no keys, the same as no array, so the shorter form is chosen.
      if (!array.empty()) out[field.Name()] = std::move(array);
      continue;
    }
    if (field.kind == Kind::kTokenCount) {
      // Written only where it is not the number of tokens that follow.
      const Field* tokens = nullptr;
      for (const Field& f : node.fields)
        if (f.kind == Kind::kTokens) tokens = &f;
      const bool hasTokens = tokens && record.Has(tokens->key);
      if (record.Has(field.key)) {
        Json count = FieldJson(field, record.Get(field.key), here);
        // Each word is 8 hex characters: a count of 2 beside 16 characters is implied and left
        // out, while a count of 3 there must be written to survive.
        if (!hasTokens || record.Get(tokens->key).size() != 8 * count.get<size_t>()) out[field.Name()] = count;
      } else if (hasTokens) {
        // Words without a count: null keeps Build from deriving one.
        out[field.Name()] = nullptr;
      }
      left.erase(field.key);
      continue;
    }
    // A field the record lacks is simply absent in the JSON, and Build in turn adds no default for
    // it.
    if (!record.Has(field.key)) continue;
    out[field.Name()] = FieldJson(field, record.Get(field.key), here);
    left.erase(field.key);
  }
  if (!left.empty()) NoForm(Child(at, *left.begin()), "a key this record kind does not have");
  return out;
}

// --- JSON text ---

bool Plain(const Json& value) { return !value.is_object() && !value.is_array(); }

// True when no element is itself an array or object, which lets Write put the whole value on one
// line.
bool Flat(const Json& value) {
  for (const auto& item : value) if (!Plain(item)) return false;
  return true;
}

// Appends to out. The indent applies to the closing bracket; the opening one continues the line
// the caller has begun. An object such as {"a": 1, "b": [1, 2]} is spread over lines, with the
// array on a single one.
void Write(const Json& value, int indent, std::string& out) {
  if (Plain(value) || value.empty()) {
    out += value.dump();
    return;
  }
  const bool object = value.is_object();
  if (Flat(value)) {
    out += object ? "{" : "[";
    bool first = true;
    // items() also yields a key for array elements, their index, which is left out of the text.
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      if (object) out += Json(key).dump() + ": ";
      out += item.dump();
    }
    out += object ? "}" : "]";
    return;
  }
  out += object ? "{\n" : "[\n";
  bool first = true;
  for (const auto& [key, item] : value.items()) {
    if (!first) out += ",\n";
    first = false;
    out += std::string(indent + 2, ' ');
    if (object) out += Json(key).dump() + ": ";
    Write(item, indent + 2, out);
  }
  out += "\n" + std::string(indent, ' ') + (object ? "}" : "]");
}

}  // namespace

// Leaves kind untouched when the name is not one of the four data names.
bool RecordFileOf(std::string_view dataName, RecordFile& kind) {
  for (const FileKind& file : kFiles) {
    if (dataName == file.data) {
      kind = file.kind;
      return true;
    }
  }
  return false;
}

const char* SourceNameOf(RecordFile kind) { return Of(kind).source; }
const char* DataNameOf(RecordFile kind) { return Of(kind).data; }

// Parses the text while a callback keeps track of the place, so that duplicate keys and excessive
// depth are reported with a JSON pointer. Syntax errors come with line and column instead, or with
// the byte offset.
Json ParseJson(std::string_view text) {
  constexpr size_t kMaxDepth = 32;
  // Where the parser is, to name the object that holds a duplicate key.
  struct Frame {
    bool array = false;
    std::string pointer;
    size_t index = 0;
    std::string key;
    std::set<std::string> keys;
  };
  // One frame per array or object still open, the innermost last.
  std::vector<Frame> frames;
  auto childPointer = [&frames]() -> std::string {
    if (frames.empty()) return "";
    Frame& top = frames.back();
    // For arrays this also moves on to the next element, so it must be called just once per nested
    // value.
    return top.array ? Child(top.pointer, top.index++) : Child(top.pointer, top.key);
  };
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Frame frame;
        frame.pointer = childPointer();
        // No record file nests deeper; refusing early keeps absurd input cheap.
        if (frames.size() >= kMaxDepth) Refuse(frame.pointer, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        frame.array = event == Json::parse_event_t::array_start;
        frames.push_back(std::move(frame));
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!frames.empty() && parsed.is_string()) {
          Frame& top = frames.back();
          top.key = parsed.get<std::string>();
          // Left alone, the parser would quietly keep one of the two values.
          if (!top.keys.insert(top.key).second) Refuse(Child(top.pointer, top.key), "duplicate key \"" + top.key + "\"");
        }
        break;
      case Json::parse_event_t::value:
        // Arrays and objects inside an array were counted when they started; this counts the plain
        // values, so the index always names the element being read.
        if (!frames.empty() && frames.back().array) ++frames.back().index;
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::parse_error& error) {
    std::string message = error.what();
    const std::string marker = "parse error at ";
    const size_t at = message.find(marker);
    if (at != std::string::npos) message = message.substr(at + marker.size());
    const size_t colon = message.find(": ");
    if (message.rfind("line ", 0) == 0 && colon != std::string::npos)
      throw PlaceError(message.substr(0, colon), message.substr(colon + 2));
    throw PlaceError("byte " + std::to_string(error.byte), message);
  } catch (const Json::out_of_range&) {
    // A number beyond what the parser holds (1e400, a 30-digit integer).
    const std::string at = childPointer();
    throw PlaceError(at.empty() ? "/" : at, "a number too large to read");
  }
}

std::string WriteJson(const Json& value) {
  std::string out;
  Write(value, 0, out);
  return out + "\n";
}

// The empty string is the pointer to the root; each level of Build extends it.
std::string JsonToRecord(RecordFile kind, const Json& source) { return Build(*Of(kind).node, source, ""); }

Json RecordToJson(RecordFile kind, std::string_view text) {
  return Read(*Of(kind).node, std::string(text), "");
}

// These functions lend the local helpers to other sources, so values checked there are refused
// with the same wording and places.
Json FloatToJson(uint32_t bits, const std::string& at) { return FloatJson(bits, at); }
uint32_t JsonToFloatBits(const Json& value, const std::string& at) { return FloatBits(value, at); }
int64_t JsonToInteger(const Json& value, const std::string& at, int64_t low, int64_t high) {
  return IntegerIn(value, at, low, high);
}
std::string JsonTypeName(const Json& value) { return TypeName(value); }
std::string JsonChild(const std::string& at, const std::string& key) { return Child(at, key); }
std::string JsonChild(const std::string& at, size_t index) { return Child(at, index); }

// Pairs each file or scene name with the place it is mentioned, such as "/0/filename" for the
// first texture. It does not validate: entries without a text "filename" are passed over, and
// targets give an empty list.
std::vector<std::pair<std::string, std::string>> ListedFiles(RecordFile kind, const Json& source) {
  std::vector<std::pair<std::string, std::string>> files;
  if ((kind == RecordFile::kTextures || kind == RecordFile::kShaders) && source.is_array()) {
    for (size_t i = 0; i < source.size(); ++i) {
      auto name = source[i].find("filename");
      if (name != source[i].end() && name->is_string()) files.emplace_back(name->get<std::string>(), Child(Child("", i), "filename"));
    }
  } else if (kind == RecordFile::kScenes && source.is_object()) {
    for (const auto& [key, value] : source.items())
      if (key != "Type") files.emplace_back(key, Child("", key));
  }
  return files;
}

}  // namespace stagewright
