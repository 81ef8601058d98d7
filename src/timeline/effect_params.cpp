/*
 * Checks an effect's script parameters against its description and words the mistakes for a
 * reader. CheckEffectParams compares the count first, then hands each described parameter that is
 * present to CheckParam, which tests the value's form and, for whole numbers and targets, its
 * range. FormWords and ValueWords supply the two halves of a "wants ..., got ..." message.
 * Mistakes come back as values and no state is kept between calls; an empty list means none were
 * found.
 */
#include "timeline/effect_params.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "datastore/key_value_record.h"
#include "timeline/script_text.h"

namespace {

// A text that reads as exactly one whole number (what atoi would take, with nothing after it).
bool IsWholeText(const std::string& text) {
  // A sign is skipped only when something follows it, so a lone "-" is tested as a digit and
  // refused.
  size_t i = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size() || text.size() - i > 10) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

bool IsNumberText(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  // strtod skips leading blanks and stops at the first character it cannot use, so the end must
  // match the full size and the first character must not be a blank: "1.5x" and " 1.5" are both
  // refused.
  return end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]));
}

// A Controller1D record with at least one key: what a controller's Unpack takes.
bool IsCurveText(const std::string& text) {
  if (text.find("Controller1D") == std::string::npos) return false;
  KeyValueRecord record;
  // The record must use up the whole text; left-over bytes mean it is not a curve.
  if (record.Parse(text.data(), text.size()) != text.size()) return false;
  return record.Get("Type") == "Controller1D" && !record.GetAt(0).empty();
}

}  // namespace

const char* FormWords(ParamForm form) {
  switch (form) {
    case ParamForm::kInt: return "a whole number (int N)";
    case ParamForm::kFloat: return "a number (float X or int N)";
    case ParamForm::kCurve: return "keys(TIME TYPE VALUE, ...)";
    case ParamForm::kTexture: return "a texture name or \"<Target N>\" (text \"NAME\")";
    case ParamForm::kTarget: return "a render target number (int N)";
    case ParamForm::kColour: return "a colour 0xAARRGGBB as a whole number (int N)";
    case ParamForm::kScene: return "a scene name (text \"NAME\")";
  }
  return "?";
}

std::string ValueWords(const ScriptValue& value) {
  switch (value.form) {
    case ValueForm::kMissing: return "nothing";
    case ValueForm::kInt: return "int " + std::to_string(value.asInt);
    case ValueForm::kFloat: {
      char text[32];
      std::snprintf(text, sizeof text, "float %g", double(value.asFloat));
      return text;
    }
    case ValueForm::kText: break;
  }
  // A curve is stored as a serialized record inside a text value, so this test comes before
  // quoting, which would print the record's bytes.
  if (ControllerKeysOf(value.text)) return "keys(...)";
  std::string shown = "text \"";
  // The cut counts 40 source bytes before escaping, so the result can be longer. Reading them as
  // unsigned keeps bytes from 0x80 up on the high side of the test, and they are shown as \xNN.
  for (unsigned char c : value.text.substr(0, 40)) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      if (c == '"' || c == '\\') shown += '\\';
      shown += char(c);
    }
  }
  return shown + (value.text.size() > 40 ? "...\"" : "\"");
}

std::optional<std::string> CheckParam(const ParamDescription& param, const ScriptValue& value) {
  // An optional parameter may be held open by an empty text, so that later ones can follow.
  if (param.optional && value.form == ValueForm::kText && value.text.empty()) return std::nullopt;
  bool fits = false;
  switch (param.form) {
    case ParamForm::kInt:
    case ParamForm::kTarget:
    case ParamForm::kColour:
      // All three forms take an int; kInt alone also takes a float without a fraction, such as
      // 3.0, or a text such as "12".
      fits = value.form == ValueForm::kInt ||
             (param.form == ParamForm::kInt &&
              ((value.form == ValueForm::kFloat && std::trunc(value.asFloat) == value.asFloat) ||
               (value.form == ValueForm::kText && IsWholeText(value.text))));
      break;
    case ParamForm::kFloat:
      fits = value.form == ValueForm::kInt || value.form == ValueForm::kFloat ||
             (value.form == ValueForm::kText && IsNumberText(value.text));
      break;
    case ParamForm::kCurve: fits = value.form == ValueForm::kText && IsCurveText(value.text); break;
    case ParamForm::kTexture:
    case ParamForm::kScene: fits = value.form == ValueForm::kText && !IsCurveText(value.text); break;
  }
  if (!fits) return "wants " + std::string(FormWords(param.form)) + ", got " + ValueWords(value);
  // Runs only after the form fits, and reads asInt even when the value was a float or a text. With
  // low 0 and high 7, int 9 gives "is 9, outside 0 to 7".
  if ((param.form == ParamForm::kInt || param.form == ParamForm::kTarget) &&
      (value.asInt < param.low || value.asInt > param.high))
    return "is " + std::to_string(value.asInt) + ", outside " + std::to_string(param.low) + " to " +
           std::to_string(param.high);
  return std::nullopt;
}

std::vector<ParamProblem> CheckEffectParams(const EffectDescription& description, const ParamList& params) {
  std::vector<ParamProblem> problems;
  const size_t most = description.params.size();
  // The least count is the position of the last required parameter, not the number of required
  // ones: required, optional, required gives 3, because the optional one must then be held open by
  // an empty text.
  size_t least = 0;
  for (size_t i = 0; i < most; ++i)
    if (!description.params[i].optional) least = i + 1;
  if (params.size() < least || params.size() > most) {
    std::string names;
    for (const ParamDescription& p : description.params) names += (names.empty() ? "" : ", ") + std::string(p.name);
    const std::string wanted = least == most ? std::to_string(most) : std::to_string(least) + " to " + std::to_string(most);
    problems.push_back({0, {},
                        "takes " + wanted + (most == 1 ? " parameter" : " parameters") +
                            (names.empty() ? "" : " (" + names + ")") + ", got " + std::to_string(params.size()) +
                            (params.size() == most + 1   ? ": the player never reads the last one"
                             : params.size() > most ? ": the player never reads the last " +
                                                          std::to_string(params.size() - most)
                                                    : "")});
  }
  // Runs even after a count mistake, over the positions both lists have, so one call reports
  // everything it finds.
  for (size_t i = 0; i < most && i < params.size(); ++i)
    if (auto problem = CheckParam(description.params[i], params[i]))
      problems.push_back({i + 1, description.params[i].name, std::move(*problem)});
  return problems;
}
