// The dmarsim binary run as a shell runs it, for the command-line tests: a scratch
// directory, and the exit code, standard output and standard error of one command.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test {

struct TempDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("dmarsim-cli-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};

inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Runs the dmarsim binary with args (each single-quoted for the shell), standard input
// empty; DMARSIM_BINARY in the environment names another build of it (the mutation sweep's).
inline Result Dmarsim(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  const char* binary = std::getenv("DMARSIM_BINARY");
  std::string command = std::string("'") + (binary != nullptr ? binary : DMARSIM_BINARY) + "'";
  for (const std::string& arg : args) {
    command += " '" + arg + "'";
  }
  command += " </dev/null >'" + (scratch / "stdout").string() + "' 2>'" +
             (scratch / "stderr").string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(scratch / "stdout"),
          Read(scratch / "stderr")};
}

} // namespace test
