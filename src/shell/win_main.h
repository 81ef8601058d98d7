#pragma once
// The program entry: switches, start-up stages, frame loop, shutdown, the error box.
// Returns 1 when an error stopped the show (after its "Error!" box), else 0 (a cancelled
// settings dialog included).
int WinMain(void* instance, void* previousInstance, const char* commandLine, int showFlag);
