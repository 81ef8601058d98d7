/*
 * File helpers for the commands: whole-file reads and writes, outputs that replace their
 * destination only when finished, and checks on names and links. An OutputFile resolves its
 * destination and creates a hidden file on construction; the caller fills the file at temporary()
 * and then calls Commit, which renames it or, for a device or FIFO, copies it. Destroying the
 * object without Commit deletes the hidden file. The system calls report through errno, which is
 * saved before any cleanup call can overwrite it.
 */
#include "support_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "command.h"
#include "datastore/data_files.h"

namespace stagewright {

int ReadPlayerForNewFolder(const std::string& player, const std::filesystem::path& dir, DataFiles& data) {
  try {
    data.ReadArchive("", std::filesystem::path(player));
  } catch (...) {
    return Fail(player + ": " + ErrorText(std::current_exception()));
  }
  // A folder that does not exist yet passes, and it is not created here. By this point data is
  // already filled, even if this check fails.
  if (std::filesystem::exists(dir) && (!std::filesystem::is_directory(dir) || !std::filesystem::is_empty(dir)))
    return Fail(dir.string() + ": exists and is not an empty folder");
  return 0;
}

namespace {

namespace fs = std::filesystem;

std::runtime_error CannotWrite(const std::string& shown, const std::string& why) {
  return std::runtime_error("cannot write " + shown + ": " + why);
}

// The path a chain of symbolic links ends at (which need not exist yet).
fs::path FollowLinks(fs::path path, const std::string& shown) {
  for (int hops = 0; fs::is_symlink(fs::symlink_status(path)); ++hops) {
    // Up to 40 links are followed and a further one is refused, so links that point at each other
    // end in an error and not in an endless loop.
    if (hops == 40) throw CannotWrite(shown, "too many levels of symbolic links");
    const fs::path target = fs::read_symlink(path);
    // A relative target counts from the folder of the link, not from the working directory: /out/a
    // pointing to b/c leads to /out/b/c.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// A fresh, empty file in folder named after name, with the permissions of any new file
// (mkstemp makes it private). Returns its path, or "" with errno set.
std::string FreshFile(const fs::path& folder, const std::string& name) {
  // mkstemp replaces the six X's in place, so path holds the real name afterwards. For "show.mp4"
  // the file is called ".show.mp4." plus six characters.
  std::string path = ((folder.empty() ? fs::path(".") : folder) / ("." + name + ".XXXXXX")).string();
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  return path;
}

// Copies a finished file into a device or FIFO, which is opened for writing as it is.
void CopyInto(const std::string& from, const fs::path& to, const std::string& shown) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw CannotWrite(shown, std::strerror(errno));
  // O_NOCTTY keeps a terminal given as the destination from becoming the controlling terminal of
  // the process.
  const int out = open(to.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    close(in);
    throw CannotWrite(shown, std::strerror(error));
  }
  char buffer[1 << 16];
  int error = 0;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    // A pipe or device may accept only part of the buffer: after 1000 of 65536 bytes the next
    // write starts at offset 1000. A write of 0 bytes counts as EIO, so the loop cannot spin.
    for (ssize_t done = 0; done < got && !error;) {
      const ssize_t put = write(out, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) error = put < 0 ? errno : EIO;
      else done += put;
    }
    if (error) break;
  }
  close(in);
  // Some write errors only show when the file is closed; an earlier error takes precedence.
  if (close(out) != 0 && !error) error = errno;
  if (error) throw CannotWrite(shown, std::strerror(error));
}

}  // namespace

OutputFile::OutputFile(const fs::path& destination) : shown_(destination.string()) {
  destination_ = FollowLinks(destination, shown_);
  std::error_code error;
  const fs::file_status status = fs::status(destination_, error);
  if (fs::is_directory(status)) throw CannotWrite(shown_, "is a folder");
  special_ = fs::exists(status) && !fs::is_regular_file(status);
  const std::string name = destination_.filename().string();
  // The hidden file sits beside a regular destination because rename cannot cross file systems.
  // Contents bound for a device are copied, so they can wait in the temporary folder.
  temporary_ = special_ ? FreshFile(fs::temp_directory_path(error), name) : FreshFile(destination_.parent_path(), name);
  if (temporary_.empty()) throw CannotWrite(shown_, std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (!committed_) unlink(temporary_.c_str());
}

void OutputFile::Commit() {
  // Set first, so the destructor leaves the path alone; from here on each way out renames or
  // removes the hidden file itself.
  committed_ = true;
  if (special_) {
    try {
      CopyInto(temporary_, destination_, shown_);
    } catch (...) {
      unlink(temporary_.c_str());
      throw;
    }
    unlink(temporary_.c_str());
    return;
  }
  if (rename(temporary_.c_str(), destination_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    throw CannotWrite(shown_, std::strerror(error));
  }
}

// Compares the files themselves, not the spelling of the paths, so two hard links to one file are
// the same. An error gives false.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

bool HoldableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.size() <= 255;
}

std::string Printable(const std::string& name) {
  std::string shown;
  auto escape = [&](unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
  };
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) escape(byte);
      else shown += char(byte);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, 0 when it is not one.
    const size_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3 : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
    bool wellFormed = length != 0 && i + length <= name.size();
    for (size_t k = 1; wellFormed && k < length; ++k) wellFormed = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    // The C1 controls are C2 80 to C2 9F in UTF-8. For C2 9B both bytes end up escaped: C2 here,
    // and 9B on the next turn because it cannot start a sequence. C2 A0 is kept.
    const bool c1 = byte == 0xC2 && wellFormed && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    if (!wellFormed || c1) {
      // Escapes one byte and moves on by one, so the bytes after a broken start are judged afresh:
      // E2 41 shows as \xE2A.
      escape(byte);
      ++i;
      continue;
    }
    shown.append(name, i, length);
    i += length;
  }
  return shown;
}

std::string LinkOutOfFolder(const fs::path& dir, const fs::path& file) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(file, error))) return {};
  // Both paths are resolved, so links in dir's own path do not matter. A link whose target does
  // not exist leaves error set and is reported as well.
  const fs::path root = fs::canonical(dir, error), target = fs::canonical(file, error);
  if (!error) {
    // For the root /a/src, the target /a/src/x gives "x", while /a/other gives "../other" and is
    // refused.
    const fs::path inside = target.lexically_relative(root);
    if (!inside.empty() && *inside.begin() != "..") return {};
  }
  return Printable(file.lexically_relative(dir).generic_string()) +
         ": a symbolic link to a file outside the folder (copy the file in instead)";
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a disk that fills up on the last
  // bytes. A failed open is caught there too, as the stream stays in its failed state. Unlike
  // OutputFile, this truncates the old file at once.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace stagewright
