#include "tools/dmarsim/Worker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "sim/ImageCheck.h"
#include "sim/Text.h"
#include "sim/Watchdog.h"
#include "sim/profile/ProfileTable.h"
#include "tools/dmarsim/CommandLine.h"

namespace dmarsim {

// The memory both processes map: the clock of the call into the driver now running, the
// phase the worker is in, and what each serial port has sent in the current request. (The
// phase is read once the worker has answered or ended: it is never read while written.)
struct Worker::Shared {
  static constexpr std::size_t kSerialCapacity = std::size_t{64} << 20;
  static constexpr std::size_t kPhaseCapacity = 256;
  std::atomic<std::int64_t> runStarted{0};
  std::atomic<std::size_t> phaseLength{0};
  char phase[kPhaseCapacity];
  std::atomic<std::uint64_t> serialLength[2]{};
  char serial[2][kSerialCapacity];
};

namespace {

// One frame: its length (of the payload), its kind, the payload.
enum class Frame : char { Record = 'R', Done = 'D', Error = 'E', Request = 'Q' };

// The workers alive in this process: their pids, and the supervisor's end of each socket (a
// worker started later closes them, so that only their own worker holds each).
std::vector<pid_t>& LiveWorkers() {
  static std::vector<pid_t> pids;
  return pids;
}
std::vector<int>& LiveSockets() {
  static std::vector<int> sockets;
  return sockets;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool SendFrame(int fd, Frame kind, const std::string& payload) {
  std::string frame(5, '\0');
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(frame.data(), &length, 4);
  frame[4] = static_cast<char>(kind);
  frame += payload;
  return WriteAll(fd, frame.data(), frame.size());
}

std::string Cbor(const nlohmann::json& value) {
  const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(value);
  return std::string(bytes.begin(), bytes.end());
}

nlohmann::json FromCbor(const std::string& payload) {
  return nlohmann::json::from_cbor(payload.begin(), payload.end(), true, false);
}

// Takes the complete frames off the front of buffer.
bool NextFrame(std::string& buffer, Frame& kind, std::string& payload) {
  if (buffer.size() < 5) {
    return false;
  }
  std::uint32_t length = 0;
  std::memcpy(&length, buffer.data(), 4);
  if (buffer.size() - 5 < length) {
    return false;
  }
  kind = static_cast<Frame>(buffer[4]);
  payload = buffer.substr(5, length);
  buffer.erase(0, 5 + std::size_t{length});
  return true;
}

// Reads what is there (false at the end or on an error).
bool ReadSome(int fd, std::string& buffer, bool block) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = recv(fd, chunk, sizeof(chunk), block ? 0 : MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

class SocketChannel : public WorkerChannel {
public:
  SocketChannel(int fd, Worker::Shared& shared) : fd_(fd), shared_(shared) {}
  void Send(const nlohmann::json& record) override {
    Must(SendFrame(fd_, Frame::Record, Cbor(record)));
  }
  // In shared memory, not a frame: a boot goes through several phases, most of them short.
  void Phase(const std::string& phase) override {
    const std::size_t length = std::min(phase.size(), Worker::Shared::kPhaseCapacity);
    std::memcpy(shared_.phase, phase.data(), length);
    shared_.phaseLength.store(length, std::memory_order_release);
  }
  sim::TextTee SerialTee(unsigned port) override {
    return {shared_.serial[port], Worker::Shared::kSerialCapacity, &shared_.serialLength[port]};
  }
  static void Must(bool sent) {
    if (!sent) {
      _exit(1); // the supervisor is gone
    }
  }

private:
  int fd_;
  Worker::Shared& shared_;
};

std::int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string EndedText(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return sim::Sprintf("the worker process was ended by signal %d (%s)", signal,
                        strsignal(signal));
  }
  return sim::Sprintf("the worker process exited with status %d before its boot was over",
                      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// This process's children that are no worker: what workers left behind, reparented here.
std::vector<pid_t> Orphans() {
  std::vector<pid_t> children;
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  if (list) {
    for (pid_t pid; list >> pid;) {
      children.push_back(pid);
    }
  } else if (DIR* proc = opendir("/proc")) {
    // Without the children list: every process whose parent this one is.
    while (dirent* entry = readdir(proc)) {
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string line;
      if (std::getline(stat, line) && line.rfind(')') != std::string::npos) {
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == getpid()) {
          children.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        }
      }
    }
    closedir(proc);
  }
  std::erase_if(children, [](pid_t pid) {
    const auto& live = LiveWorkers();
    return std::find(live.begin(), live.end(), pid) != live.end();
  });
  return children;
}

// Ends every process this one became the parent of when a worker's descendants lost theirs,
// round after round (each one ended may leave children of its own).
void EndOrphans() {
  for (int round = 0; round < 10000; round++) {
    const std::vector<pid_t> orphans = Orphans();
    if (orphans.empty()) {
      return;
    }
    for (pid_t pid : orphans) {
      kill(-pid, SIGKILL); // a group it leads
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

} // namespace

Worker::Worker(Serve serve, std::uint64_t wallMilliseconds) : wallMilliseconds_(wallMilliseconds) {
  // Processes the worker leaves behind become this one's children when their parent ends.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  void* shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (shared == MAP_FAILED) {
    throw std::runtime_error(std::string("cannot map the worker's shared memory: ") +
                             std::strerror(errno));
  }
  shared_ = new (shared) Shared;
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    throw std::runtime_error(std::string("cannot make the worker's socket: ") +
                             std::strerror(errno));
  }
  const pid_t parent = getpid();
  std::fflush(nullptr); // nothing buffered is written twice
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error(std::string("cannot start the worker: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(1);
    }
    for (int fd : LiveSockets()) {
      close(fd);
    }
    close(sockets[0]);
    requests_ = replies_ = sockets[1];
    ServeRequests(serve);
  }
  setpgid(pid_, pid_); // also here: the group exists before either side goes on
  close(sockets[1]);
  requests_ = replies_ = sockets[0];
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  LiveWorkers().push_back(pid_);
  LiveSockets().push_back(requests_);
}

void Worker::ServeRequests(const Serve& serve) {
  sim::ShareRunClock(&shared_->runStarted);
  std::string buffer;
  for (;;) {
    Frame kind;
    std::string payload;
    while (!NextFrame(buffer, kind, payload)) {
      if (!ReadSome(requests_, buffer, true)) {
        _exit(0); // the supervisor is done with this worker
      }
    }
    shared_->serialLength[0] = 0;
    shared_->serialLength[1] = 0;
    shared_->phaseLength = 0;
    SocketChannel channel(replies_, *shared_);
    std::optional<std::pair<std::string, std::string>> error;
    try {
      serve(FromCbor(payload), channel);
    } catch (const UsageError& e) {
      error = {"usage", e.what()};
    } catch (const sim::ProfileError& e) {
      error = {"profile", e.what()};
    } catch (const InputError& e) {
      error = {"input", e.what()};
    } catch (const OutputError& e) {
      error = {"output", e.what()};
    } catch (const sim::ImageError& e) {
      error = {"image", e.what()};
    } catch (const std::exception& e) {
      error = {"internal", e.what()};
    }
    if (error) {
      SocketChannel::Must(SendFrame(replies_, Frame::Error,
                                    Cbor({{"kind", error->first}, {"message", error->second}})));
    }
    SocketChannel::Must(SendFrame(replies_, Frame::Done, ""));
  }
}

void Worker::Post(const nlohmann::json& request) {
  if (Alive()) {
    shared_->runStarted = 0;
    // A worker that ended takes no request; Advance then finds it gone.
    SendFrame(requests_, Frame::Request, Cbor(request));
    posted_ = true;
  }
}

WorkerReply Worker::Ask(const nlohmann::json& request) {
  Post(request);
  return Collect();
}

WorkerReply Worker::Collect(const std::function<void(const nlohmann::json&)>& onRecord) {
  onRecord_ = onRecord;
  for (;;) {
    if (std::optional<WorkerReply> reply = Advance()) {
      onRecord_ = nullptr;
      return std::move(*reply);
    }
    pollfd watched[2] = {{replies_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    poll(watched, pidfd_ >= 0 ? 2 : 1, 20);
  }
}

// Takes the complete frames of what has arrived into the reply; true at its end.
bool Worker::TakeFrames() {
  Frame kind;
  std::string payload;
  while (NextFrame(buffer_, kind, payload)) {
    switch (kind) {
    case Frame::Record:
      if (onRecord_) {
        onRecord_(FromCbor(payload));
      } else {
        reply_.records.push_back(FromCbor(payload));
      }
      break;
    case Frame::Error: {
      const nlohmann::json error = FromCbor(payload);
      reply_.error = {error.value("kind", "internal"), error.value("message", "")};
      break;
    }
    case Frame::Done:
      return true;
    default:
      break;
    }
  }
  return false;
}

std::optional<WorkerReply> Worker::Advance() {
  if (!Alive() || !posted_) {
    WorkerReply reply;
    reply.crash = ended_.value_or("the worker process is not running");
    return reply;
  }
  while (ReadSome(replies_, buffer_, false)) {
  }
  bool answered = TakeFrames();
  int status = 0;
  bool reaped = false;
  if (!answered) {
    pollfd process = {pidfd_, POLLIN, 0};
    const bool gone = pidfd_ >= 0 ? poll(&process, 1, 0) == 1
                                  : (reaped = waitpid(pid_, &status, WNOHANG) == pid_);
    const std::int64_t started = shared_->runStarted.load(std::memory_order_acquire);
    if (!gone && wallMilliseconds_ != 0 && started != 0 &&
        MonotonicNanoseconds() - (started - 1) >
            static_cast<std::int64_t>(wallMilliseconds_) * 1000000) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      ended_ = sim::Sprintf("a call into the driver did not return within %llu ms of wall-clock "
                            "time ([boot] wall_limit_ms)",
                            static_cast<unsigned long long>(wallMilliseconds_));
    } else if (!gone) {
      return std::nullopt; // still at work
    }
    // What the worker sent before it ended is still in the socket.
    while (ReadSome(replies_, buffer_, false)) {
    }
    answered = TakeFrames();
    if (!answered) {
      if (!reaped) {
        waitpid(pid_, &status, 0);
      }
      if (!ended_) {
        ended_ = EndedText(status);
      }
      reply_.crash = ended_;
    }
  }
  posted_ = false;
  WorkerReply reply = std::exchange(reply_, WorkerReply{});
  buffer_.clear();
  reply.phase.assign(shared_->phase, shared_->phaseLength.load(std::memory_order_acquire));
  for (unsigned port = 0; port < 2; port++) {
    const std::uint64_t sent = shared_->serialLength[port].load(std::memory_order_acquire);
    reply.serialWhole = reply.serialWhole && sent <= Shared::kSerialCapacity;
    (port == 0 ? reply.com1 : reply.com2)
        .assign(shared_->serial[port], std::min<std::uint64_t>(sent, Shared::kSerialCapacity));
  }
  if (reply.crash) {
    End();
  }
  return reply;
}

void Worker::Dismiss() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    ended_ = ended_.value_or("the worker process was dismissed");
  }
}

void Worker::End() {
  if (pid_ <= 0) {
    return;
  }
  kill(-pid_, SIGKILL); // the worker's group: it and whatever it started
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  std::erase(LiveWorkers(), pid_);
  std::erase(LiveSockets(), requests_);
  EndOrphans();
  close(requests_);
  if (pidfd_ >= 0) {
    close(pidfd_);
  }
  pid_ = -1;
}

Worker::~Worker() {
  End();
  if (shared_ != nullptr) {
    munmap(shared_, sizeof(Shared));
  }
}

void RethrowWorkerError(const WorkerReply& reply) {
  if (!reply.error) {
    return;
  }
  const auto& [kind, message] = *reply.error;
  if (kind == "usage") {
    throw UsageError(message);
  }
  if (kind == "profile") {
    throw sim::ProfileError(message);
  }
  if (kind == "input") {
    throw InputError(message);
  }
  if (kind == "output") {
    throw OutputError(message);
  }
  if (kind == "image") {
    throw sim::ImageError(message);
  }
  throw std::runtime_error(message);
}

} // namespace dmarsim
