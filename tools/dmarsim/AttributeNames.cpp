#include "tools/dmarsim/AttributeNames.h"

#include <algorithm>
#include <set>

#include "Library/SetupLib/QuorAttributeTables.h"
#include "sim/ServiceCallObserver.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/SetupNames.h"
#include "tools/dmarsim/QuietDebugOutput.h"

namespace dmarsim {

namespace {

using sim::DriverMemory;
using sim::operator==;

// Longer names and tables than these are none a driver has.
constexpr std::size_t kMaxName = 256;
constexpr UINT64 kMaxRows = 1 << 16;

typedef EFI_STATUS(EFIAPI* GET_OPTION_DATA)(const EFI_GUID* Guid, UINTN Offset, VOID* Buffer,
                                            UINTN Size);

// Calls each(name) for the rows of the tables of the structures keep accepts; what the image
// exports is read through the guarded accessor, so a bad table or row reads as none.
template <typename Keep, typename Each>
void ForEachRowName(sim::Boot& boot, Keep&& keep, Each&& each) {
  auto tables = boot.image().Symbol<const ATTRIBUTE_MAP_TABLE*>("mAttributeMapTables");
  for (std::size_t i = 0; tables != nullptr && i < ATTRIBUTE_MAP_TABLE_COUNT; i++) {
    const auto table = DriverMemory::Peek(tables + i);
    const auto named =
        table && table->Guid != nullptr ? DriverMemory::Peek(table->Guid) : std::nullopt;
    if (!named || !keep(*named)) {
      continue;
    }
    for (UINT64 r = 0; r < std::min(table->RowCount, kMaxRows); r++) {
      const auto row = DriverMemory::Peek(table->Rows + r);
      if (!row) {
        break;
      }
      if (row->AttributeName != nullptr) {
        if (const auto name = DriverMemory::PeekText(row->AttributeName, kMaxName)) {
          each(sim::FromUtf16(name->c_str()));
        }
      }
    }
  }
}

// Keeps the names of the attribute reads the services log while it stands.
class ReadNames final : public sim::ServiceCallObserver {
public:
  ReadNames(sim::Boot& boot, std::set<std::string>& names)
      : boot_(boot), names_(names), previous_(boot.context().serviceCallObserver) {
    boot_.context().serviceCallObserver = this;
  }
  ~ReadNames() { boot_.context().serviceCallObserver = previous_; }
  ReadNames(const ReadNames&) = delete;
  ReadNames& operator=(const ReadNames&) = delete;

  void Called(const sim::AttributeCall& call) override {
    if (sim::ReadsAttribute(call.service) && !call.name.empty()) {
      names_.insert(sim::FromUtf16(call.name.c_str()));
    }
  }
  void Called(const sim::PcdCall&) override {}

private:
  sim::Boot& boot_;
  std::set<std::string>& names_;
  sim::ServiceCallObserver* previous_;
};

} // namespace

std::vector<std::string> AttributeMapRowNames(sim::Boot& boot, const EFI_GUID& structure) {
  std::vector<std::string> names;
  ForEachRowName(
      boot, [&](const EFI_GUID& guid) { return guid == structure; },
      [&](std::string name) { names.push_back(std::move(name)); });
  return names;
}

std::vector<std::string> AttributesTheOverlayReads(sim::Boot& boot) {
  std::set<std::string> names;
  ForEachRowName(
      boot, [](const EFI_GUID&) { return true; },
      [&](std::string name) { names.insert(std::move(name)); });
  auto getOption = boot.image().Symbol<GET_OPTION_DATA>("GetOptionData");
  if (getOption == nullptr) {
    return {names.begin(), names.end()};
  }
  QuietDebugOutput quiet(boot);
  ReadNames reads(boot, names);
  for (const auto& info : sim::kSetupStructures) {
    std::vector<std::uint8_t> bytes(info.size);
    if (!boot.OnProcessor([&] { getOption(info.guid, 0, bytes.data(), bytes.size()); })) {
      break; // the machine halted: the names read so far
    }
  }
  return {names.begin(), names.end()};
}

} // namespace dmarsim
