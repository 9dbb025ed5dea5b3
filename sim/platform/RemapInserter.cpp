#include "sim/platform/RemapInserter.h"

namespace sim {

namespace {

std::uint32_t DefaultSignature(std::uint32_t type) {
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

// The caller-owned memory of one insertion: the record, its descriptors and paths.
struct InsertionRecord {
  union {
    DMAR_DRHD drhd;
    DMAR_RMRR rmrr;
    DMAR_ATSR atsr;
    DMAR_RHSA rhsa;
  } record{};
  std::vector<DEVICE_SCOPE> scopes;
  std::vector<std::vector<std::uint8_t>> paths;
};

void Build(const RemapProfile& remap, InsertionRecord& out) {
  for (const ScopeProfile& scope : remap.scopes) {
    out.paths.push_back(scope.path);
  }
  for (std::size_t i = 0; i < remap.scopes.size(); i++) {
    const ScopeProfile& scope = remap.scopes[i];
    DEVICE_SCOPE descriptor{};
    descriptor.DeviceType = scope.type;
    descriptor.EnumerationId = scope.enumerationId;
    descriptor.StartBusNumber = scope.startBus;
    descriptor.PciPath = scope.nullPath ? nullptr : out.paths[i].data();
    out.scopes.push_back(descriptor);
  }
  const DEVICE_SCOPE* scopes = remap.nullScopes || out.scopes.empty() ? nullptr : out.scopes.data();
  UINT64 count = remap.scopeCount.value_or(out.scopes.size());
  UINT32 signature = remap.signature.value_or(DefaultSignature(remap.type));
  switch (remap.type) {
  case DMA_REMAP_TYPE_DRHD:
    out.record.drhd = {signature,          remap.flags, remap.size, remap.segment,
                       remap.registerBase, count,       scopes};
    break;
  case DMA_REMAP_TYPE_RMRR:
    out.record.rmrr = {signature,          remap.segment, remap.baseAddress,
                       remap.limitAddress, count,         scopes};
    break;
  case DMA_REMAP_TYPE_RHSA:
    out.record.rhsa = {signature, remap.registerBase, remap.proximityDomain};
    break;
  default: // ATSR, SATC and unknown types share the ATSR layout
    out.record.atsr = {signature, remap.flags, remap.segment, count, scopes};
    break;
  }
}

} // namespace

std::vector<InsertResult> InsertRemapStructures(Boot& boot,
                                                const std::vector<RemapProfile>& remaps) {
  std::vector<InsertResult> results;
  DMA_REMAP_PROTOCOL* protocol = boot.protocol();
  for (const RemapProfile& remap : remaps) {
    InsertResult result{remap.label, remap.type, EFI_NOT_FOUND};
    if (protocol != nullptr) {
      InsertionRecord record;
      Build(remap, record);
      const void* address = remap.nullRecord ? nullptr : &record.record;
      if (!boot.OnProcessor(
              [&] { result.status = protocol->InsertDmaRemap(protocol, remap.type, address); })) {
        result.status = EFI_ABORTED;
      }
    }
    results.push_back(result);
    if (boot.halted()) {
      break;
    }
  }
  return results;
}

} // namespace sim
