#include "sim/ReadFile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Closes the descriptor on every return path.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

bool Fail(int error, std::string& reason) {
  reason = std::strerror(error);
  return false;
}

// Reads the open descriptor to its end, at most limit bytes.
bool ReadAll(int fd, std::string& bytes, std::string& reason, std::size_t limit) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return Fail(errno, reason);
    }
    if (got == 0) {
      return true;
    }
    if (bytes.size() + static_cast<std::size_t>(got) > limit) {
      reason = "larger than " + std::to_string(limit >> 20) + " MiB";
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Opens path for reading and takes its status. A directory opens for reading on Linux, and
// its read fails later with a less clear reason, so it is refused here.
bool OpenForReading(const char* path, int flags, Descriptor& file, struct stat& status,
                    std::string& reason) {
  file.fd = ::open(path, O_RDONLY | O_CLOEXEC | flags);
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    return Fail(errno, reason);
  }
  if (S_ISDIR(status.st_mode)) {
    return Fail(EISDIR, reason);
  }
  return true;
}

} // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& reason,
                   std::size_t limit) {
  Descriptor file{-1};
  struct stat status {};
  if (!OpenForReading(path.c_str(), 0, file, status, reason)) {
    return false;
  }
  // A regular file's size is known: one buffer, not one for each doubling.
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) <= limit) {
    bytes.reserve(static_cast<std::size_t>(status.st_size));
  }
  return ReadAll(file.fd, bytes, reason, limit);
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& reason,
               std::size_t limit) {
  if (path == "-") {
    return ReadAll(STDIN_FILENO, bytes, reason, limit);
  }
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  Descriptor file{-1};
  struct stat status {};
  if (!OpenForReading(path.c_str(), O_NONBLOCK, file, status, reason)) {
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  return ReadAll(file.fd, bytes, reason, limit);
}

} // namespace sim
