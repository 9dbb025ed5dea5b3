// Where each structure of the working table goes in the published table. The published
// table lists its structures in seven passes (DRHDs without and then with
// INCLUDE_PCI_ALL, RMRRs, ATSRs without and then with ALL_PORTS, RHSAs, SATCs), each
// keeping the arrival order. Every insertion files its structure under its pass, so a
// fetch copies the runs pass by pass and never walks the table's lengths.
#pragma once

#include "dmar/DmarDriver.h"

constexpr UINT8 DMAR_PUBLICATION_PASS_COUNT = 7;
constexpr UINT8 DMAR_NO_PUBLICATION_PASS = DMAR_PUBLICATION_PASS_COUNT;

// The pass of each structure type (up to SATC) and bit 0 of its Flags; a type whose flag
// does not choose a pass has the same pass in both columns.
constexpr UINT16 DMAR_PASS_TYPES = EFI_ACPI_DMAR_TYPE_SATC + 1;
constexpr UINT8 mDmarPublicationPass[DMAR_PASS_TYPES][2] = {
    {0, 1}, // DRHD
    {2, 2}, // RMRR
    {3, 4}, // ATSR
    {5, 5}, // RHSA
    {DMAR_NO_PUBLICATION_PASS, DMAR_NO_PUBLICATION_PASS},
    {6, 6}, // SATC
};

inline UINT8 DmarPublicationPassOf(UINT16 Type, UINT8 Flags) {
  return Type < DMAR_PASS_TYPES ? mDmarPublicationPass[Type][Flags & 1] : DMAR_NO_PUBLICATION_PASS;
}

// A run of consecutive structures of one pass in the working table.
struct DMAR_PUBLICATION_RUN {
  UINT16 Start;
  UINT16 Length;
};

// A pass holds at most as many runs as structures of its shortest kind fit in the table
// below 4096 bytes; the passes' lists lie one after the other.
constexpr UINT16 mDmarPassShortestStructure[DMAR_PUBLICATION_PASS_COUNT] = {
    DMAR_DRHD_FIXED_LENGTH, DMAR_DRHD_FIXED_LENGTH, DMAR_RMRR_FIXED_LENGTH, DMAR_ATSR_FIXED_LENGTH,
    DMAR_ATSR_FIXED_LENGTH, DMAR_RHSA_LENGTH,       DMAR_SATC_FIXED_LENGTH,
};
constexpr UINT16 DmarPassCapacity(UINTN Pass) {
  return (DMAR_TABLE_BUFFER_SIZE - 1 - sizeof(EFI_ACPI_DMAR_HEADER)) /
         mDmarPassShortestStructure[Pass];
}
struct DMAR_PASS_LISTS {
  UINT16 First[DMAR_PUBLICATION_PASS_COUNT];
  UINT16 Total;
};
constexpr DMAR_PASS_LISTS BuildPassLists() {
  DMAR_PASS_LISTS Lists{};
  for (UINTN Pass = 0; Pass < DMAR_PUBLICATION_PASS_COUNT; Pass++) {
    Lists.First[Pass] = Lists.Total;
    Lists.Total += DmarPassCapacity(Pass);
  }
  return Lists;
}
constexpr DMAR_PASS_LISTS mDmarPassLists = BuildPassLists();

// An index of zeros is the index of an empty table.
struct DMAR_PUBLICATION_INDEX {
  UINT16 RunCount[DMAR_PUBLICATION_PASS_COUNT];
  DMAR_PUBLICATION_RUN Runs[mDmarPassLists.Total];
};

extern "C" {
extern DMAR_PUBLICATION_INDEX mDmarPublicationIndex;
}
