#pragma once
// The progress display while the show loads: one bar over the four loading stages.
//
// Stand-in: the picture and the bar are not drawn yet. Draw keeps the progress figure
// and the window responsive (queued messages are dispatched; a quit message is dropped,
// so Escape does not end loading).
#include "datastore/progress.h"

class LoadingScreen : public ProgressSink {
 public:
  ~LoadingScreen() override = default;
  // percent: how far the current stage's work has come, 0 to 100.
  void Draw(int percent) override;

  int stage = 0;
  double progress = 0.0;
};

extern LoadingScreen* gLoadingScreen;
void CreateLoadingScreen();
void DestroyLoadingScreen();
