#pragma once
// Scheduling of the program's own worker threads.

namespace os {

// Lowers the calling thread's priority, for a thread that works ahead of the one the user
// waits on: it then runs mostly on processors that thread leaves idle instead of taking
// turns with it. Nothing changes where threads have no priority of their own.
void LowerThreadPriority();

}  // namespace os
