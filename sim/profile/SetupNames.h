// The platform's setup structures as the earlier boot phase publishes them: name, GUID
// and size, in the order the driver caches them. A narrow-named view of the driver's own
// structure table (mSetupStructureTable), so profile keys and reports spell its names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "Library/SetupLib/SetupStructures.h"

namespace sim {

struct SetupStructureInfo {
  char name[32]; // NUL-terminated
  const EFI_GUID* guid;
  std::uint64_t size;
};

namespace detail {

constexpr SetupStructureInfo SetupStructureRow(std::size_t row) {
  const SETUP_STRUCTURE& structure = mSetupStructureTable[row];
  SetupStructureInfo info{{}, structure.Guid, structure.Size};
  std::size_t at = 0;
  for (; structure.Name[at] != 0; at++) {
    if (at + 1 >= sizeof(info.name) || structure.Name[at] > 0x7F) {
      throw "a setup structure name is not short ASCII"; // fails the constant evaluation
    }
    info.name[at] = static_cast<char>(structure.Name[at]);
  }
  return info;
}

template <typename Rows>
struct SetupStructureRows;
template <std::size_t... Row>
struct SetupStructureRows<std::index_sequence<Row...>> {
  static constexpr SetupStructureInfo kRows[] = {SetupStructureRow(Row)...};
};

} // namespace detail

inline constexpr const auto& kSetupStructures =
    detail::SetupStructureRows<std::make_index_sequence<SETUP_STRUCTURE_COUNT>>::kRows;

inline const SetupStructureInfo* FindSetupStructureInfo(const std::string& name) {
  for (const auto& info : kSetupStructures) {
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

} // namespace sim
