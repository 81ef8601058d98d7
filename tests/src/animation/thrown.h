#pragma once
// The message of whatever a call throws, or "" when it returns.
#include <exception>
#include <string>

template <typename F>
std::string Thrown(F&& f) {
  try {
    f();
  } catch (const char* message) {
    return message;
  } catch (const std::string& message) {
    return message;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}
