#include "tools/dmarsim/Outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "tools/dmarsim/CommandLine.h"

namespace dmarsim {

namespace fs = std::filesystem;

void PrepareOutputDirectory(const fs::path& dir) {
  const std::string where = "--out " + dir.string() + ": ";
  std::error_code error;
  const fs::file_status status = fs::status(dir, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    throw OutputError(where + std::strerror(ENOTDIR));
  }
  if (!fs::exists(status)) {
    fs::create_directories(dir, error);
    if (error) {
      throw OutputError(where + "cannot create the directory: " + error.message());
    }
  }
  // Permission bits do not tell (root writes anyway; /proc/self/fd refuses new files):
  // creating a file does. An unnamed one needs no removal; where the file system cannot
  // make one, a named file is created and removed.
  if (const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      unnamed >= 0) {
    ::close(unnamed);
    return;
  }
  std::string probe = (dir / ".dmarsim-write-check-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    throw OutputError(where + std::strerror(errno));
  }
  ::close(fd);
  ::unlink(probe.c_str());
}

OutputWriter::OutputWriter(fs::path dir, std::ostream& out) : dir_(std::move(dir)), out_(out) {}

void OutputWriter::Write(const std::string& name, std::string_view bytes, const std::string& note) {
  const fs::path path = dir_ / name;
  // An earlier run's file is replaced by a new one rather than truncated: the file system
  // flushes a truncated file that held data when it is closed (about 0.3 ms a file), and a
  // hard link to the old file keeps its bytes. Other kinds (a symlink) are written through.
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(path, error))) {
    fs::remove(path, error);
  }
  // stdio, so that a failure carries the system's reason.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int reason = errno;
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    throw OutputError("cannot write " + path.string() + ": " + std::strerror(reason));
  }
  written_.insert(name);
  out_ << "wrote " << path.string() << (note.empty() ? "" : " " + note) << "\n";
}

void OutputWriter::Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
                         const std::string& note) {
  Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), note);
}

void OutputWriter::Finish() {
  for (const char* name : kRunOutputs) {
    const fs::path path = dir_ / name;
    std::error_code error;
    if (written_.count(name) != 0 || !fs::is_regular_file(fs::symlink_status(path, error))) {
      continue;
    }
    if (!fs::remove(path, error)) {
      throw OutputError("cannot remove " + path.string() +
                        " (an earlier run's): " + error.message());
    }
    out_ << "removed " << path.string() << " (an earlier run's; this run wrote none)\n";
  }
}

std::vector<std::string> OutputWriter::Written() const {
  std::vector<std::string> paths;
  for (const char* name : kRunOutputs) {
    if (written_.count(name) != 0) {
      paths.push_back((dir_ / name).string());
    }
  }
  return paths;
}

} // namespace dmarsim
