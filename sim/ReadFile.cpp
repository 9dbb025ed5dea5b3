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
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, sizeof(buffer));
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

} // namespace sim
