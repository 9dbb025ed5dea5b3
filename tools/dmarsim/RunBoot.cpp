#include "tools/dmarsim/RunBoot.h"

#include <functional>
#include <memory>

#include "sim/Boot.h"
#include "tools/dmarsim/AttributeNames.h"
#include "tools/dmarsim/Worker.h"
#include "tools/dmarsim/ReportModel.h"
#include "tools/dmarsim/WorkerRecord.h"

namespace dmarsim {

namespace {

// A crash ends every phase the worker was in: each is said to be "a query" in the boot
// beside the reported one.
constexpr const char* kQueryPhase = "a query";

// What the report asks of the driver, asked in a boot beside the reported one, so that
// nothing of it reaches that boot or its logs: the profile booted up to End of DXE (not
// signalled), then the option trace over the SocketIioConfig the entry left and the
// silicon queries, as other platform drivers late in DXE would ask them. It runs on the
// reported boot's image, reset for it and put back afterwards, and takes that boot's
// measurement of the performance counter.
// Then, once the queries are answered (answered is told), the names the overlay reads, for
// the warnings: these reads move the attribute store on as reads do, so they come last.
SiliconFacts AskApart(sim::Boot& reported, const SiliconQuery& query, EntryReadTrace& deciders,
                      std::vector<std::string>& attributesRead,
                      std::function<void(const std::string&)> onPhase,
                      const std::function<void(const SiliconFacts&)>& answered) {
  sim::BootOptions options;
  options.beside = &reported;
  options.onPhase = std::move(onPhase);
  sim::Boot boot(reported.profile(), std::move(options));
  // Only the queries' own port accesses are shown.
  boot.machine().SetTracing(false);
  std::optional<SiliconFacts> facts;
  // The trace stands for the entry's read: later consumers' reads would have moved the
  // attribute store on first.
  boot.Run(
      [&] {
        deciders = TraceEntryRead(boot);
        boot.machine().SetTracing(true);
        facts = QuerySiliconApart(boot, query);
        answered(*facts);
        boot.machine().SetTracing(false);
        attributesRead = AttributesTheOverlayReads(boot);
      },
      {.optionReads = true, .endOfDxe = true});
  if (!facts) {
    // The machine halted before: both say so.
    deciders.gap = TraceGap::HaltedBeforeTheTrace;
    boot.machine().SetTracing(true);
    facts = QuerySiliconApart(boot, query);
    answered(*facts);
  }
  return *facts;
}

// The two boots; channel, when there is one, hears of each phase and gets what it did.
RunBoots Boots(const sim::Profile& profile, const RunBootRequest& request, WorkerChannel* channel) {
  sim::Boot* reported = nullptr;
  sim::BootOptions options;
  // What the supervisor holds of the record: each send carries the fields that changed.
  nlohmann::json sent = nlohmann::json::object();
  auto sendChanges = [&](const nlohmann::json& record, nlohmann::json message) {
    nlohmann::json changed = nlohmann::json::object();
    for (const auto& [key, value] : record.items()) {
      if (auto was = sent.find(key); was == sent.end() || *was != value) {
        changed[key] = value;
        sent[key] = value;
      }
    }
    message["boot"] = std::move(changed);
    channel->Send(message);
  };
  if (channel != nullptr) {
    options.onPhase = [&](const std::string& phase) {
      if (!phase.empty()) {
        channel->Phase(phase);
      } else {
        sendChanges(PhaseRecordJson(reported->PhaseRecord()), nlohmann::json::object());
      }
    };
  }
  auto owned = std::make_unique<sim::Boot>(profile, std::move(options));
  reported = owned.get();
  if (channel != nullptr) {
    reported->com1().TeeTo(channel->SerialTee(0));
    reported->com2().TeeTo(channel->SerialTee(1));
  }
  reported->machine().SetTracing(request.traceIo);
  reported->Run();
  RunBoots boots;
  boots.record = reported->Record();
  if (channel != nullptr) {
    // The serial text reaches the supervisor through the ports' shared copy: sent again only
    // when it did not fit there.
    const sim::TextTee tee = channel->SerialTee(0);
    if (boots.record.com1.size() <= tee.capacity && boots.record.com2.size() <= tee.capacity) {
      boots.record.com1.clear();
      boots.record.com2.clear();
    }
    sendChanges(BootRecordJson(boots.record), {{"complete", true}});
  }
  std::function<void(const std::string&)> onQuery;
  if (channel != nullptr) {
    onQuery = [channel](const std::string& phase) {
      if (!phase.empty()) {
        channel->Phase(kQueryPhase);
      }
    };
  }
  // What the report explains the boot from goes out before the reads for the warnings, so
  // that a worker those reads end leaves it.
  const auto answered = [&](const SiliconFacts& facts) {
    if (channel != nullptr) {
      channel->Send({{"deciders", EntryReadTraceJson(TraceForReport(boots.deciders))},
                     {"silicon", SiliconFactsJson(facts)}});
    }
  };
  boots.silicon = AskApart(*reported, request.silicon, boots.deciders, boots.attributesRead,
                           std::move(onQuery), answered);
  // What an option no step wrote here is written by on the built-in profile.
  if (NeedsReference(boots.deciders)) {
    if (channel != nullptr) {
      channel->Phase(kQueryPhase);
    }
    boots.reference = TraceForReport(TraceEntryRead(sim::DefaultProfile())).entry;
  }
  if (channel != nullptr) {
    nlohmann::json warnings = {{"attributesRead", boots.attributesRead}};
    if (boots.reference) {
      warnings["reference"] = PassTraceJson(*boots.reference);
    }
    channel->Send(warnings);
  }
  if (request.processEndsAfter) {
    (void)owned.release(); // the exit reclaims it at once
  }
  return boots;
}

} // namespace

RunBoots BootInProcess(const sim::Profile& profile, const RunBootRequest& request) {
  return Boots(profile, request, nullptr);
}

void StartRunWorker(std::optional<Worker>& worker, const sim::Profile& profile,
                    const RunBootRequest& request) {
  RunBootRequest inWorker = request;
  inWorker.processEndsAfter = true; // the worker is ended after the request
  worker.emplace(
      [&profile, inWorker](const nlohmann::json&, WorkerChannel& channel) {
        Boots(profile, inWorker, &channel);
      },
      profile.wallMilliseconds);
  worker->Post(nlohmann::json::object());
}

RunBoots CollectRun(Worker& worker) {
  nlohmann::json boot = nlohmann::json::object();
  RunBoots boots;
  bool traced = false;
  // Taken in as they arrive, while the worker goes on.
  const WorkerReply reply = worker.Collect([&](const nlohmann::json& record) {
    if (auto changed = record.find("boot"); changed != record.end()) {
      boot.update(*changed);
    }
    if (record.contains("deciders")) {
      boots.deciders = EntryReadTraceFrom(record["deciders"]);
      boots.silicon = SiliconFactsFrom(record["silicon"]);
      traced = true;
    }
    if (record.contains("attributesRead")) {
      boots.attributesRead = record["attributesRead"].get<std::vector<std::string>>();
    }
    if (auto reference = record.find("reference"); reference != record.end()) {
      boots.reference = PassTraceFrom(*reference);
    }
  });
  worker.Dismiss();
  RethrowWorkerError(reply);
  boots.record = BootRecordFrom(boot);
  if (boots.record.com1.empty() && boots.record.com2.empty()) {
    boots.record.com1 = reply.com1;
    boots.record.com2 = reply.com2;
  }
  if (reply.crash) {
    if (!boots.record.halt) {
      boots.record.halt =
          sim::BootRecord::Halt{sim::HaltKind::Crash, *reply.crash,
                                reply.phase.empty() ? "the start of the worker" : reply.phase};
    }
    if (!traced) {
      boots.deciders.gap = TraceGap::WorkerEnded;
      SiliconFacts facts;
      facts.unavailable = "ended with the worker process";
      boots.silicon = facts;
    }
  }
  return boots;
}

} // namespace dmarsim
