#include "tools/dmarsim/BootedTable.h"

#include "sim/Boot.h"
#include "sim/Text.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Worker.h"
#include "tools/dmarsim/WorkerRecord.h"

namespace dmarsim {

std::vector<std::uint8_t> BootedTable(const sim::Profile& profile, const std::string& name,
                                      bool inProcess) {
  sim::BootRecord record;
  std::optional<sim::BootRecord::Halt> halt;
  if (inProcess) {
    sim::Boot boot(profile);
    boot.machine().SetTracing(false);
    boot.Run();
    record = boot.Record();
    halt = record.halt;
  } else {
    Worker worker(
        [&](const nlohmann::json&, WorkerChannel& channel) {
          sim::BootOptions options;
          options.onPhase = [&channel](const std::string& phase) {
            if (!phase.empty()) {
              channel.Phase(phase);
            }
          };
          sim::Boot boot(profile, std::move(options));
          boot.machine().SetTracing(false);
          boot.Run();
          channel.Send(BootRecordJson(boot.Record()));
        },
        profile.wallMilliseconds);
    const WorkerReply reply = worker.Ask(nlohmann::json::object());
    RethrowWorkerError(reply);
    if (!reply.records.empty()) {
      record = BootRecordFrom(reply.records.back());
      halt = record.halt;
    }
    if (reply.crash) {
      halt = sim::BootRecord::Halt{sim::HaltKind::Crash, *reply.crash,
                                   reply.phase.empty() ? "the start of the worker" : reply.phase};
    }
  }
  if (record.fetch.table.empty()) {
    if (halt) {
      throw HaltError(name + ": MACHINE HALTED (" + sim::HaltKindName(halt->kind) + ", in " +
                      halt->phase + "): " + halt->reason);
    }
    throw InputError(name + " publishes no table (GetDmarTable: " +
                     (record.fetch.attempted ? sim::StatusText(record.fetch.status)
                                             : std::string("not called")) +
                     ")");
  }
  return record.fetch.table;
}

} // namespace dmarsim
