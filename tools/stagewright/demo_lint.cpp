/*
 * Checks a demo's packed data files for mistakes without opening a device. LintDemo first has Take
 * list the render targets, scenes and textures that the files define. CutScriptRecords then splits
 * demo_script.bin into commands, and ScriptLint holds these against the lists and against the
 * registered effects' descriptions. ScriptLint writes by reference into the DemoFindings that is
 * returned and puts the record's place before each text. Cutting ends at the first record that
 * cannot be used, and the records before it are still checked.
 */
#include "demo_lint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>

#include "datastore/key_value_record.h"
#include "display/format_time.h"
#include "resources/target.h"
#include "timeline/commands.h"
#include "timeline/effect.h"

namespace stagewright {
namespace {

// Puts the bytes together from the lowest up, so the result depends neither on the host's byte
// order nor on p being aligned: the hexadecimal bytes 10 01 00 00 give 0x110, or 272. The caller
// must make sure that four bytes can be read.
int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string QuotedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + Quoted(name);
  return list;
}

// Null when the file is absent; otherwise the pointer leads into the map and holds as long as that
// entry does.
const std::vector<uint8_t>* Find(const std::map<std::string, std::vector<uint8_t>>& files, const std::string& name) {
  const auto found = files.find(name);
  return found == files.end() ? nullptr : &found->second;
}

// An absent file becomes a default record, so Take can ask for a file's Type without testing for
// null.
KeyValueRecord RecordOf(const std::vector<uint8_t>* bytes) {
  return bytes ? KeyValueRecord(*bytes) : KeyValueRecord();
}

// The value starts at 0, so a key from which nothing is copied reads as 0. Take counts that as no
// target, since its types run from 1 to 7.
int32_t RecordInt(const KeyValueRecord& record, const std::string& key) {
  int32_t value = 0;
  record.GetBytes(key, &value, 4);
  return value;
}

// What the data files make of render targets, scenes and textures, as their loaders read them.
struct Inventory {
  std::vector<bool> targets;  // by index: the target exists and has a picture (0: the back buffer)
  std::vector<std::string> scenes;
  std::vector<std::string> textures;

