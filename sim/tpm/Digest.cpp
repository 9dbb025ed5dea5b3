/*
 * Computes SHA-1 and SHA-256 digests through one helper, which feeds one or two byte spans to
 * OpenSSL and throws std::runtime_error when a step fails. Plain digests pass one span; PCR
 * extends pass the old value, then the new digest, hashed as one run of bytes.
 */
#include "sim/tpm/Digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace sim {
namespace {

// N must be the digest size of md, because EVP_DigestFinal_ex writes that many bytes into out.
template <size_t N>
std::array<uint8_t, N> Hash(const EVP_MD* md, std::span<const uint8_t> first,
                            std::span<const uint8_t> second = {}) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<uint8_t, N> out{};
  unsigned length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != N) {
    throw std::runtime_error("OpenSSL digest failed");
  }
  return out;
}

} // namespace

Sha1Value Sha1Digest(std::span<const uint8_t> data) {
  return Hash<20>(EVP_sha1(), data);
}

Sha256Value Sha256Digest(std::span<const uint8_t> data) {
  return Hash<32>(EVP_sha256(), data);
}

Sha1Value ExtendSha1(const Sha1Value& pcr, const Sha1Value& digest) {
  return Hash<20>(EVP_sha1(), pcr, digest);
}

Sha256Value ExtendSha256(const Sha256Value& pcr, const Sha256Value& digest) {
  return Hash<32>(EVP_sha256(), pcr, digest);
}

} // namespace sim
