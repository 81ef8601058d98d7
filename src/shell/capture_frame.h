#pragma once
// Writes the picture on screen to frame%06d.bmp in the current folder, numbered from 1.
void CaptureFrame();

// The number the next capture takes (1 at program start).
int& CaptureFrameCounter();
