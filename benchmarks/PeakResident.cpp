/*
 * Finds the peak memory of a command with two processes that both run this code. PeakResidentBytes
 * starts its own binary again with the flag, the program and the arguments;
 * LaunchMeasuringPeakResident, in that second process, starts the program itself and prints the
 * peak. The number comes back as text through a pipe. SpawnAndWait does the starting for both, and
 * a failed start or exit ends as -1.
 */
#include "PeakResident.h"

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

// Starts argv with its output streams sent to `out` (or /dev/null for -1) and waits;
// the exit status and the child's resource use.
int SpawnAndWait(char** argv, int out, rusage* usage) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // WIFEXITED takes this for no normal exit, so a spawn that fails looks to both callers like a
  // failed command.
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) {
    wait4(pid, &status, 0, usage);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

} // namespace

int LaunchMeasuringPeakResident(char** command) {
  rusage usage{};
  const int status = SpawnAndWait(command, -1, &usage);
  if (!WIFEXITED(status)) {
    return 127;
  }
  std::printf("%ld\n", usage.ru_maxrss);
  return WEXITSTATUS(status);
}

long PeakResidentBytes(const std::string& program, const std::vector<std::string>& arguments) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  int pipe[2];
  if (length <= 0 || ::pipe(pipe) != 0) {
    return -1;
  }
  self[length] = '\0';
  std::vector<char*> argv = {self, const_cast<char*>(kPeakResidentFlag),
                             const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  rusage usage{};
  const int status = SpawnAndWait(argv.data(), pipe[1], &usage);
  // While this process holds the write end, a read from an empty pipe would wait for ever instead
  // of returning 0.
  close(pipe[1]);
  char text[32] = {};
  const ssize_t read = ::read(pipe[0], text, sizeof(text) - 1);
  close(pipe[0]);
  long kib = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || read <= 0 ||
      std::sscanf(text, "%ld", &kib) != 1) {
    return -1;
  }
  return kib * 1024L;
}

} // namespace bench
