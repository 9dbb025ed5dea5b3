// `dmarsim decode` on any file: the command reads the file and decodes it, however damaged,
// without reading outside the bytes; it answers 0 exactly when no problem is reported, and
// every problem line names the table offset it concerns.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "FuzzSupport.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/DmarDecoder.h"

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
  FUZZ_CHECK(out.str() == result.text, "the command printed another decode");
  FUZZ_CHECK(code == (result.ok() ? 0 : 1), "exit code " + std::to_string(code));
  for (const std::string& problem : result.problems) {
    FUZZ_CHECK(problem.size() >= 6 && problem[0] == '[' && problem.find("h]") != std::string::npos,
               "problem line without its offset: " + problem);
    FUZZ_CHECK(result.text.find(problem) != std::string::npos,
               "problem not in the text: " + problem);
  }
  return 0;
}
