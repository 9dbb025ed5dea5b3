/*
 * Finds GetOptionData in the image once, then runs it on the simulated processor for each named
 * structure, collecting one result per name tried.
 */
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
  auto getOption = image.Symbol<GET_OPTION_DATA>("GetOptionData");
  for (const std::string& name : names) {
    const SetupStructureInfo* info = FindSetupStructureInfo(name);
    OptionReadResult result{name, EFI_NOT_STARTED, {}};
    if (info == nullptr || getOption == nullptr) {
      results.push_back(result);
      continue;
    }
    result.bytes.assign(info->size, 0);
    // A failed run still records its result, then ends the loop, so the results may be shorter
    // than names. An unknown name, by contrast, is recorded and passed over.
    if (!cpu.Run(
            [&] { result.status = getOption(info->guid, 0, result.bytes.data(), info->size); })) {
      results.push_back(result);
      break;
    }
    results.push_back(result);
  }
  return results;
}

} // namespace sim
