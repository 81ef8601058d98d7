#pragma once
// The program entry: switches, start-up stages, frame loop, shutdown, the error box.
// Returns 0 in every case.
int WinMain(void* instance, void* previousInstance, const char* commandLine, int showFlag);
