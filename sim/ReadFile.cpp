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

} // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& reason,
                   std::size_t limit) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    return Fail(errno, reason);
  }
  // A directory opens for reading on Linux; its read fails later with a less clear reason.
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    return Fail(errno, reason);
  }
  if (S_ISDIR(status.st_mode)) {
    return Fail(EISDIR, reason);
  }
  return ReadAll(file.fd, bytes, reason, limit);
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& reason,
               std::size_t limit) {
  if (path == "-") {
    return ReadAll(STDIN_FILENO, bytes, reason, limit);
  }
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    return Fail(errno, reason);
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    return Fail(errno, reason);
  }
  if (S_ISDIR(status.st_mode)) {
    return Fail(EISDIR, reason);
  }
  if (!S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  return ReadAll(file.fd, bytes, reason, limit);
}

} // namespace sim
