// Host-side reader for DMAR table images: prints every field of the header, the remapping
// structures and their device-scope entries, and reports each place where the bytes do not
// add up. Used by `dmarsim decode FILE` and by `dmarsim run` to show the published table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dmarsim {

struct DmarDecodeResult {
  std::string text;                  // the readable decode
  std::vector<std::string> problems; // one line per inconsistency found (also included in text)
  bool ok() const { return problems.empty(); }
};

// Decodes any byte image, however damaged; reads never leave `table`. Each problem line starts
// with the table offset it concerns, as "[0B0h] ...".
DmarDecodeResult DecodeDmar(std::span<const std::uint8_t> table);

} // namespace dmarsim
