// The input record of one InsertDmaRemap call, built from the fields of a PLATFORM_REMAP:
// the one builder that the simulator and the platform application share, so both hand
// the driver the same record for the same profile entry.
#pragma once

#include "Platform/PlatformDescription.h"
#include "Protocol/DmaRemap.h"

// Room for whichever record a type selects.
union DMA_REMAP_INPUT_RECORD {
  DMAR_DRHD Drhd;
  DMAR_RMRR Rmrr;
  DMAR_ATSR Atsr;
  DMAR_RHSA Rhsa;
};

// Fills Record with the record Remap's type selects, its DeviceScope set to ScopeList,
// and returns that record's size.
inline UINTN BuildRemapInputRecord(const PLATFORM_REMAP* Remap, const DEVICE_SCOPE* ScopeList,
                                   DMA_REMAP_INPUT_RECORD* Record) {
  switch (Remap->Type) {
  case DMA_REMAP_TYPE_DRHD:
    Record->Drhd = {Remap->Signature,
                    Remap->Flags,
                    Remap->Size,
                    Remap->SegmentNumber,
                    Remap->RegisterBaseAddress,
                    Remap->DeviceScopeNumber,
                    ScopeList};
    return sizeof(DMAR_DRHD);
  case DMA_REMAP_TYPE_RMRR:
    Record->Rmrr = {Remap->Signature,    Remap->SegmentNumber,     Remap->BaseAddress,
                    Remap->LimitAddress, Remap->DeviceScopeNumber, ScopeList};
    return sizeof(DMAR_RMRR);
  case DMA_REMAP_TYPE_RHSA:
    Record->Rhsa = {Remap->Signature, Remap->RegisterBaseAddress, Remap->ProximityDomain};
    return sizeof(DMAR_RHSA);
  default: // ATSR, SATC and unknown types share the ATSR layout
    Record->Atsr = {Remap->Signature, Remap->Flags, Remap->SegmentNumber, Remap->DeviceScopeNumber,
                    ScopeList};
    return sizeof(DMAR_ATSR);
  }
}
