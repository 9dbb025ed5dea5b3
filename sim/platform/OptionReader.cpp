#include "sim/platform/OptionReader.h"

#include "sim/profile/SetupNames.h"

namespace sim {

namespace {
typedef EFI_STATUS(EFIAPI* GET_OPTION_DATA)(const EFI_GUID* Guid, UINTN Offset, VOID* Buffer,
                                            UINTN Size);
} // namespace

std::vector<OptionReadResult> ReadSetupOptions(const Image& image, Processor& cpu,
                                               const std::vector<std::string>& names) {
  std::vector<OptionReadResult> results;
  auto record = [&](const OptionReadResult& result) {
    if (!results.empty() && results.back().structure == result.structure &&
        results.back().status == result.status) {
      results.back().count++;
    } else {
      results.push_back(result);
    }
  };
  auto getOption = image.Symbol<GET_OPTION_DATA>("GetOptionData");
  std::vector<std::uint8_t> bytes;
  for (const std::string& name : names) {
    const SetupStructureInfo* info = FindSetupStructureInfo(name);
    OptionReadResult result{name, EFI_NOT_STARTED};
    if (info == nullptr || getOption == nullptr) {
      record(result);
      continue;
    }
    bytes.assign(info->size, 0);
    const bool ran =
        cpu.Run([&] { result.status = getOption(info->guid, 0, bytes.data(), info->size); });
    record(result);
    if (!ran) {
      break;
    }
  }
  return results;
}

} // namespace sim
