// Whether the simulator runs under AddressSanitizer: loaded images then stay until exit.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SIM_ADDRESS_SANITIZER)
#define SIM_ADDRESS_SANITIZER 1
#endif

namespace sim::sanitizer {

#ifdef SIM_ADDRESS_SANITIZER
inline constexpr bool kAddress = true;
#else
inline constexpr bool kAddress = false;
#endif

} // namespace sim::sanitizer
