// Logs that a long boot would grow without end keep their most recent entries: past twice
// the limit, the oldest are dropped down to the limit (amortised one move per entry).
#pragma once

#include <cstddef>
#include <vector>

namespace sim {

// Entries a bounded log keeps at least; a boot of ordinary length never reaches it.
inline constexpr std::size_t kLogLimit = 1 << 16;

template <typename T>
void KeepRecent(std::vector<T>& log, std::size_t limit = kLogLimit) {
  if (log.size() > 2 * limit) {
    log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(limit));
  }
}

} // namespace sim
