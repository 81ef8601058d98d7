#pragma once
// What each effect kind reads from its parameters (those after the Animate command's
// channel): position, name, the forms it accepts, the values that mean something and what
// a missing one does. Each effect registers its description with its factory, beside the
// code that reads the parameters, so the tools that check a script, write the reference of
// effects or show a parameter panel all read one table:
//
//   const EffectDescription* blur = EffectRegistry::Instance().Describe("Blur");
//   for (const ParamDescription& p : blur->params)
//     ... p.name, FormWords(p.form), p.meaning, p.missing ...
//   for (const ParamProblem& problem : CheckEffectParams(*blur, effectParams))
//     ... "parameter " + std::to_string(problem.position) + " (" + problem.name + ") " + problem.text
//
// Positions count from 1, the first parameter after the channel being 1.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "timeline/script_value.h"

enum class ParamForm : uint8_t {
  kInt,      // a whole number: int N (a float or text is read as its whole number)
  kFloat,    // a number: float X or int N
  kCurve,    // an animated value: keys(...), the Controller1D record text
  kTexture,  // a text naming a texture of textures.bin, or a render target as "<Target N>"
  kTarget,   // a render-target index: int N, 0 the back buffer
  kColour,   // an int 0xAARRGGBB
  kScene,    // a text naming a scene as scenes.bin lists it
};

struct ParamDescription {
  const char* name;
  ParamForm form;
  const char* meaning;
  // What the effect does when the parameter is not given.
  const char* missing;
  // May be left out (or given as text "") without that being a mistake.
  bool optional = false;
  // The whole numbers that mean something (kInt, kTarget); others are a mistake.
  int64_t low = std::numeric_limits<int32_t>::min();
  int64_t high = std::numeric_limits<int32_t>::max();
};

struct EffectDescription {
  const char* name;     // as the script names it
  const char* summary;  // one sentence
  std::span<const ParamDescription> params;
};

// "a whole number (int N)", "keys(...)", ...: what a form wants, for messages and the reference.
const char* FormWords(ParamForm form);
// A parameter as the script text writes it: int 3, float 0.5, text "twelve", keys(...), nothing.
std::string ValueWords(const ScriptValue& value);

struct ParamProblem {
  size_t position = 0;  // from 1; 0 for a mistake of the count
  std::string name;     // the parameter's name; empty for the count
  std::string text;     // "wants keys(...), got text \"twelve\"", "takes 3 parameters, got 0"
};

// The parameters' count and forms against the description (not what they name: whether a
// texture, target or scene exists is the caller's to check).
std::vector<ParamProblem> CheckEffectParams(const EffectDescription& description, const ParamList& params);
// One parameter; nullopt when it is fine.
std::optional<std::string> CheckParam(const ParamDescription& param, const ScriptValue& value);
