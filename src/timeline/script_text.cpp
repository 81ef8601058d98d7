#include "timeline/script_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "datastore/key_value_record.h"
#include "timeline/commands.h"
#include "display/format_time.h"
#include "timeline/script_value.h"

namespace {

struct KindName {
  int kind;
  const char* name;
};

// Searched both ways, by ParseKind from name to number and by CommandKindText from number to name.
// A kind without an entry is still written and read, as its plain number.
constexpr KindName kKindNames[] = {{kAnimate, "Animate"},   {kEnableChannel, "EnableChannel"},
                                   {kEnableClear, "EnableClear"}, {kSetTarget, "SetTarget"},
                                   {kSetValue, "SetValue"}, {kScript, "Script"}};

// Puts the value together byte by byte, lowest first, so neither the host's byte order nor the
// pointer's alignment matters. Put32 is its inverse: 500 is F4 01 00 00.
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string RawLine(std::span<const uint8_t> bytes) {
  return "raw " + Hex(bytes) + "\n";
}

// Line breaks have to be escaped because CompileScript splits its input into lines before it looks
// at quotes. Each escape written here is one that LineReader::Quoted reads.
std::string QuoteText(std::span<const uint8_t> bytes) {
  std::string out = "\"";
  for (uint8_t c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char code[8];
          std::snprintf(code, sizeof code, "\\x%02X", c);
          out += code;
        } else {
          out += static_cast<char>(c);  // UTF-8 and other high bytes pass through
        }
    }
  }
  return out + "\"";
}

// A float as a decimal that reads back to the same bits, or as its bits when no
// decimal does (NaN payloads).
std::string FloatText(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  if (!std::isnan(value)) {
    // Takes the shortest precision that survives the trip: 0.1f is done at 6 digits as "0.1",
    // while 1.0f/3 needs 8, "0.33333334". Nine significant digits are enough for every finite
    // float. Comparing bits instead of values also keeps the sign of -0.
    for (int precision = 6; precision <= 9; ++precision) {
      char text[64];
      std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
      float back = std::strtof(text, nullptr);
      uint32_t backBits;
      std::memcpy(&backBits, &back, 4);
      if (backBits == bits) return text;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "bits:%08X", bits);
  return text;
}

// The m:ss:mmm form that ParseScriptTime reads has no negative times, so those are written as
// plain milliseconds.
std::string TimeText(int32_t time) {
  return time >= 0 ? FormatTime(time) : std::to_string(time);
}

std::string KeysText(const std::vector<ControllerKeyBits>& keys) {
  std::string out;
  for (const ControllerKeyBits& key : keys) {
    if (!out.empty()) out += ", ";
    out += std::to_string(key.time) + " " + KeyCurveName(key.type) + " " + FloatText(key.value);
    // The last two values go together or not at all, because CompileKeys takes three or five
    // words. The test is on bits, so a -0 is still written.
    if (key.value1 != 0 || key.value2 != 0) out += " " + FloatText(key.value1) + " " + FloatText(key.value2);
  }
  return out;
}

// The parameters as typed words, or nullopt when a value is cut short.
std::optional<std::string> ParamsText(std::span<const uint8_t> bytes) {
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t tag = bytes[at++];
    if (tag == kIntTag || tag == kFloatTag) {
      // Compares against the bytes that remain instead of adding to the position. A value cut
      // short makes the whole parameter list fail, and the caller then writes the record as raw
      // hex.
      if (bytes.size() - at < 4) return std::nullopt;
      const uint32_t raw = Read32(bytes.data() + at);
      at += 4;
      out += tag == kIntTag ? " int " + std::to_string(static_cast<int32_t>(raw)) : " float " + FloatText(raw);
      continue;
    }
    if (at >= bytes.size()) return std::nullopt;
    // A text has no tag of its own: a byte that is neither number tag is the high byte of its
    // length, and the low byte follows.
    const size_t length = size_t(tag) * 256 + bytes[at++];
    if (bytes.size() - at < length) return std::nullopt;
    const auto text = bytes.subspan(at, length);
    // Succeeds only for a record that the key list reproduces byte for byte; any other text, even
    // one that resembles a curve, is quoted.
    if (auto keys = ControllerKeysOf(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()))) {
      out += " keys(" + KeysText(*keys) + ")";
    } else {
      out += " text " + QuoteText(text);
    }
    at += length;
  }
  return out;
}


