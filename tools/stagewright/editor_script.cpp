// Reading script.txt into words with their places, and rewriting single words. What a line
// means is CompileScript's business; this reader only has to find the words of lines that
// compile, and to skip the others without harm.
#include "editor_script.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/format_time.h"

namespace stagewright {
namespace {

// Splits script.txt into commands whose words keep their byte ranges, and builds new texts with
// chosen ranges replaced. ReadScriptCommands cuts the text into lines; ReadLine walks one line
// with LineWords, which holds the position, and hands the inside of keys(...) to ReadKeys. The
// With functions return a new text and leave the old one and its commands as they were. A
// command's places fit only the text it was read from, so the commands must be read again before
// the next edit.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// Positions count from the start of the whole text, not of the line, so the spans can go straight
// into a replacement. The text is held by reference and must outlive this object.
class LineWords {
 public:
  LineWords(const std::string& text, size_t begin, size_t end) : text_(text), at_(begin), end_(end) {}

  // Skips blanks; false at the end of the line or at a comment.
  bool More() {
    while (at_ < end_ && Blank(text_[at_])) ++at_;
    return at_ < end_ && text_[at_] != '#';
  }
  // At the end of the line or at a comment the span is empty, which callers see as an empty word.
  TextSpan Word() {
    More();
    const size_t begin = at_;
    while (at_ < end_ && !Blank(text_[at_]) && text_[at_] != '#') ++at_;
    return {begin, at_};
  }
  // Matches a prefix without asking for a blank after it, as "keys(" is followed directly by its
  // first key.
  bool Take(const char* word) {
    More();
    const size_t length = std::strlen(word);
    if (at_ + length > end_ || text_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }
  // A quoted text from its opening quote; nullopt when it does not close.
  std::optional<TextSpan> Quoted(std::string& out) {
    More();
    if (at_ >= end_ || text_[at_] != '"') return std::nullopt;
    // The span covers both quotes, while out receives the text between them with its escapes
    // undone.
    const size_t begin = at_++;
    while (at_ < end_) {
      const char c = text_[at_++];
      if (c == '"') return TextSpan{begin, at_};
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= end_) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
          if (at_ + 2 > end_) return std::nullopt;
          // Exactly two characters are read as hex, so \x41 gives 'A' and a digit after them is
          // ordinary text.
          out += char(std::strtol(text_.substr(at_, 2).c_str(), nullptr, 16));
          at_ += 2;
          break;
        default: out += e;
      }
    }
    return std::nullopt;
  }
  // The inside of keys(...), after "keys(", and the closing parenthesis consumed.
  std::optional<TextSpan> UpToClose() {
    const size_t close = text_.find(')', at_);
    // The search runs over the whole text, so a parenthesis found on a later line has to be
    // refused here.
    if (close == std::string::npos || close >= end_) return std::nullopt;
    const TextSpan inside{at_, close};
    at_ = close + 1;
    return inside;
  }
  std::string Text(TextSpan span) const { return text_.substr(span.begin, span.end - span.begin); }

