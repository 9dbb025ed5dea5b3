// A host-side observer of the overlay pass: calls the steps of the image's exported pass
// table one by one on a copy of a cached setup structure and keeps, per step, the bytes it
// wrote (also those it wrote with the value they already had), its status, the
// attribute-service calls it made, the reads that failed and, for the attribute-map step,
// which attribute's rows wrote each byte and where a failed read stopped it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/Boot.h"
#include "sim/profile/SetupNames.h"

namespace dmarsim {

struct StepTrace {
  unsigned number = 0; // from 1, in pass order
  const char* name = "";
  bool ran = false; // false: the machine halted in the step
  EFI_STATUS status = EFI_SUCCESS;
  struct ByteWrite {
    std::uint32_t offset;
    std::uint8_t before, after;
  };
  std::vector<ByteWrite> writes; // the bytes the step wrote, by offset
  bool Wrote(std::size_t offset) const;
  struct AttributeCall {
    std::string service;
    std::u16string name;
    EFI_STATUS status;
  };
  std::vector<AttributeCall> calls;
  // Reads that failed (a size query answered "Buffer Too Small" and then asked again is
  // not one), in call order.
  std::vector<AttributeCall> failedReads;
  // The attribute-map step: whether it is that step, and for each byte its rows wrote the
  // attribute read for the rows and the value it held (the value the rows matched).
  bool attributeMap = false;
  struct RowWrite {
    std::uint32_t offset;
    std::u16string attribute;
    std::u16string value;
  };
  std::vector<RowWrite> rowWrites; // by offset, the last row group that wrote the byte
  const RowWrite* RowWriteAt(std::size_t offset) const;
  // The attributes read after the rows (the follow-up settings), in call order.
  std::vector<std::u16string> afterRows;
  // The attribute-map step returns at a failed read: the attribute and that read's status.
  std::optional<std::u16string> stoppedAt;
  EFI_STATUS stopStatus = EFI_SUCCESS;
};

struct OverlayTrace {
  const sim::SetupStructureInfo* info = nullptr;
  bool cached = false; // the image exports the setup cache
  std::vector<StepTrace> steps;
  unsigned missing = 0; // 1: the image exports no pass table
  bool halted = false;
};

// What last wrote one byte in a traced pass.
struct Decider {
  const StepTrace* step = nullptr; // null: no step wrote it; the setup HOB's value stands
  // An attribute-map row: the attribute read for its group and the value it matched.
  std::u16string attribute;
  std::string value;
  // Otherwise the attributes the step read (for the attribute-map step: after its rows),
  // with their values as the store holds them.
  std::vector<std::pair<std::u16string, std::string>> read;
};

// Runs one traced pass over a copy of the structure's cached bytes (the image's cache is
// left as it is; the attribute store and the PCDs see what the steps do).
OverlayTrace TraceOverlayPass(sim::Boot& boot, const sim::SetupStructureInfo& info);
Decider DecideByte(sim::Boot& boot, const OverlayTrace& trace, std::size_t offset);
std::string DeciderText(const Decider& decider);
// "stopped at "X" (Device Error)" / "stopped at the missing attribute "X"", or empty.
std::string StopText(const StepTrace& step);
// "a read failed: "X" (Device Error)", for a step that went on after its failed reads;
// empty for a step that stopped or had none.
std::string FailedReadText(const StepTrace& step);

// The trace step by step, changed and rewritten bytes in [first, last).
void PrintOverlayTrace(const OverlayTrace& trace, std::size_t first, std::size_t last,
                       std::ostream& out);

} // namespace dmarsim
