#pragma once
// Work on untrusted input in a child process with processor-time and memory limits, for
// readers of other people's libraries that may crash, loop or exhaust memory on a hostile
// file: the tool then ends with a message instead of a segmentation fault or a hang.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stagewright {

struct ChildLimits {
  double seconds = 60;      // on the wall clock, and of processor time
  size_t megabytes = 2048;  // memory the work may add to what the process holds at the fork
  size_t replyBytes = size_t(1) << 30;  // the largest reply taken back
};

// Runs work in a forked child under the limits and returns the bytes it produced, sent back
// through a pipe. Throws std::runtime_error saying how the child ended when it gave no reply:
// its own exception's message, out of memory, over the time limit, or the signal that ended
// it. The caller must not have other threads running (the child is a fork, not a new program).
std::vector<uint8_t> RunInChild(const std::function<std::vector<uint8_t>()>& work, const ChildLimits& limits);

}  // namespace stagewright
