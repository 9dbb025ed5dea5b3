// A supervised worker: a child process that boots the driver for the tool, so that nothing
// the driver image does (a signal, an exit, a hang, a thread or a process of its own) takes
// the tool down. The worker serves requests one at a time on the image it loaded and sends
// its records back as each phase ends; the serial bytes reach shared memory as the ports
// send them. What it sent before it ended survives it. Whatever ends the worker, its
// process group and every process it left behind end with it: the tool is their subreaper.
// The records are an internal format (tools/dmarsim/WorkerRecord.h), not the public JSON.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/Uart16550.h"

namespace dmarsim {

// What the worker's side writes to.
class WorkerChannel {
public:
  virtual ~WorkerChannel() = default;
  // One record, sent at once.
  virtual void Send(const nlohmann::json& record) = 0;
  // The phase now running: a worker that ends is said to have ended in it.
  virtual void Phase(const std::string& phase) = 0;
  // Where COM1 (0) and COM2 (1) copy what they send, for the supervisor to read (a worker
  // that ends early cannot send them; one that ends well need not).
  virtual sim::TextTee SerialTee(unsigned port) = 0;
};

struct WorkerReply {
  std::vector<nlohmann::json> records; // in the order sent
  // Why the worker ended before the request was done: the signal or exit status, or the
  // wall-clock limit of one call into the driver; none when it answered.
  std::optional<std::string> crash;
  std::string phase;       // the last phase the worker reported
  std::string com1, com2;  // what the ports sent in this request, as the worker streamed it
  bool serialWhole = true; // false: a port sent more than the shared memory holds
  // An error the request itself raised (a profile, an image): its kind and message.
  std::optional<std::pair<std::string, std::string>> error;
};

class Worker {
public:
  // Serves one request: what it sends goes back with the reply. An exception it throws is
  // the reply's error (kinds: "usage", "profile", "input", "output", "image", "internal").
  using Serve = std::function<void(const nlohmann::json& request, WorkerChannel& channel)>;

  // Starts the worker; wallMilliseconds bounds one call into the driver (0: no bound).
  Worker(Serve serve, std::uint64_t wallMilliseconds);
  // Ends the worker and everything it left behind.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Sends a request and collects the reply; once the worker has ended, every later request
  // is answered with the same crash.
  WorkerReply Ask(const nlohmann::json& request);
  // The same in two halves, so the caller can work while the worker does: Post sends the
  // request, Collect waits for its reply, handing each record to onRecord as it arrives
  // (then the reply holds none) when one is given.
  void Post(const nlohmann::json& request);
  WorkerReply Collect(const std::function<void(const nlohmann::json&)>& onRecord = {});
  // Without waiting: takes in what has arrived and returns the reply once it is complete
  // (or the worker has ended). Wait on Descriptors for more between calls; a caller that
  // keeps several workers busy polls all of theirs at once.
  std::optional<WorkerReply> Advance();
  // The reply socket, and the process (-1 where the host cannot watch it: poll instead).
  std::pair<int, int> Descriptors() const { return {replies_, pidfd_}; }
  bool Alive() const { return pid_ > 0 && !ended_; }
  // No more requests: the worker is ended now, and reaped with what it left behind when
  // this object goes (so its end can overlap the caller's own work).
  void Dismiss();

  struct Shared; // the memory both processes see

private:
  [[noreturn]] void ServeRequests(const Serve& serve);
  bool TakeFrames();
  void End();

  pid_t pid_ = -1;
  int requests_ = -1; // write end, to the worker
  int replies_ = -1;  // read end, from the worker
  int pidfd_ = -1;
  std::uint64_t wallMilliseconds_;
  Shared* shared_ = nullptr;
  std::optional<std::string> ended_; // the crash that ended it
  bool posted_ = false;              // a request was sent and its reply not yet collected
  std::string buffer_;               // what has arrived of the reply and is not yet taken
  WorkerReply reply_;                // the reply so far
  std::function<void(const nlohmann::json&)> onRecord_; // Collect's, while it waits
};

// Rethrows a reply's error as the exception of its kind (the exit code follows from it).
void RethrowWorkerError(const WorkerReply& reply);

} // namespace dmarsim
