#include "platform/os/thread.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace os {

void LowerThreadPriority() {
#if defined(__linux__)
  // Linux keeps a nice value per thread; raising it needs no privilege.
  const id_t thread = id_t(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) setpriority(PRIO_PROCESS, thread, std::min(nice + 10, 19));
#endif
}

}  // namespace os
