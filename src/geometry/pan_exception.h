#pragma once
// The exception the geometry decoder throws: a message text the program entry shows as it stands.
#include <stdexcept>
#include <string>

class PanException : public std::runtime_error {
 public:
  explicit PanException(const char* message) : std::runtime_error(message) {}
  explicit PanException(const std::string& message) : std::runtime_error(message) {}
};
