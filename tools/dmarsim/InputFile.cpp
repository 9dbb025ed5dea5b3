/*
 * Reads a whole input through sim::ReadInput and turns a failure into an InputError that names the
 * path or standard input.
 */
#include "tools/dmarsim/InputFile.h"

#include "sim/ReadFile.h"
#include "tools/dmarsim/CommandLine.h"

namespace dmarsim {

std::string ReadInputFile(const std::string& path, const std::string& what) {
  std::string bytes;
  std::string reason;
  if (!sim::ReadInput(path, bytes, reason)) {
    throw InputError("cannot read " + (path == "-" ? "the " + what + " on standard input" : path) +
                     ": " + reason);
  }
  return bytes;
}

} // namespace dmarsim
