// `dmarsim decode` on any file: the command reads the file, decodes and lints it, however
// damaged, without reading outside the bytes; it answers 0 exactly when no problem is
// reported, every problem line names the table offset it concerns, and every finding lies
// inside the file.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "FuzzSupport.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/dmarsim-fuzz-decode-" + std::to_string(getpid()) + ".dat";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::ostringstream out;
  const int code = dmarsim::DecodeCommand(path, out);

  // The same bytes in an allocation of exactly their size, so an over-read shows.
  std::vector<std::uint8_t> bytes(data, data + size);
  bytes.shrink_to_fit();
  const dmarsim::DmarDecodeResult result = dmarsim::DecodeDmar(bytes);
  const dmarsim::LintResult lint = dmarsim::LintDmar(result.decoding, nullptr);
  FUZZ_CHECK(out.str() == result.text + "\n" + dmarsim::LintText(lint),
             "the command printed another decode");
  for (const dmarsim::LintFinding& finding : lint.findings) {
    FUZZ_CHECK(finding.offset < std::max<std::size_t>(size, 1),
               "finding outside the file: " + finding.id);
  }
  FUZZ_CHECK(code == (result.ok() ? 0 : 1), "exit code " + std::to_string(code));
  for (const std::string& problem : result.problems) {
    FUZZ_CHECK(problem.size() >= 6 && problem[0] == '[' && problem.find("h]") != std::string::npos,
               "problem line without its offset: " + problem);
    FUZZ_CHECK(result.text.find(problem) != std::string::npos,
               "problem not in the text: " + problem);
  }
  return 0;
}
