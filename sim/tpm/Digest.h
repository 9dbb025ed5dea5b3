// SHA-1 and SHA-256 over OpenSSL, and the PCR extend operation built on them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sim {

using Sha1Value = std::array<uint8_t, 20>;
using Sha256Value = std::array<uint8_t, 32>;

Sha1Value Sha1Digest(std::span<const uint8_t> data);
Sha256Value Sha256Digest(std::span<const uint8_t> data);

// A PCR extend: new = H(old || digest).
Sha1Value ExtendSha1(const Sha1Value& pcr, const Sha1Value& digest);
Sha256Value ExtendSha256(const Sha256Value& pcr, const Sha256Value& digest);

} // namespace sim
