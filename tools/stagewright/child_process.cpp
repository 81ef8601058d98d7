#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "command.h"

// AddressSanitizer reserves terabytes of address space at start: an address-space limit would
// stop every child of a sanitizer build, so there only the time limit applies.
#if defined(__SANITIZE_ADDRESS__)
#define CORVALITH_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define CORVALITH_NO_ADDRESS_LIMIT 1
#endif
#endif

namespace stagewright {
namespace {

// The reply's first byte: what the work came to.
constexpr char kResult = 'R', kError = 'E', kOutOfMemory = 'M';

size_t AddressSpaceBytes() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
}

void SetLimit(int resource, rlim_t value) {
  rlimit limit{value, value};
  setrlimit(resource, &limit);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n, size -= size_t(n);
  }
  return true;
}

[[noreturn]] void Child(int fd, const std::function<std::vector<uint8_t>()>& work, const ChildLimits& limits) {
  // Processor time: SIGXCPU at the soft limit, SIGKILL a second later.
  const rlim_t cpu = rlim_t(std::ceil(std::max(limits.seconds, 0.001)));
  rlimit time{cpu, cpu + 1};
  setrlimit(RLIMIT_CPU, &time);
  SetLimit(RLIMIT_CORE, 0);
  // The work only reads; its one output is the pipe, which this limit does not touch.
  SetLimit(RLIMIT_FSIZE, 0);
#ifndef CORVALITH_NO_ADDRESS_LIMIT
  SetLimit(RLIMIT_AS, rlim_t(AddressSpaceBytes() + limits.megabytes * (size_t(1) << 20)));
#endif
  std::string reply;
  try {
    const std::vector<uint8_t> bytes = work();
    reply.reserve(bytes.size() + 1);
    reply += kResult;
    reply.append(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    reply.assign(1, kOutOfMemory);
  } catch (...) {
    try {
      reply = kError + ErrorText(std::current_exception());
    } catch (...) {
      reply.assign(1, kOutOfMemory);
    }
  }
  const bool sent = WriteAll(fd, reply.data(), reply.size());
  close(fd);
  _exit(sent ? 0 : 2);
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

}  // namespace

std::vector<uint8_t> RunInChild(const std::function<std::vector<uint8_t>()>& work, const ChildLimits& limits) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]), close(fds[1]);
    throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(fds[0]);
    Child(fds[1], work, limits);
  }
  close(fds[1]);

  // Read until the child closes its end, the reply grows too large or the time runs out (on
  // the wall clock: a child blocked without using processor time never meets its own limit).
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration<double>(limits.seconds);
  enum class Cut { kNone, kWallClock, kTooLarge } cut = Cut::kNone;
  std::vector<uint8_t> reply;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      cut = Cut::kWallClock;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (reply.size() + size_t(n) > limits.replyBytes + 1) {
      cut = Cut::kTooLarge;
      break;
    }
    reply.insert(reply.end(), buffer, buffer + n);
  }
  close(fds[0]);
  if (cut != Cut::kNone) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (cut == Cut::kWallClock) throw std::runtime_error("took longer than the limit of " + Seconds(limits.seconds) + " s");
  if (cut == Cut::kTooLarge) throw std::runtime_error("gave a larger result than the limit");
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU || sig == SIGKILL)
      throw std::runtime_error("took more than the limit of " + Seconds(limits.seconds) + " s of processor time");
    const char* name = strsignal(sig);
    throw std::runtime_error("crashed (" + std::string(name ? name : "signal " + std::to_string(sig)) + ")");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty()) throw std::runtime_error("ended without a result");
  if (reply[0] == kOutOfMemory)
    throw std::runtime_error("needs more memory than the limit of " + std::to_string(limits.megabytes) + " MB");
  if (reply[0] == kError) throw std::runtime_error(std::string(reply.begin() + 1, reply.end()));
  if (reply[0] != kResult) throw std::runtime_error("ended without a result");
  reply.erase(reply.begin());
  return reply;
}

}  // namespace stagewright