  // The index is signed and 64 bits wide, so a negative number from the script is caught before it
  // is turned into a size_t.
  bool HasTarget(int64_t index) const { return index >= 0 && size_t(index) < targets.size() && targets[size_t(index)]; }
  bool HasScene(const std::string& name) const { return std::count(scenes.begin(), scenes.end(), name) != 0; }
  bool HasTexture(const std::string& name) const {
    return std::count(textures.begin(), textures.end(), name) != 0;
  }
};

// Reads a list only if the file's Type entry is the expected one; otherwise that list gains
// nothing, and names that refer to it are reported as missing. Targets are read from target1 up to
// the first gap: with target1, target2 and target4 present, target4 is not counted.
Inventory Take(const std::map<std::string, std::vector<uint8_t>>& files) {
  Inventory inventory;
  inventory.targets.assign(Target::kMaxEntries, false);
  inventory.targets[0] = true;
  const KeyValueRecord targets = RecordOf(Find(files, "targets.bin"));
  if (targets.Get("Type") == "Targets")
    for (unsigned i = 1; i < Target::kMaxEntries && targets.Has("target" + std::to_string(i)); ++i) {
      const int32_t type = RecordInt(targets, "target" + std::to_string(i));
      inventory.targets[i] = type >= 1 && type <= 7;
    }
  const KeyValueRecord scenes = RecordOf(Find(files, "scenes.bin"));
  if (scenes.Get("Type") == "SceneList") {
    scenes.Keys(inventory.scenes);
    // Keys also gives the Type entry that marks the file. It is no scene and would otherwise turn
    // up in messages and suggestions.
    std::erase(inventory.scenes, "Type");
  }
  const KeyValueRecord textures = RecordOf(Find(files, "textures.bin"));
  // Textures are taken by position until GetAt gives an empty value. Each value is itself a
  // record, whose filename is what a script's texture name is compared with.
  if (textures.Get("Type") == "TextureList")
    for (int i = 0; !textures.GetAt(i).empty(); ++i)
      inventory.textures.push_back(KeyValueRecord(textures.GetAt(i)).Get("filename"));
  return inventory;
}

// The number of a "<Target N>" name, or -1.
int TargetNumber(const std::string& name) {
  // %n stores the number of characters read once the closing bracket has matched, and end stays 0
  // if it has not. "<Target 3>" has 10 characters and sets end to 10, so it gives 3; "<Target 3"
  // and "<Target 3>x" give -1, because end differs from the length.
  int number = -1, end = 0;
  if (std::sscanf(name.c_str(), "<Target %d>%n", &number, &end) == 1 && size_t(end) == name.size()) return number;
  return -1;
}

// Counts the insertions, deletions and replacements that turn a into b, ignoring case, with a
// single row of the usual table. row[j] holds the previous row's value until it is overwritten,
// and diagonal keeps that row's value for j - 1. "Blur" against "blrr" gives 1, for one replaced
// letter.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Takes the commands one at a time through Record. It keeps no state between them but place_, so a
// command is judged on its own and not against the ones before it.
class ScriptLint {
 public:
  ScriptLint(const Inventory& inventory, const ScriptOrigin* origin, DemoFindings& findings)
      : inventory_(inventory), origin_(origin), findings_(findings) {
    // The files the lists come from: their sources when a source folder built the demo.
    const bool sources = origin && !origin->file.empty();
    targets_ = sources ? "targets.json" : "targets.bin";
    textures_ = sources ? "textures.json" : "textures.bin";
    scenes_ = sources ? "scenes.json" : "scenes.bin";
  }

  void Record(const ScriptRecord& r) {
    // Must come first: Error and Warn put place_ before their text, so a check made earlier would
    // name the previous record.
    place_ = RecordPlace(origin_, r.index, r.offset) + ": ";
    if (r.kind == kAnimate) Animate(r);
    if (r.kind == kSetTarget && !inventory_.HasTarget(r.params[1].asInt))
      Warn("SetTarget moves channel " + std::to_string(r.params[0].asInt) + " to render target " +
           std::to_string(r.params[1].asInt) + ", which " + targets_ + " does not make");
    // The cast lets one comparison test both ends, as -1 becomes 4294967295 and so lies far above
    // the last channel.
    if ((r.kind == kEnableChannel || r.kind == kSetTarget) && uint32_t(r.params[0].asInt) >= uint32_t(kChannelCount))
      Warn(CommandKindText(r.kind) + " on channel " + std::to_string(r.params[0].asInt) + ", outside 0 to " +
           std::to_string(kChannelCount - 1) + "; the player does nothing");
  }

 private:
  void Error(const std::string& text) { findings_.errors.push_back(place_ + text); }
  void Warn(const std::string& text) { findings_.warnings.push_back(place_ + text); }

