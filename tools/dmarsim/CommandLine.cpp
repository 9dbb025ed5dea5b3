#include "tools/dmarsim/CommandLine.h"

#include <cctype>
#include <limits>

#include "sim/ImageCheck.h"
#include "sim/profile/ProfileTable.h"

namespace dmarsim {

const char* const kExitCodeHelp =
    "Exit codes (every subcommand):\n"
    "  0   success\n"
    "  1   a profile or table that cannot be read or is not valid;\n"
    "      decode: the table has problems; lint: a finding of error severity\n"
    "  2   run: the driver entry point failed;\n"
    "      options: GetOptionData refused the read\n"
    "  3   the simulated machine halted, of any kind: a dead loop, an assertion,\n"
    "      a memory fault, a caller error, a trap, the watchdog, the worker's\n"
    "      crash (the report's MACHINE HALTED line says which)\n"
    "  4   the output directory or a file in it cannot be written\n"
    "  5   diff: the tables differ\n"
    "  6   sweep: a combination broke an invariant (the report lists them)\n"
    "  64  a bad command line (the message names the argument)\n"
    "  66  the driver image is missing or refused (the message says why)\n"
    "  70  the tool itself failed\n"
    "  130 sweep: stopped by Ctrl-C (what was done is shown)\n";

std::uint64_t ParseNumber(const std::string& text, const std::string& argument, std::uint64_t max) {
  // A bare "0x" is too short to count as hex, so it is read as decimal and rejected at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  const std::size_t first = hex ? 2 : 0;
  bool valid = text.size() > first;
  bool inRange = true;
  std::uint64_t value = 0;
  for (std::size_t i = first; valid && i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned digit = 0;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (hex && std::isxdigit(c)) {
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    } else {
      valid = false;
      break;
    }
    // Tests before multiplying that value * base + digit fits in 64 bits: in decimal,
    // 1844674407370955161 can take a final 5 but not a 6.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
      inRange = false; // keep scanning: a bad character is the clearer message
      continue;
    }
    value = value * base + digit;
  }
  if (!valid) {
    throw UsageError(argument + ": '" + text + "' is not a number (decimal, or hex with 0x)");
  }
  if (!inRange || value > max) {
    throw UsageError(argument + ": " + text + " is out of range (0 to " + std::to_string(max) +
                     ")");
  }
  return value;
}

int UsageFailure(const std::string& message, std::ostream& err, const std::string& subcommand) {
  err << "dmarsim: " << message << "\n"
      << "Run 'dmarsim " << (subcommand.empty() ? "" : subcommand + " ")
      << "--help' for the usage.\n";
  return kExitUsage;
}

int RunGuarded(const std::function<int()>& command, std::ostream& err,
               const std::string& subcommand) {
  try {
    return command();
  } catch (const UsageError& error) {
    return UsageFailure(error.what(), err, subcommand);
  } catch (const sim::ProfileError& error) {
    err << "dmarsim: " << error.what() << "\n";
    return kExitBadInput;
  } catch (const InputError& error) {
    err << "dmarsim: " << error.what() << "\n";
    return kExitBadInput;
  } catch (const OutputError& error) {
    err << "dmarsim: " << error.what() << "\n";
    return kExitOutput;
  } catch (const HaltError& error) {
    err << "dmarsim: " << error.what() << "\n";
    return kExitHalted;
  } catch (const sim::ImageError& error) {
    err << "dmarsim: " << error.what() << "\n";
    return kExitNoImage;
  } catch (const std::exception& error) {
    err << "dmarsim: internal error: " << error.what() << "\n";
    return kExitInternal;
  }
}

} // namespace dmarsim