 private:
  const std::string& text_;
  size_t at_, end_;
};

TextSpan Trimmed(const std::string& text, size_t begin, size_t end) {
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return {begin, end};
}

// A word is a decimal number or the float's raw bits in hex: "1" and "bits:3f800000" give the same
// result. Anything left over after the number makes it fail.
std::optional<uint32_t> FloatBits(const std::string& word) {
  uint32_t bits = 0;
  char* end = nullptr;
  if (word.rfind("bits:", 0) == 0) {
    bits = uint32_t(std::strtoul(word.c_str() + 5, &end, 16));
  } else {
    const float value = std::strtof(word.c_str(), &end);
    std::memcpy(&bits, &value, 4);
  }
  if (word.empty() || *end != '\0') return std::nullopt;
  return bits;
}

// The keys of keys(...) and the place of each; nullopt when a key does not read.
bool ReadKeys(const std::string& text, TextSpan inside, ScriptParam& param) {
  // Trimming a span of blanks moves its begin to its end, so keys() and keys( ) are read as a
  // valid list without keys.
  if (Trimmed(text, inside.begin, inside.end).begin == inside.end) return true;
  size_t from = inside.begin;
  // The bound is inclusive so that a comma just before the parenthesis yields one more, empty
  // piece, which the word count below rejects.
  while (from <= inside.end) {
    size_t comma = text.find(',', from);
    if (comma == std::string::npos || comma > inside.end) comma = inside.end;
    const TextSpan piece = Trimmed(text, from, comma);
    std::vector<std::string> words;
    for (size_t at = piece.begin; at < piece.end;) {
      while (at < piece.end && Blank(text[at])) ++at;
      size_t stop = at;
      while (stop < piece.end && !Blank(text[stop])) ++stop;
      words.push_back(text.substr(at, stop - at));
      at = stop;
    }
    // Three words are time, type and value; five add the two shape values.
    if (words.size() != 3 && words.size() != 5) return false;
    ControllerKeyBits key;
    char* end = nullptr;
    key.time = int32_t(std::strtol(words[0].c_str(), &end, 10));
    const auto type = KeyCurveCode(words[1]);
    const auto value = FloatBits(words[2]);
    if (*end != '\0' || !type || !value) return false;
    key.type = *type;
    key.value = *value;
    if (words.size() == 5) {
      const auto value1 = FloatBits(words[3]), value2 = FloatBits(words[4]);
      if (!value1 || !value2) return false;
      key.value1 = *value1;
      key.value2 = *value2;
    }
    // keys and keyPieces grow together, so piece i is the place of key i; WithKeys depends on
    // that.
    param.keys.push_back(key);
    param.keyPieces.push_back(piece);
    from = comma + 1;
  }
  return true;
}

std::optional<ScriptCommand> ReadLine(const std::string& text, size_t begin, size_t end, int number) {
  LineWords words(text, begin, end);
  if (!words.More()) return std::nullopt;
  ScriptCommand command;
  command.line = number;
  command.timeWord = words.Word();
  const auto time = ParseScriptTime(words.Text(command.timeWord));
  if (!time) return std::nullopt;  // raw records and mistakes
  command.time = *time;
  const std::string kind = words.Text(words.Word());
  // Turns the name back into its id by trying each one. A name that matches none leaves kind at
  // its initial value, and the command is still returned.
  for (int id = 0; id < 128; ++id)
    if (CommandKindText(id) == kind) command.kind = id;
  while (words.More()) {
    ScriptParam param;
    // Tried before a type word is read, because '(' does not end a word: Word would take the first
    // key's time along with it.
    if (words.Take("keys(")) {
      const auto inside = words.UpToClose();
      if (!inside) return std::nullopt;
      param.kind = ScriptParam::kKeys;
      param.value = *inside;
      if (!ReadKeys(text, *inside, param)) return std::nullopt;
      param.text = ControllerRecordText(param.keys);
    } else {
      const std::string type = words.Text(words.Word());
      if (type == "text") {
        const auto quoted = words.Quoted(param.text);
        if (!quoted) return std::nullopt;
        param.kind = ScriptParam::kText;
        param.value = *quoted;
      } else if (type == "int" || type == "float") {
        param.value = words.Word();
        const std::string word = words.Text(param.value);
        char* stop = nullptr;
        if (type == "int") {
          param.integer = std::strtoll(word.c_str(), &stop, 10);
          if (word.empty() || *stop != '\0') return std::nullopt;
          param.real = float(param.integer);
        } else {
          const auto bits = FloatBits(word);
          if (!bits) return std::nullopt;
          param.kind = ScriptParam::kFloat;
          std::memcpy(&param.real, &*bits, 4);
          // Both number fields are filled for either type; a float loses its fraction here, so 2.7
          // gives 2.
          param.integer = int64_t(param.real);
        }
      } else {
        return std::nullopt;
      }
    }
    command.params.push_back(std::move(param));
  }
  return command;
}

std::string Replaced(const std::string& text, TextSpan span, const std::string& with) {
  return text.substr(0, span.begin) + with + text.substr(span.end);
}

}  // namespace

bool ScriptCommand::IsAnimate() const { return kind == 2 && params.size() >= 5; }

std::string ScriptCommand::EffectName() const {
  return !params.empty() && params[0].kind == ScriptParam::kText ? params[0].text : std::string();
}