  // The effect's name is parameter 0, the target 3 and the channel 4; from 5 on the parameters
  // belong to the effect. A bad channel or an unknown name ends the check, because the player
  // drops the command or there is no description to check the rest against.
  void Animate(const ScriptRecord& r) {
    const std::string& name = r.params[0].text;
    if (uint32_t(r.params[4].asInt) >= uint32_t(kChannelCount)) {
      Error("Animate " + Quoted(name) + " on channel " + std::to_string(r.params[4].asInt) + ", outside 0 to " +
            std::to_string(kChannelCount - 1) + "; the player drops it (channel 0 is drawn on top, 7 first)");
      return;
    }
    const EffectDescription* description = EffectRegistry::Instance().Describe(name);
    if (!description) {
      const std::vector<std::string> known = EffectRegistry::Instance().Names();
      const std::string nearest = NearestName(name, known);
      std::string names;
      for (const std::string& k : known) names += (names.empty() ? "" : ", ") + k;
      Error("Unsupported effect " + Quoted(name) + (nearest.empty() ? "" : " (did you mean " + Quoted(nearest) + "?)") +
            "; the effects are " + names);
      return;
    }
    if (!inventory_.HasTarget(r.params[3].asInt))
      Warn(name + " draws into render target " + std::to_string(r.params[3].asInt) +
           ", which " + targets_ + " does not make (the player draws into whichever target is current)");
    const ParamList params = r.params.Tail(5);
    // Positions count from 1, as in Names; a position of 0 leaves number and name out of the
    // message.
    for (const ParamProblem& problem : CheckEffectParams(*description, params))
      Error(std::string(name) +
            (problem.position ? " parameter " + std::to_string(problem.position) + " (" + problem.name + ") "
                              : std::string(" ")) +
            problem.text);
    // Stops at the shorter list, since a parameter left out or one too many has no partner to look
    // up.
    for (size_t i = 0; i < description->params.size() && i < params.size(); ++i)
      Names(name, i, description->params[i], params[i]);
  }

  // Whether what a parameter names exists.
  void Names(const std::string& effect, size_t i, const ParamDescription& p, const ScriptValue& value) {
    const std::string which = effect + " parameter " + std::to_string(i + 1) + " (" + p.name + ") ";
    if (p.form == ParamForm::kTarget && value.form == ValueForm::kInt && value.asInt != 0 &&
        !inventory_.HasTarget(value.asInt))
      Warn(which + "names render target " + std::to_string(value.asInt) + ", which " + targets_ + " does not make");
    if (p.form == ParamForm::kTexture && value.form == ValueForm::kText && !value.text.empty()) {
      // A leading bracket marks a render target used as a texture. "<Target 0>" is reported too,
      // although HasTarget(0) is true, so the back buffer does not pass as a texture.
      if (value.text[0] == '<') {
        const int number = TargetNumber(value.text);
        if (number < 0)
          Warn(which + "names " + Quoted(value.text) + ", which is neither a texture nor \"<Target N>\"");
        else if (number < 1 || !inventory_.HasTarget(number))
          Warn(which + "names " + Quoted(value.text) + ", a render target that " + targets_ + " does not make");
      } else if (!inventory_.HasTexture(value.text)) {
        const std::string nearest = NearestName(value.text, inventory_.textures);
        Warn(which + "names " + Quoted(value.text) + ", which " + textures_ + " does not list (" + p.missing + ")" +
             (nearest.empty() ? "" : "; did you mean " + Quoted(nearest) + "?"));
      }
    }
    if (p.form == ParamForm::kScene && value.form == ValueForm::kText && !inventory_.HasScene(value.text)) {
      const std::string nearest = NearestName(value.text, inventory_.scenes);
      Error("Scene " + Quoted(value.text) + " not found" +
            (nearest.empty() ? "" : " (did you mean " + Quoted(nearest) + "?)") + "; " + scenes_ + " lists " +
            (inventory_.scenes.empty() ? std::string("no scenes") : QuotedList(inventory_.scenes)));
    }
  }

  const Inventory& inventory_;
  const ScriptOrigin* origin_;
  DemoFindings& findings_;
  std::string place_;
  std::string targets_, textures_, scenes_;
};

// Looks at what follows the last dot, in lower case: "Song.v2.OGG" counts as ogg, and a name
// without a dot is not audio.
bool IsAudioName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* audio : {"wav", "ogg", "mp3", "flac", "opus", "mod", "xm", "s3m", "it", "mptm"})
    if (ext == audio) return true;
  return false;
}

}  // namespace

std::string RecordPlace(const ScriptOrigin* origin, size_t index, size_t offset) {
  if (origin && !origin->file.empty()) {
    // A result of 0 means that no line was found for the offset; the message then names the file
    // alone.
    if (const int line = LineOfOffset(origin->lines, offset)) return origin->file + ": line " + std::to_string(line);
    return origin->file;
  }
  return "demo_script.bin: record " + std::to_string(index + 1) + " at byte " + std::to_string(offset);
}