// --- reading the text form ---

class LineReader {
 public:
  LineReader(const std::string& line, int number) : line_(line), number_(number) {}

  [[noreturn]] void Fail(const std::string& message) const {
    throw ScriptTextError("line " + std::to_string(number_) + ": " + message);
  }

  // A '#' met here, between words, drops the rest of the line. Quoted text is read without passing
  // through this method, so a '#' inside quotes is kept.
  void SkipBlanks() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
    if (at_ < line_.size() && line_[at_] == '#') at_ = line_.size();
  }
  bool AtEnd() {
    SkipBlanks();
    return at_ >= line_.size();
  }
  // Stops at '#' too, so "5#note" yields "5" and the next SkipBlanks discards the note. Returns an
  // empty string at the end of the line.
  std::string Word() {
    SkipBlanks();
    size_t start = at_;
    while (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '\t' && line_[at_] != '#') ++at_;
    return line_.substr(start, at_ - start);
  }
  std::string Quoted();
  // Consumes the word when the line continues with it (after blanks).
  bool Take(std::string_view word) {
    SkipBlanks();
    if (line_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  // The text up to the next ')', which is consumed; it must end the parameter.
  std::string UpToClose() {
    const size_t close = line_.find(')', at_);
    if (close == std::string::npos) Fail("keys( has no closing )");
    std::string inside = line_.substr(at_, close - at_);
    at_ = close + 1;
    if (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '\t' && line_[at_] != '#')
      Fail("keys(...) must be followed by a blank");
    return inside;
  }

 private:
  const std::string& line_;
  int number_;
  size_t at_ = 0;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes QuoteText. Unescaped bytes are copied as they are, so UTF-8 passes through; an unknown
// escape is an error and is not taken literally.
std::string LineReader::Quoted() {
  SkipBlanks();
  if (at_ >= line_.size() || line_[at_] != '"') Fail("text must be in double quotes");
  ++at_;
  std::string out;
  while (true) {
    if (at_ >= line_.size()) Fail("text has no closing quote");
    char c = line_[at_++];
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at_ >= line_.size()) Fail("text has no closing quote");
    char e = line_[at_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        int hi = at_ < line_.size() ? HexDigit(line_[at_]) : -1;
        // The digits are tested before the cursor moves, and a line that ends early counts as a
        // missing digit. Exactly two are taken: \x414 is the byte 0x41 followed by the character
        // '4'.
        int lo = at_ + 1 < line_.size() ? HexDigit(line_[at_ + 1]) : -1;
        if (hi < 0 || lo < 0) Fail("\\x needs two hex digits");
        out += static_cast<char>(hi * 16 + lo);
        at_ += 2;
        break;
      }
      default: Fail(std::string("unknown escape \\") + e);
    }
  }
  // Something like "a"b is refused here, so that the leftover is not read as the next parameter's
  // type.
  if (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '\t' && line_[at_] != '#')
    Fail("text must be followed by a blank");
  return out;
}

// Whole decimal integer within [low, high], or nullopt.
std::optional<long long> Integer(const std::string& word, long long low, long long high) {
  if (word.empty()) return std::nullopt;
  size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
  // Twelve digits at most keeps stoll below its overflow, where it would throw its own exception.
  // Leading zeros count towards the twelve.
  if (i == word.size() || word.size() - i > 12) return std::nullopt;
  for (size_t j = i; j < word.size(); ++j)
    if (word[j] < '0' || word[j] > '9') return std::nullopt;
  long long value = std::stoll(word);
  if (value < low || value > high) return std::nullopt;
  return value;
}

int32_t ParseTime(const LineReader& reader, const std::string& word) {
  if (const auto time = ParseScriptTime(word)) return *time;
  reader.Fail("bad time \"" + word + "\" (m:ss:mmm or milliseconds)");
}

int ParseKind(const LineReader& reader, const std::string& word) {
  for (const KindName& k : kKindNames)
    if (word == k.name) return k.kind;
  if (auto number = Integer(word, -128, 127)) return static_cast<int>(*number);
  reader.Fail("unknown command kind \"" + word + "\"");
}

