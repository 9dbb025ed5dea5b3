// What every dmarsim subcommand shares: the exit codes, the errors that choose them, and
// strict parsing of number arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace dmarsim {

// One table for every subcommand; README and --help show kExitCodeHelp.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitBadInput = 1,      // a profile or table that cannot be read or is not valid
  kExitDriverFailed = 2,  // run: the entry point failed; options: GetOptionData refused the read
  kExitHalted = 3,        // the simulated machine halted (a dead loop, a memory fault...)
  kExitOutput = 4,        // the output directory, or a file in it, cannot be written
  kExitDifferent = 5,     // diff: the tables differ
  kExitInvariant = 6,     // sweep: a combination broke an invariant
  kExitUsage = 64,        // a bad command line (EX_USAGE)
  kExitNoImage = 66,      // the driver image is missing or refused (EX_NOINPUT)
  kExitInternal = 70,     // the tool itself failed (EX_SOFTWARE)
  kExitInterrupted = 130, // sweep: stopped by Ctrl-C (128 + SIGINT), what was done shown
};

extern const char* const kExitCodeHelp;

// A bad command line: the message names the argument (exit 64).
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An input file (a table, for instance) that cannot be read (exit 1). Profiles throw
// sim::ProfileError, which exits 1 as well.
class InputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A boot a command needed whose machine halted first (exit 3); the message is its
// MACHINE HALTED line.
class HaltError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An output that cannot be written (exit 4).
class OutputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The whole of text as a number, decimal or 0x hex, from 0 to max; anything else (a sign,
// a trailing character, an empty text, a value above max) throws a UsageError that names
// the argument, such as "--cpu-revision REV".
std::uint64_t ParseNumber(const std::string& text, const std::string& argument, std::uint64_t max);

// Runs a subcommand and returns its exit code; an exception it throws is printed to err
// as "dmarsim: message" and becomes the code of its kind (usage 64, input 1, output 4, image 66,
// anything else 70). subcommand names the help to point at after a usage error.
int RunGuarded(const std::function<int()>& command, std::ostream& err,
               const std::string& subcommand = "");

// Prints a usage error the way every subcommand does, with a pointer to the help of
// subcommand (or of dmarsim when empty), and returns 64.
int UsageFailure(const std::string& message, std::ostream& err, const std::string& subcommand = "");

} // namespace dmarsim
