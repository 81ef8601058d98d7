#pragma once
// Timed commands of the demo script and their registry, keyed by kind id.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "timeline/registry.h"

class Command {
 public:
  Command(int32_t time) : time(time) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  virtual void Execute() = 0;
  // Puts back what executing changed in the objects the command owns, so that the script
  // can run again from its start (a jump in the show rebuilds the timeline).
  virtual void Reset() {}

  int32_t time;
  // The log line written when the command runs; may be empty.
  std::string description;
};

class CommandRegistry {
 public:
  static CommandRegistry& Instance();

  void Register(int kind, const Cloner<Command>* cloner) { cloners_[kind] = cloner; }
  // nullptr when the kind has no factory.
  const Cloner<Command>* Find(int kind) const;

 private:
  std::map<int, const Cloner<Command>*> cloners_;
};

template <class T>
class RegisterCommand final : public Cloner<Command> {
 public:
  explicit RegisterCommand(int kind) { CommandRegistry::Instance().Register(kind, this); }
  std::unique_ptr<Command> Create(int32_t time, const ParamList& params) const override {
    return std::make_unique<T>(time, params);
  }
};

// The start of every command's log line: "   Command: @" and the time.
std::string CommandPrefix(int32_t time);