// Gives 0 for a position past the end and for text or keys, so callers need not check first.
int32_t ScriptCommand::Int(size_t param) const {
  return param < params.size() && params[param].kind != ScriptParam::kText && params[param].kind != ScriptParam::kKeys
             ? int32_t(params[param].integer)
             : 0;
}

std::vector<ScriptCommand> ReadScriptCommands(const std::string& text) {
  std::vector<ScriptCommand> commands;
  size_t begin = 0;
  int number = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    // Counts skipped lines too, so command.line stays the line in the file that a CurveRef names.
    ++number;
    // Leaves the carriage return out of the line, so it does not stick to the last word and stays
    // in the text when that word is replaced.
    const size_t stop = end > begin && text[end - 1] == '\r' ? end - 1 : end;
    if (auto command = ReadLine(text, begin, stop, number)) commands.push_back(std::move(*command));
    begin = end + 1;
  }
  return commands;
}

std::string WithCommandTime(const std::string& text, const ScriptCommand& command, int32_t time) {
  // A time written with a colon goes back through FormatTime; other times, and negative ones,
  // become plain integers.
  const bool clock = text.substr(command.timeWord.begin, command.timeWord.end - command.timeWord.begin)
                         .find(':') != std::string::npos;
  return Replaced(text, command.timeWord, clock && time >= 0 ? FormatTime(time) : std::to_string(time));
}

std::string WithIntParam(const std::string& text, const ScriptParam& param, int32_t value) {
  return Replaced(text, param.value, std::to_string(value));
}

std::string WithFloatParam(const std::string& text, const ScriptParam& param, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return Replaced(text, param.value, ScriptFloatText(bits));
}

std::string KeyPieceText(const ControllerKeyBits& key) {
  std::string out = std::to_string(key.time) + " " + KeyCurveName(key.type) + " " + ScriptFloatText(key.value);
  // Writes both shape values or neither, the two word counts that ReadKeys accepts.
  if (key.value1 != 0 || key.value2 != 0) out += " " + ScriptFloatText(key.value1) + " " + ScriptFloatText(key.value2);
  return out;
}

std::string WithKeys(const std::string& text, const ScriptParam& param, const std::vector<ControllerKeyBits>& keys) {
  const auto& old = param.keys;
  const auto& pieces = param.keyPieces;
  if (keys.size() == old.size()) {
    std::string out = text;
    // Goes from the last key to the first, since a new piece of another length would shift the
    // places of the keys after it.
    for (size_t i = keys.size(); i-- > 0;)
      if (!(keys[i] == old[i])) out = Replaced(out, pieces[i], KeyPieceText(keys[i]));
    return out;
  }
  // One key added or taken away, the others as they were: only its own place changes.
  size_t first = 0;
  while (first < old.size() && first < keys.size() && old[first] == keys[first]) ++first;
  // An old list without keys has no piece to insert beside, so it is left to the rewrite at the
  // end.
  if (keys.size() == old.size() + 1 && !old.empty() &&
      std::equal(old.begin() + long(first), old.end(), keys.begin() + long(first) + 1)) {
    // The span is empty, so this inserts: X before B in "A, B" gives "A, X, B". A key added at the
    // end goes after the last piece, with the comma in front.
    if (first < old.size())
      return Replaced(text, {pieces[first].begin, pieces[first].begin}, KeyPieceText(keys[first]) + ", ");
    return Replaced(text, {pieces.back().end, pieces.back().end}, ", " + KeyPieceText(keys[first]));
  }
  // A key must remain, so the old list had at least two and pieces[first - 1] exists when the last
  // one goes.
  if (keys.size() + 1 == old.size() && !keys.empty() &&
      std::equal(keys.begin() + long(first), keys.end(), old.begin() + long(first) + 1)) {
    // The key with the separator after it (before it, for the last key).
    const TextSpan span = first + 1 < pieces.size() ? TextSpan{pieces[first].begin, pieces[first + 1].begin}
                                                    : TextSpan{pieces[first - 1].end, pieces[first].end};
    return Replaced(text, span, "");
  }
  // Several changes at once rewrite everything between the parentheses; param.value excludes them,
  // so taking away the only key leaves "keys()".
  std::string inside;
  for (const ControllerKeyBits& key : keys) inside += (inside.empty() ? "" : ", ") + KeyPieceText(key);
  return Replaced(text, param.value, inside);
}

}  // namespace stagewright