std::string NearestName(const std::string& name, const std::vector<std::string>& candidates) {
  std::string best;
  // The start value is one past the greatest distance accepted, which is 2 or a third of the
  // name's length, whichever is larger: 2 for a name of 5 letters, 4 for one of 12. A candidate
  // must be strictly nearer to replace the best, so the first of several equally near ones is
  // returned.
  size_t bestDistance = std::max<size_t>(2, name.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const size_t d = EditDistance(name, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

// Walks the records by their length fields: 4 bytes of length, then a payload of 1 byte kind, 4
// bytes time and the parameters. A length of 9 at offset 20 puts the payload at 24 and the next
// record at 33. fault must not be null; it is written only when a record is refused, so pass it in
// empty.
std::vector<ScriptRecord> CutScriptRecords(std::span<const uint8_t> bytes, const ScriptOrigin* origin,
                                           std::string* fault) {
  std::vector<ScriptRecord> records;
  size_t offset = 0;
  while (offset < bytes.size()) {
    const std::string at = RecordPlace(origin, records.size(), offset) + ": ";
    if (bytes.size() - offset < 4) {
      *fault = at + Plural(bytes.size() - offset, "stray byte", "stray bytes") + " at the end, too few for a record length";
      break;
    }
    const int32_t length = ReadInt32(bytes.data() + offset);
    // The sign is tested before the cast, and the subtraction cannot wrap because at least 4 bytes
    // are left here.
    if (length < 0 || size_t(length) > bytes.size() - offset - 4) {
      *fault = at + "record length " + std::to_string(length) + " runs past the end of the file (" +
               std::to_string(bytes.size() - offset - 4) + " bytes left); the player ignores the rest of the script";
      break;
    }
    const std::span<const uint8_t> payload = bytes.subspan(offset + 4, size_t(length));
    if (payload.size() < 5) {
      *fault = at + "too short for a command; the player skips it";
      break;
    }
    ScriptRecord record;
    record.index = records.size();
    record.offset = offset;
    // The kind is a signed byte, so 0xFF reads as -1 and is refused below without a look in the
    // registry.
    record.kind = static_cast<int8_t>(payload[0]);
    if (record.kind < 0 || !CommandRegistry::Instance().Find(record.kind)) {
      *fault = at + "unknown command kind " + std::to_string(record.kind) + "; the player skips it";
      break;
    }
    record.time = ReadInt32(payload.data() + 1);
    record.params = ParseParams(payload.subspan(5));
    records.push_back(std::move(record));
    offset += 4 + size_t(length);
  }
  return records;
}

DemoFindings LintDemo(const std::map<std::string, std::vector<uint8_t>>& files, const ScriptOrigin* origin) {
  DemoFindings findings;
  const Inventory inventory = Take(files);
  if (const std::vector<uint8_t>* script = Find(files, "demo_script.bin")) {
    std::string fault;
    ScriptLint lint(inventory, origin, findings);
    // The whole script is cut before the first record is checked, so fault is already filled in.
    // Its message is added after the loop because it concerns the place where cutting ended, which
    // keeps the errors in script order.
    for (const ScriptRecord& record : CutScriptRecords(*script, origin, &fault)) lint.Record(record);
    if (!fault.empty()) findings.errors.push_back(fault);
  }
  if (origin) findings.warnings.insert(findings.warnings.end(), origin->warnings.begin(), origin->warnings.end());
  for (const auto& [name, bytes] : files)
    if (IsAudioName(name))
      findings.warnings.push_back(name + ": packed, but the player never reads music from its archive: it plays the "
                                         "file music.txt names from the folder it is started in (keep " +
                                  name + " beside the player, outside the source folder)");
  return findings;
}

}  // namespace stagewright
