#pragma once
// Writes the picture on screen to frame%06d.bmp in the current folder, numbered from 1.
void CaptureFrame();

// The number the next capture takes (1 at program start).
int& CaptureFrameCounter();

// Controls of a dump run, from the environment: CORVALITH_DUMP_EVERY=N writes only frames
// 1, 1+N, 1+2N, ... (the numbering still counts every pass, so a name keeps its time),
// CORVALITH_DUMP_UNTIL=N ends the show after its Nth pass. Absent or invalid: every frame,
// to the end.
// The value of an environment variable that must be a positive whole number below a billion;
// 0 when it is absent, and 0 with a message on stderr when it is set but not such a number.
int PositiveFromEnvironment(const char* variable);

struct DumpOptions {
  int every = 1;
  int until = 0;  // 0: no limit
};
DumpOptions ReadDumpOptions();
DumpOptions& TheDumpOptions();
