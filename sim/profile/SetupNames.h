// The platform's setup structures as the earlier boot phase publishes them: name, GUID
// and size, in the order the driver caches them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Guid/SetupVariables.h"

namespace sim {

struct SetupStructureInfo {
  const char* name;
  const EFI_GUID* guid;
  std::uint64_t size;
};

inline constexpr SetupStructureInfo kSetupStructures[] = {
    {"SocketIioConfig", &gEfiSocketIioVariableGuid, 22247},
    {"SocketCommonRcConfig", &gEfiSocketCommonRcVariableGuid, 184},
    {"SocketMpLinkConfig", &gEfiSocketMpLinkVariableGuid, 371},
    {"SocketMemoryConfig", &gEfiSocketMemoryVariableGuid, 1408},
    {"SocketPowerManagementConfig", &gEfiSocketPowermanagementVarGuid, 524},
    {"SocketProcessorCoreConfig", &gEfiSocketProcessorCoreVarGuid, 358},
    {"SocketSecurityConfig", &gEfiSocketSecurityVariableGuid, 224},
    {"Setup", &gEfiSetupVariableGuid, 1826},
    {"PchSetup", &gPchSetupVariableGuid, 3082},
    {"MemBootHealthConfig", &gMemBootHealthGuid, 20},
    {"MeRcConfiguration", &gEfiMeRcVariableGuid, 267},
};

inline const SetupStructureInfo* FindSetupStructureInfo(const std::string& name) {
  for (const auto& info : kSetupStructures) {
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

} // namespace sim