uint32_t ParseFloatBits(const LineReader& reader, const std::string& value) {
  uint32_t bits;
  // Thirteen characters are "bits:" plus eight digits; any other length falls to strtof and fails
  // there as a bad float.
  if (value.rfind("bits:", 0) == 0 && value.size() == 13) {
    char* end = nullptr;
    bits = static_cast<uint32_t>(std::strtoul(value.c_str() + 5, &end, 16));
    // strtoul would accept a leading sign, so the first character is checked separately.
    if (*end != '\0' || HexDigit(value[5]) < 0) reader.Fail("bad float bits \"" + value + "\"");
  } else {
    char* end = nullptr;
    float number = value.empty() ? 0.0f : std::strtof(value.c_str(), &end);
    if (value.empty() || *end != '\0') reader.Fail("bad float \"" + value + "\"");
    std::memcpy(&bits, &number, 4);
  }
  return bits;
}

// The inside of keys(...): keys separated by commas, each TIME TYPE VALUE [VALUE1 VALUE2].
std::string CompileKeys(const LineReader& reader, const std::string& inside) {
  std::vector<ControllerKeyBits> keys;
  // Blank insides are valid and give a record without keys, the form KeysText writes for an empty
  // list.
  if (inside.find_first_not_of(" \t") != std::string::npos) {
    std::istringstream pieces(inside);
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
      const std::string where = "keys(...) key " + std::to_string(keys.size() + 1) + ": ";
      std::istringstream words(piece);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      // An empty piece between two commas has no words and is refused here. Example: "0 linear 1,
      // 500 step 0.5" gives two pieces of three words each.
      if (w.size() != 3 && w.size() != 5) reader.Fail(where + "expected TIME TYPE VALUE [VALUE1 VALUE2]");
      ControllerKeyBits key;
      auto time = Integer(w[0], INT32_MIN, INT32_MAX);
      if (!time) reader.Fail(where + "bad time \"" + w[0] + "\" (milliseconds)");
      key.time = static_cast<int32_t>(*time);
      auto type = KeyCurveCode(w[1]);
      if (!type) reader.Fail(where + "bad type \"" + w[1] + "\" (bezier, step, linear, hermite or 0-255)");
      key.type = *type;
      key.value = ParseFloatBits(reader, w[2]);
      if (w.size() == 5) {
        key.value1 = ParseFloatBits(reader, w[3]);
        key.value2 = ParseFloatBits(reader, w[4]);
      }
      keys.push_back(key);
    }
    // getline returns no empty piece after a final comma, so the loop alone would accept "0 step
    // 1,".
    if (inside.find_last_not_of(" \t") == inside.rfind(',')) reader.Fail("keys(...) ends with a comma");
  }
  return ControllerRecordText(keys);
}

void CompileParam(LineReader& reader, std::vector<uint8_t>& out) {
  // The parenthesis belongs to the word: "keys (" does not match and is refused below as an
  // unknown type.
  const bool keys = reader.Take("keys(");
  const std::string type = keys ? "text" : reader.Word();
  if (type == "text") {
    const std::string text = keys ? CompileKeys(reader, reader.UpToClose()) : reader.Quoted();
    // ParamsText takes the first length byte for a number tag when it equals one, so a text's
    // length must stay within the limit for the two kinds to be told apart.
    if (text.size() > kMaxTextLength) reader.Fail("text longer than " + std::to_string(kMaxTextLength) + " bytes");
    // High byte first, unlike the numbers, which Put32 writes lowest byte first. A text of 4 bytes
    // starts 00 04.
    out.push_back(static_cast<uint8_t>(text.size() >> 8));
    out.push_back(static_cast<uint8_t>(text.size() & 0xFF));
    out.insert(out.end(), text.begin(), text.end());
    return;
  }
  const std::string value = reader.Word();
  if (type == "int") {
    auto number = Integer(value, INT32_MIN, INT32_MAX);
    if (!number) reader.Fail("bad int \"" + value + "\"");
    out.push_back(kIntTag);
    Put32(out, static_cast<uint32_t>(*number));
    return;
  }
  if (type == "float") {
    const uint32_t bits = ParseFloatBits(reader, value);
    out.push_back(kFloatTag);
    Put32(out, bits);
    return;
  }
  reader.Fail(type.empty() ? "parameter type missing"
                           : "unknown parameter type \"" + type + "\" (int, float, text or keys(...))");
}

}  // namespace

