#pragma once
// Factories of the timeline's polymorphic objects. Each kind registers one static
// instance of RegisterCommand<T> or RegisterEffect<T>; the registries are function-local
// statics, so registrations may run in any order during static initialisation.
#include <cstdint>
#include <memory>

#include "timeline/script_value.h"

template <class Base>
class Cloner {
 public:
  virtual ~Cloner() = default;
  // time: the command time for commands, always 0 for effects.
  virtual std::unique_ptr<Base> Create(int32_t time, const ParamList& params) const = 0;
};
