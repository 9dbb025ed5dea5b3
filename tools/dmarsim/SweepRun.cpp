#include "tools/dmarsim/SweepRun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include "sim/Text.h"
#include "tools/dmarsim/Worker.h"

namespace dmarsim {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gInterrupted = 0;

// Ctrl-C stops the sweep where it is, for the report of what is done.
class InterruptScope {
public:
  InterruptScope() {
    gInterrupted = 0;
    struct sigaction action = {};
    action.sa_handler = [](int) { gInterrupted = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

private:
  struct sigaction previous_ = {};
};

// A halt after which the worker's process is not trusted with another boot: the driver may
// have written where it should not have, or left its state half made.
bool ReplacesWorker(sim::HaltKind halt) {
  return halt == sim::HaltKind::MemoryFault || halt == sim::HaltKind::Trap ||
         halt == sim::HaltKind::Watchdog;
}

// The combinations still to run: this shard's in order, then those handed back by a worker
// that ended before it reached them.
class Pending {
public:
  Pending(std::uint64_t count, std::uint64_t index, std::uint64_t stride)
      : next_(index), count_(count), stride_(stride) {}
  bool Empty() const { return returned_.empty() && next_ > count_; }
  std::uint64_t Left() const {
    return returned_.size() + (next_ > count_ ? 0 : (count_ - next_) / stride_ + 1);
  }
  std::vector<std::uint64_t> Take(std::size_t most) {
    std::vector<std::uint64_t> batch;
    while (batch.size() < most && !returned_.empty()) {
      batch.push_back(returned_.front());
      returned_.pop_front();
    }
    for (; batch.size() < most && next_ <= count_; next_ += stride_) {
      batch.push_back(next_);
    }
    return batch;
  }
  void Return(const std::vector<std::uint64_t>& numbers) {
    returned_.insert(returned_.begin(), numbers.begin(), numbers.end());
  }

private:
  std::deque<std::uint64_t> returned_;
  std::uint64_t next_, count_, stride_;
};

class Progress {
public:
  Progress(std::ostream* out, std::uint64_t total) : out_(out), total_(total) {}
  ~Progress() {
    if (out_ != nullptr && shown_) {
      *out_ << "\r\033[K" << std::flush;
    }
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Show(std::uint64_t done) {
    const Clock::time_point now = Clock::now();
    if (out_ == nullptr || (shown_ && now - last_ < std::chrono::milliseconds(100))) {
      return;
    }
    last_ = now;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string left = "-";
    if (rate > 0) {
      left = sim::Sprintf("%.0f s", static_cast<double>(total_ - done) / rate);
    }
    *out_ << sim::Sprintf("\r\033[Ksweep: %llu/%llu combinations, %.0f/s, %s left",
                          static_cast<unsigned long long>(done),
                          static_cast<unsigned long long>(total_), rate, left.c_str())
          << std::flush;
  }

private:
  std::ostream* out_;
  std::uint64_t total_;
  Clock::time_point start_ = Clock::now(), last_;
  bool shown_ = false;
};

Worker::Serve ServeCombinations(const SweepPlan& plan) {
  // Made in the worker at its first request, and kept for the next.
  auto booter = std::make_shared<std::optional<SweepBooter>>();
  return [&plan, booter](const nlohmann::json& request, WorkerChannel& channel) {
    if (!*booter) {
      booter->emplace(plan);
    }
    for (const auto& number : request.at("numbers")) {
      const SweepOutcome outcome =
          (*booter)->Boot(number.get<std::uint64_t>(),
                          [&channel](const std::string& phase) { channel.Phase(phase); });
      channel.Send(SweepOutcomeJson(outcome));
      if (ReplacesWorker(outcome.halt)) {
        return; // the rest of the batch goes to the worker that replaces this one
      }
    }
  };
}

// The workers of a sweep side by side, each with the batch of combinations it was handed.
class WorkerPool {
public:
  WorkerPool(const SweepPlan& plan, unsigned jobs, Pending& pending, SweepRunResult& result)
      : serve_(ServeCombinations(plan)),
        wallMilliseconds_(
            plan.Profile(std::vector<std::size_t>(plan.shape.axes.size(), 0)).wallMilliseconds),
        slots_(jobs), pending_(pending), result_(result) {
    for (Slot& slot : slots_) {
      Hand(slot);
    }
  }
  ~WorkerPool() {
    for (Slot& slot : slots_) {
      if (slot.worker) {
        slot.worker->Dismiss();
      }
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Takes in the replies that are complete and hands those workers their next batch;
  // false once every combination is answered.
  bool Advance() {
    bool busy = false;
    for (Slot& slot : slots_) {
      if (slot.batch.empty()) {
        continue;
      }
      if (std::optional<WorkerReply> reply = slot.worker->Advance()) {
        Take(slot, *reply);
        Hand(slot);
      }
      busy = busy || !slot.batch.empty();
    }
    return busy;
  }

  // Until a busy worker has more to say or ends (or a tenth of a second, for the wall-clock
  // limit and the progress line).
  void Wait() {
    watched_.clear();
    for (const Slot& slot : slots_) {
      if (!slot.batch.empty()) {
        const auto [replies, process] = slot.worker->Descriptors();
        watched_.push_back({replies, POLLIN, 0});
        if (process >= 0) {
          watched_.push_back({process, POLLIN, 0});
        }
      }
    }
    poll(watched_.data(), watched_.size(), 100);
  }

private:
  struct Slot {
    std::optional<Worker> worker;
    std::vector<std::uint64_t> batch; // empty: idle
  };

  void Hand(Slot& slot) {
    // Small enough that the workers finish together, large enough that a round trip is a
    // small part of a batch.
    const std::uint64_t share = pending_.Left() / (slots_.size() * 8);
    slot.batch = pending_.Take(static_cast<std::size_t>(std::clamp<std::uint64_t>(share, 1, 64)));
    if (slot.batch.empty()) {
      return;
    }
    if (!slot.worker || !slot.worker->Alive()) {
      slot.worker.emplace(serve_, wallMilliseconds_);
    }
    slot.worker->Post({{"numbers", slot.batch}});
  }

  void Take(Slot& slot, const WorkerReply& reply) {
    RethrowWorkerError(reply);
    bool replace = reply.crash.has_value();
    for (const nlohmann::json& record : reply.records) {
      result_.outcomes.push_back(SweepOutcomeFrom(record));
      replace = replace || ReplacesWorker(result_.outcomes.back().halt);
    }
    std::vector<std::uint64_t> rest(
        slot.batch.begin() + static_cast<std::ptrdiff_t>(reply.records.size()), slot.batch.end());
    if (reply.crash && !rest.empty()) {
      // The combination it was booting when it ended costs that combination only.
      SweepOutcome crashed;
      crashed.number = rest.front();
      crashed.halt = sim::HaltKind::Crash;
      crashed.haltReason = *reply.crash;
      crashed.haltPhase = reply.phase.empty() ? "the start of the worker" : reply.phase;
      result_.outcomes.push_back(crashed);
      rest.erase(rest.begin());
    }
    pending_.Return(rest);
    if (replace) {
      slot.worker.reset();
      result_.workersReplaced++;
    }
    slot.batch.clear();
  }

  const Worker::Serve serve_;
  const std::uint64_t wallMilliseconds_;
  std::vector<Slot> slots_;
  Pending& pending_;
  SweepRunResult& result_;
  std::vector<pollfd> watched_;
};

void RunInProcess(const SweepPlan& plan, Pending& pending, Progress& progress,
                  SweepRunResult& result) {
  SweepBooter booter(plan);
  while (!pending.Empty() && !gInterrupted) {
    result.outcomes.push_back(booter.Boot(pending.Take(1).front(), {}));
    progress.Show(result.outcomes.size());
  }
}

void RunInWorkers(const SweepPlan& plan, unsigned jobs, Pending& pending, Progress& progress,
                  SweepRunResult& result) {
  WorkerPool pool(
      plan, static_cast<unsigned>(std::clamp<std::uint64_t>(result.planned, 1, std::max(1u, jobs))),
      pending, result);
  while (!gInterrupted && pool.Advance()) {
    progress.Show(result.outcomes.size());
    pool.Wait();
  }
}

} // namespace

unsigned DefaultJobs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

SweepRunResult RunSweep(const SweepPlan& plan, const SweepRunOptions& options) {
  InterruptScope interrupts;
  Pending pending(plan.Count(), options.shardIndex, options.shardCount);
  SweepRunResult result;
  result.planned = pending.Left();
  Progress progress(options.progress, result.planned);
  if (options.inProcess) {
    RunInProcess(plan, pending, progress, result);
  } else {
    RunInWorkers(plan, options.jobs, pending, progress, result);
  }
  result.interrupted = gInterrupted != 0;
  std::sort(result.outcomes.begin(), result.outcomes.end(),
            [](const SweepOutcome& a, const SweepOutcome& b) { return a.number < b.number; });
  return result;
}

} // namespace dmarsim
