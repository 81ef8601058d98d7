#pragma once
// The soundtrack player.
//
// Stand-in: the show runs silent until the sound back end is wired in. It keeps the
// calls start-up, the frame loop and shutdown make, so they happen in their order, and
// does nothing in them.
#include "timeline/clock_base.h"

class MusicPlayer {
 public:
  MusicPlayer() = default;
  ~MusicPlayer() = default;

  void Load() {}
  void Play() {}
  void Stop() {}
  void SetPaused(bool) {}

  // The demo clock that the music's sync callback corrects (SyncWithMusic).
  ClockBase* clock = nullptr;
};

extern MusicPlayer* gMusicPlayer;
// Creates the one instance unless it exists.
void CreateMusicPlayer();
// Tears it down and clears the pointer; nothing when there is none.
void DestroyMusicPlayer();
