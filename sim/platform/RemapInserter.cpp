/*
 * Plays the caller of InsertDmaRemap for each remapping structure in the profile. Each one is
 * turned into plain fields, laid out as separate objects in caller memory, passed to the driver on
 * the simulated processor and then released. A deliberately malformed profile entry is built as
 * written, with a note on the object concerned, so that a resulting fault can be traced to the
 * profile. A halted machine ends the sequence.
 */
#include "sim/platform/RemapInserter.h"

#include "Platform/RemapInputRecord.h"
#include "dmar/DmarTable.h"
#include "sim/CallerMemory.h"
#include "sim/Text.h"

namespace sim {

namespace {

std::string TypeName(std::uint32_t type) {
  const char* name = DmarStructureTypeName(type);
  return name != nullptr ? name : Sprintf("type %u", type);
}

// True when the list ends with a 0xFF device byte, as the driver walks it: pair by pair.
bool PathEnds(const std::vector<std::uint8_t>& path) {
  // Only even positions hold device bytes. The path 1F 00 FF ends at index 2, but 1F FF does not
  // end, because its 0xFF is a function byte.
  for (std::size_t at = 0; at < path.size(); at += 2) {
    if (path[at] == PCI_PATH_END) {
      return true;
    }
  }
  return false;
}

// The caller-owned memory of one insertion, each object against a guard page: the paths,
// the descriptor array, and the record. Returns the record's address.
const void* Build(const RemapProfile& remap, const std::string& name, CallerMemory& memory) {
  std::vector<DEVICE_SCOPE> scopes;
  for (std::size_t i = 0; i < remap.scopes.size(); i++) {
    const ScopeProfile& scope = remap.scopes[i];
    DEVICE_SCOPE descriptor{};
    descriptor.DeviceType = scope.type;
    descriptor.EnumerationId = scope.enumerationId;
    descriptor.StartBusNumber = scope.startBus;
    // With nullPath set, PciPath keeps the null it got from the zeroed descriptor.
    if (!scope.nullPath) {
      std::string note = PathEnds(scope.path)
                             ? ""
                             : "its raw_path has no 0xFF device byte, the only end the driver "
                               "can know, so reading past it is the profile's caller error";
      descriptor.PciPath =
          static_cast<UINT8*>(memory.Place(scope.path.data(), scope.path.size(), 1,
                                           Sprintf("the PCI path of scope %zu of %s (%zu bytes)",
                                                   i + 1, name.c_str(), scope.path.size()),
                                           note));
    }
    scopes.push_back(descriptor);
  }
  const PLATFORM_REMAP fields = RemapFields(remap);
  // The count the driver is told may differ from the array placed below. With a scope_count of 3
  // and two scopes, the record claims 3 while only two descriptors exist, and the note explains
  // the overrun.
  const UINT64 count = fields.DeviceScopeNumber;
  const DEVICE_SCOPE* array = nullptr;
  if (!remap.nullScopes && !scopes.empty()) {
    std::string note =
        count <= scopes.size()
            ? ""
            : Sprintf("its scope_count %llu is larger than its %zu scope(s): the driver cannot "
                      "know an array's length, so reading past it is the profile's caller error",
                      static_cast<unsigned long long>(count), scopes.size());
    // The array is placed after the paths, since its descriptors carry the addresses the paths
    // were given.
    array = static_cast<const DEVICE_SCOPE*>(memory.Place(
        scopes.data(), scopes.size() * sizeof(DEVICE_SCOPE), alignof(DEVICE_SCOPE),
        Sprintf("the scope array of %s (%zu descriptor(s))", name.c_str(), scopes.size()), note));
  }
  DMA_REMAP_INPUT_RECORD record{};
  // Only the size returned here is placed, not the whole of the local record, so the guard page
  // follows the bytes that were actually built.
  const std::size_t size = BuildRemapInputRecord(&fields, array, &record);
  return memory.Place(&record, size, alignof(DMA_REMAP_INPUT_RECORD),
                      Sprintf("the %s record of %s", TypeName(remap.type).c_str(), name.c_str()));
}

} // namespace

std::vector<InsertResult> InsertRemapStructures(DMA_REMAP_PROTOCOL* protocol,
                                                const std::vector<RemapProfile>& remaps,
                                                Processor& cpu, DriverMemory& driver,
                                                CallerMemory& memory) {
  std::vector<InsertResult> results;
  Machine& machine = cpu.machine();
  for (std::size_t index = 0; index < remaps.size(); index++) {
    const RemapProfile& remap = remaps[index];
    // EFI_NOT_FOUND is what remains for each structure when there is no protocol to call.
    InsertResult result{remap.label, remap.type, EFI_NOT_FOUND};
    if (protocol != nullptr) {
      std::string name = remap.label.empty()
                             ? Sprintf("remap %zu", index + 1)
                             : Sprintf("remap %zu ('%s')", index + 1, remap.label.c_str());
      const void* record = Build(remap, name, memory);
      // The record is built even when a null one is asked for; only the address passed to the
      // driver changes.
      const void* address = remap.nullRecord ? nullptr : record;
      DMA_REMAP_PROTOCOL instance;
      // The protocol record is read afresh for each structure, and its function pointer is checked
      // before the call. A failure in the read, the check or the run itself gives EFI_ABORTED.
      if (!driver.Read(protocol, &instance, "the DMA_REMAP_PROTOCOL record for InsertDmaRemap") ||
          !driver.Code(reinterpret_cast<const void*>(instance.InsertDmaRemap),
                       "the DMA_REMAP_PROTOCOL record's InsertDmaRemap") ||
          !cpu.Run(
              [&] { result.status = instance.InsertDmaRemap(protocol, remap.type, address); })) {
        result.status = EFI_ABORTED;
      }
      if (!machine.Halted()) {
        memory.ReleaseAll(); // kept after a fault: the report names the object
      }
    }
    // The result is stored before the halt is tested, so the structure that stopped the machine is
    // the last one reported.
    results.push_back(result);
    if (machine.Halted()) {
      break;
    }
  }
  return results;
}

PLATFORM_REMAP RemapFields(const RemapProfile& remap) {
  PLATFORM_REMAP fields{};
  fields.Type = remap.type;
  fields.Signature = remap.signature.value_or(DefaultRemapSignature(remap.type));
  fields.Flags = remap.flags;
  fields.Size = remap.size;
  fields.SegmentNumber = remap.segment;
  fields.ProximityDomain = remap.proximityDomain;
  fields.RegisterBaseAddress = remap.registerBase;
  fields.BaseAddress = remap.baseAddress;
  fields.LimitAddress = remap.limitAddress;
  // DeviceScopeNumber is what the record claims and can be overridden by the profile, while
  // ScopeEntries is the number of scopes really listed. An override of 5 with two scopes gives 5
  // and 2.
  fields.DeviceScopeNumber = remap.scopeCount.value_or(remap.scopes.size());
  fields.ScopeEntries = static_cast<UINT32>(remap.scopes.size());
  fields.RemapFlags = (remap.nullRecord ? PLATFORM_REMAP_NULL_RECORD : 0) |
                      (remap.nullScopes ? PLATFORM_REMAP_NULL_SCOPES : 0);
  return fields;
}

std::uint32_t DefaultRemapSignature(std::uint32_t type) {
  switch (type) {
  case DMA_REMAP_TYPE_DRHD:
    return DRHD_SIGNATURE;
  case DMA_REMAP_TYPE_RMRR:
    return RMRR_SIGNATURE;
  case DMA_REMAP_TYPE_ATSR:
    return ATSR_SIGNATURE;
  case DMA_REMAP_TYPE_RHSA:
    return RHSA_SIGNATURE;
  case DMA_REMAP_TYPE_SATC:
    return SATC_SIGNATURE;
  default:
    return 0;
  }
}

} // namespace sim
