#include "music/music_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "display/loading_screen.h"
#include "platform/audio/audio.h"
#include "platform/os/log.h"
#include "timeline/timeline.h"

namespace {

// Reads the whole music file, reporting progress after every piece; empty when the file
// cannot be opened or read, or holds nothing.
std::vector<uint8_t> ReadMusicFile(const std::string& path, ProgressSink* progress) {
  std::vector<uint8_t> bytes;
  // Not blocking, so that a path naming a pipe or device cannot hang loading; only
  // regular files are music.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return bytes;
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > MusicPlayer::kMaxFileSize) {
    ::close(fd);
    os::OutputDebugString("Corvalith: The music file is larger than " + std::to_string(MusicPlayer::kMaxFileSize >> 20) +
                          " MiB; playing without music\r\n");
    return bytes;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return {};
  } catch (const std::length_error&) {
    ::close(fd);
    return {};
  }
  uint64_t done = 0;
  bool complete = true;
  while (done < size) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, MusicPlayer::kReadPiece));
    ssize_t got;
    do {
      got = ::read(fd, bytes.data() + done, piece);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(piece)) {
      complete = false;
      break;
    }
    done += piece;
    if (progress) progress->Draw(static_cast<int>(done * 100 / size));
  }
  ::close(fd);
  if (!complete) return {};
  return bytes;
}

}  // namespace

MusicPlayer* gMusicPlayer = nullptr;

void CreateMusicPlayer() {
  if (!gMusicPlayer) gMusicPlayer = new MusicPlayer;
}

void DestroyMusicPlayer() {
  delete gMusicPlayer;
  gMusicPlayer = nullptr;
}

MusicPlayer::MusicPlayer() = default;

MusicPlayer::~MusicPlayer() {
  {
    audio::OutputLock lock;
    if (sync_ && stream_) stream_->RemoveSync(sync_);
    sync_ = 0;
  }
  Stop();
  audio::FreeOutput();
}

void MusicPlayer::Report(const char* call) {
  os::OutputDebugString(std::string(call) + " failed with error " + std::to_string(audio::LastError()) + "\r\n");
}

void MusicPlayer::ListDevices(std::vector<std::string>& names) {
  names.clear();
  names = audio::PlaybackDevices();
}

void MusicPlayer::Load() {
  if (gDataFiles) {
    Load(*gDataFiles, gLoadingScreen);
  } else {
    Load(std::nullopt);
  }
}

void MusicPlayer::Load(DataFiles& files, ProgressSink* progress) {
  std::vector<uint8_t> musicTxt;
  if (files.Take("music.txt", musicTxt)) {
    Load(std::optional<std::vector<uint8_t>>(std::move(musicTxt)), progress);
  } else {
    Load(std::nullopt, progress);
  }
}

void MusicPlayer::Load(const std::optional<std::vector<uint8_t>>& musicTxt, ProgressSink* progress) {
  // Loading again replaces the music; the old stream must go before the bytes it plays.
  if (stream_) Stop();
  if (!musicTxt) return;
  // The bytes are the path as they stand: a trailing line break is part of it.
  const std::string path(musicTxt->begin(), musicTxt->end());
  musicBytes_ = ReadMusicFile(path, progress);
  if (musicBytes_.empty()) {
    musicBytes_.shrink_to_fit();
    return;
  }

  os::OutputDebugString("Corvalith: Using " + audio::BackendName() + " for playback\r\n");
  if (!audio::InitOutput(device_)) Report("InitOutput");
  if (!audio::StartOutput()) Report("StartOutput");
  auto stream = audio::CreateStream(musicBytes_);
  if (!stream) {
    Report("CreateStream");
    if (const std::string library = audio::MissingLibraryFor(musicBytes_); !library.empty())
      os::OutputDebugString("Corvalith: The music is a tracker module, which needs " + library +
                            " (package libopenmpt0); playing without sound\r\n");
    // Nothing plays from the bytes: give their memory back now rather than at Stop.
    musicBytes_.clear();
    musicBytes_.shrink_to_fit();
    return;
  }
  stream->Prebuffer();
  {
    audio::OutputLock lock;
    stream_ = std::move(stream);
  }
  os::OutputDebugStringA("Corvalith: Music loaded successfully\r\n");
}

void MusicPlayer::Play() {
  if (!stream_) return;
  if (!stream_->Play()) Report("Stream::Play");
  ArmSync(kSyncInterval);
}

// Replaces the armed sync by one at music time `at`. Runs on the main thread and, from a
// sync, on the audio thread; the output lock makes each replacement one step.
void MusicPlayer::ArmSync(int at) {
  audio::OutputLock lock;
  nextSync_ = at;
  if (!stream_) return;
  if (sync_) stream_->RemoveSync(sync_);
  sync_ = stream_->SetSync(at, [this] { OnSync(); });
  if (!sync_) Report("Stream::SetSync");
}

void MusicPlayer::OnSync() {
  const int at = nextSync_;
  if (clock) SyncWithMusic(*clock, at);
  if (syncListener_) syncListener_(at);
  ArmSync(at + kSyncInterval);
}

int MusicPlayer::Position() const {
  if (!stream_) return -1;
  return static_cast<int>(stream_->Position());
}

void MusicPlayer::SetPaused(bool pause) {
  if (!stream_) return;
  if (pause) {
    audio::PauseOutput();
    paused_ = true;
    pausedAt_ = Position();
  } else {
    audio::StartOutput();
    paused_ = false;
    stream_->SetPosition(pausedAt_);
    ArmSync(pausedAt_ + kSyncInterval);
  }
}

void MusicPlayer::Seek(int ms) {
  if (!stream_) return;
  if (ms < 0) ms = 0;
  if (paused_) {
    pausedAt_ = ms;
    return;
  }
  if (!stream_->SetPosition(ms)) Report("Stream::SetPosition");
  ArmSync(ms + kSyncInterval);
}

void MusicPlayer::Stop() {
  if (stream_) {
    stream_->Stop();
    std::unique_ptr<audio::Stream> stream;
    {
      audio::OutputLock lock;
      stream = std::move(stream_);
      sync_ = 0;
    }
    stream.reset();
    musicBytes_.clear();
    musicBytes_.shrink_to_fit();
  }
  audio::StopOutput();
}