namespace {

// A name's index is the type byte stored in the key, so the order is part of the data format: step
// is 1, linear is 2.
constexpr const char* kCurveNames[] = {"bezier", "step", "linear", "hermite"};

}  // namespace

std::string ScriptFloatText(uint32_t bits) { return FloatText(bits); }

std::string KeyCurveName(uint8_t type) { return type < 4 ? kCurveNames[type] : std::to_string(type); }

std::optional<uint8_t> KeyCurveCode(std::string_view name) {
  for (uint8_t i = 0; i < 4; ++i)
    if (name == kCurveNames[i]) return i;
  // Integer accepts a sign, which the form 0-255 does not have. It also refuses an empty name, so
  // name[0] is only read when there is a character.
  if (auto number = Integer(std::string(name), 0, 255); number && name[0] != '+' && name[0] != '-')
    return static_cast<uint8_t>(*number);
  return std::nullopt;
}

// Builds the record a curve parameter holds: a Type entry, then one nested record per key under
// "0", "1" and so on. ControllerKeysOf reads the same names and widths and compares its result
// with this output, so a change made here alone would turn existing curves into quoted text. All
// five fields are written, zero or not.
std::string ControllerRecordText(std::span<const ControllerKeyBits> keys) {
  KeyValueRecord record;
  record.Set("Type", "Controller1D");
  for (size_t i = 0; i < keys.size(); ++i) {
    KeyValueRecord key;
    key.SetBytes("time", &keys[i].time, 4);
    key.SetBytes("type", &keys[i].type, 1);
    key.SetBytes("value", &keys[i].value, 4);
    key.SetBytes("value1", &keys[i].value1, 4);
    key.SetBytes("value2", &keys[i].value2, 4);
    record.Set(std::to_string(i), key.Serialize());
  }
  return record.Serialize();
}

std::optional<std::vector<ControllerKeyBits>> ControllerKeysOf(std::string_view text) {
  // Cheap test first: script texts are mostly names.
  if (text.find("Controller1D") == std::string_view::npos) return std::nullopt;
  KeyValueRecord record;
  // The parse result is not tested: bytes left over make the comparison at the end fail.
  record.Parse(text.data(), text.size());
  if (record.Get("Type") != "Controller1D") return std::nullopt;
  std::vector<ControllerKeyBits> keys;
  // One entry of the record is Type, so the keys number one less than its size. Entries under
  // other names are not collected and also show up in the final comparison.
  for (size_t i = 0; i + 1 < record.size(); ++i) {
    const std::string& value = record.Get(std::to_string(i));
    KeyValueRecord item(value);
    ControllerKeyBits& key = keys.emplace_back();
    item.GetBytes("time", &key.time, 4);
    item.GetBytes("type", &key.type, 1);
    item.GetBytes("value", &key.value, 4);
    item.GetBytes("value1", &key.value1, 4);
    item.GetBytes("value2", &key.value2, 4);
  }
  // Exactly that text, or the key list does not stand for it.
  if (ControllerRecordText(keys) != text) return std::nullopt;
  return keys;
}

// Writes the records in file order. A damaged record whose length still fits becomes one raw line
// and reading goes on behind it; a length that does not fit ends the walk, because the next
// record's start is then unknown. CompileScript copies raw bytes back unchanged.
std::string DecompileScript(std::span<const uint8_t> bytes) {
  std::string out = "# time kind parameters (int, float, text, keys(...)); one command per line\n";
  size_t offset = 0;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < 4) {
      out += RawLine(bytes.subspan(offset));
      break;
    }
    const int32_t length = static_cast<int32_t>(Read32(bytes.data() + offset));
    // The sign is tested before the cast, which would turn a negative length into a huge one. The
    // length leaves out its own four bytes, hence the 4 taken off the remainder.
    if (length < 0 || static_cast<size_t>(length) > bytes.size() - offset - 4) {
      // The player stops reading here: keep the rest as it is.
      out += RawLine(bytes.subspan(offset));
      break;
    }
    const auto record = bytes.subspan(offset, 4 + static_cast<size_t>(length));
    offset += record.size();
    const auto payload = record.subspan(4);
    // A payload starts with one byte of kind and four of time; parameters begin at byte 5. A
    // payload of exactly 5 bytes is a command without parameters.
    std::optional<std::string> params = payload.size() >= 5 ? ParamsText(payload.subspan(5)) : std::nullopt;
    if (!params) {
      // The raw line includes the length prefix, since CompileScript adds none to raw bytes.
      out += RawLine(record);
      continue;
    }
    const int kind = static_cast<int8_t>(payload[0]);
    out += TimeText(static_cast<int32_t>(Read32(payload.data() + 1))) + " " + CommandKindText(kind) + *params + "\n";
  }
  return out;
}

