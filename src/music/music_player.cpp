#include "music/music_player.h"

MusicPlayer* gMusicPlayer = nullptr;

void CreateMusicPlayer() {
  if (!gMusicPlayer) gMusicPlayer = new MusicPlayer;
}

void DestroyMusicPlayer() {
  delete gMusicPlayer;
  gMusicPlayer = nullptr;
}
