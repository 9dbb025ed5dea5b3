// `dmarsim lint` and `dmarsim diff`: what an operating system will make of a table, and how
// two tables differ as structures.
#pragma once

#include <ostream>
#include <string>

namespace dmarsim {

// A table from a file ("-": standard input), or the one a profile's boot publishes.
struct TableSource {
  std::string file;
  std::string profile; // used when file is empty
};

struct LintRequest {
  TableSource table;
  std::string memoryMap; // a file; default: the profile's [[memory]], else none
  bool json = false;
  bool inProcess = false; // a profile boots in this process, not a worker
};

struct DiffRequest {
  TableSource a, b;
  std::string memoryMap; // for both sides, as in LintRequest
  bool json = false;
  bool inProcess = false;
};

// 0 when nothing of error severity is found, 1 otherwise. Throws InputError, ProfileError.
int LintCommand(const LintRequest& request, std::ostream& out);
// 0 when the tables are equal as structures, 5 when they differ.
int DiffCommand(const DiffRequest& request, std::ostream& out);

} // namespace dmarsim