int LineOfOffset(const std::vector<ScriptLineStart>& lines, size_t offset) {
  int line = 0;
  for (const ScriptLineStart& start : lines) {
    if (start.offset > offset) break;
    line = start.line;
  }
  return line;
}

// Builds each record in a separate payload, because its length is known only once all parameters
// are compiled. The starts are optional and are appended to, not cleared. An error leaves through
// an exception, so no partial script is returned, but starts added up to then remain in the
// caller's vector.
std::vector<uint8_t> CompileScript(const std::string& text, std::vector<ScriptLineStart>* starts) {
  std::vector<uint8_t> out;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // getline removes only the '\n'; the '\r' of a CRLF file would otherwise become part of the
    // last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LineReader reader(line, number);
    if (reader.AtEnd()) continue;
    // Recorded before the line adds bytes, so the size is the offset of its first one. Blank and
    // comment lines have been skipped and get no entry.
    if (starts) starts->push_back({out.size(), number});
    const std::string first = reader.Word();
    if (first == "raw") {
      const std::string hex = reader.Word();
      if (hex.size() % 2 != 0) reader.Fail("raw needs an even number of hex digits");
      for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) reader.Fail("raw holds a character that is not a hex digit");
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      if (!reader.AtEnd()) reader.Fail("raw takes one run of hex digits");
      continue;
    }
    const int32_t time = ParseTime(reader, first);
    if (reader.AtEnd()) reader.Fail("command kind missing");
    const int kind = ParseKind(reader, reader.Word());
    // For "0:00:500 SetTarget int 2" the payload is 1 byte of kind, 4 of time, 1 of tag and 4 of
    // value: 10 bytes, and 14 with the length in front.
    std::vector<uint8_t> payload{static_cast<uint8_t>(kind)};
    Put32(payload, static_cast<uint32_t>(time));
    while (!reader.AtEnd()) CompileParam(reader, payload);
    if (payload.size() > INT32_MAX) reader.Fail("record too long");
    Put32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

std::string CommandKindText(int kind) {
  for (const KindName& k : kKindNames)
    if (k.kind == kind) return k.name;
  return std::to_string(kind);
}

std::optional<int32_t> ParseScriptTime(const std::string& word) {
  // Plain milliseconds come first; a word with a colon fails Integer and goes on to the clock
  // form.
  if (auto ms = Integer(word, INT32_MIN, INT32_MAX)) return static_cast<int32_t>(*ms);
  // m:ss:mmm
  const size_t first = word.find(':');
  const size_t second = first == std::string::npos ? first : word.find(':', first + 1);
  // Seconds need exactly two characters and milliseconds three, so "1:5:20" is refused and not
  // guessed at. "1:01:005" gives 60000 + 1000 + 5 = 61005.
  if (second != std::string::npos && word.size() - second - 1 == 3 && second - first - 1 == 2) {
    auto minutes = Integer(word.substr(0, first), 0, 35791);
    auto seconds = Integer(word.substr(first + 1, 2), 0, 59);
    auto millis = Integer(word.substr(second + 1), 0, 999);
    if (minutes && seconds && millis && word[0] != '+' && word[first + 1] != '+' && word[second + 1] != '+') {
      long long total = *minutes * 60000 + *seconds * 1000 + *millis;
      // The minute limit alone is not enough: 35791 minutes leave room for only 23647 ms more, so
      // the largest time is 35791:23:647.
      if (total <= INT32_MAX) return static_cast<int32_t>(total);
    }
  }
  return std::nullopt;
}
