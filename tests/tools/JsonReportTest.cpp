// `dmarsim run --json` read back against the text report of the same profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "sim/Text.h"
#include "tools/dmarsim/Commands.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs a profile once as text and once as JSON, then rebuilds the text report's lines from the
// JSON fields, so a value that differs between the two renderers fails. The first test does this
// for the .toml files in the profiles directory. The later ones write small profiles of their own
// for failed reads, escaped characters, raw bytes and nulls, and compare a boot in a worker with
// one in this process. Each test keeps its files under a temporary directory named by process id
// and removes it last, since the checks read output files back from it.
struct RunOutput {
  std::string output;
  int code;
};

// Both renderings get the same I/O filter, so the trace exists in text and JSON alike and the
// checks on it can expect superio as the device. The report is caught in memory, while the files
// of the run go to dir.
RunOutput RunIn(const fs::path& profile, const fs::path& dir, bool asJson) {
  dmarsim::RunRequest request;
  request.json = asJson;
  request.traceIo = dmarsim::ParseIoFilter("superio");
  std::ostringstream out;
  int code = dmarsim::RunCommand(profile.string(), dir.string(), out, request);
  return {out.str(), code};
}

// Binary mode keeps the bytes as written, for comparison byte by byte. A file that cannot be
// opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(JsonReport, ReadsBackAsTheTextReport) {
  const fs::path base = fs::temp_directory_path() / ("json-report-" + std::to_string(getpid()));
  // Walking the directory means that a profile added there is tested without a change here.
  for (const auto& entry : fs::directory_iterator(fs::path(DMAR_SOURCE_DIR) / "profiles")) {
    const fs::path profile = entry.path();
    if (profile.extension() != ".toml") {
      continue; // sweeps/
    }
    SCOPED_TRACE(profile.filename().string());
    const fs::path dir = base / profile.stem();
    // The two runs write files of the same names, so each gets a directory of its own.
    const RunOutput text = RunIn(profile, dir / "text", false);
    const RunOutput data = RunIn(profile, dir / "json", true);
    // The codes must agree but need not be 0, so a profile whose run returns another code is
    // compared as well.
    ASSERT_EQ(text.code, data.code);
    // The parser throws on text after the document, so a stray message on the stream fails the
    // test here.
    const json report = json::parse(data.output); // one document, nothing else on the stream
    const std::string& t = text.output;

    EXPECT_EQ(report["schemaVersion"], 3);
    EXPECT_EQ(report["exitCode"], text.code);
    // The headline and the warnings open the text, as the summary says them.
    const json& summary = report["summary"];
    // Rebuilt as one string, because order and completeness matter here as much as the single
    // lines.
    std::string headline;
    for (const auto& [label, setting] : {std::pair{"DMA remapping:", summary["dmaRemapping"]},
                                         std::pair{"DMA protection:", summary["dmaProtection"]}}) {
      // The space after "on" makes it as wide as "off", which keeps the option names in one
      // column.
      const std::string state = setting["on"].get<bool>() ? "on " : "off";
      // The label and the state stand on the first option's row; further rows have blanks of the
      // same width. "DMA remapping:" has 14 characters and is padded to 16, the column that the
      // two fixed labels below reach with their own spaces.
      bool first = true;
      for (const json& option : setting["options"]) {
        headline +=
            sim::Sprintf("%-16s%s  %s %u: %s\n", first ? label : "", first ? state.c_str() : "   ",
                         option["name"].get<std::string>().c_str(), option["value"].get<unsigned>(),
                         option["decidedBy"].get<std::string>().c_str());
        first = false;
      }
    }
    headline += "Measurement:    " + summary["measurement"]["text"].get<std::string>() + "\n";
    headline += "End of DXE:     " + summary["endOfDxe"]["text"].get<std::string>() + "\n";
    for (const json& warning : report["warnings"]) {
      headline += "warning: " + warning["message"].get<std::string>() + "\n";
    }
    // Compares the start of the text rather than searching it, so nothing may come before the
    // headline or between its lines.
    EXPECT_EQ(t.substr(0, headline.size()), headline);
    EXPECT_TRUE(Has(t, "Profile: " + report["profile"]["name"].get<std::string>() + "\n"));
    EXPECT_TRUE(Has(t, "Entry point: " + report["entry"]["name"].get<std::string>() + "\n"));
    for (const auto& [field, value] : report["protocol"].items()) {
      std::string name = field; // camelCase in JSON, the record's own name in the text
      // For example dmaRemapEnabled becomes DmaRemapEnabled. The cast to unsigned char is needed
      // because toupper is undefined for negative values.
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      EXPECT_TRUE(Has(t, sim::Sprintf("  %-21s %u\n", name.c_str(), value.get<unsigned>())))
          << field;
    }
    // Here decidedBy is an object whose text field is printed; in the summary it is a plain
    // string.
    for (const json& option : report["dmaOptions"]["options"]) {
      EXPECT_TRUE(
          Has(t, sim::Sprintf("  %-21s %u   %s\n", option["name"].get<std::string>().c_str(),
                              option["value"].get<unsigned>(),
                              option["decidedBy"]["text"].get<std::string>().c_str())))
          << option.dump();
    }

    // The two rule sets share one row layout: name, offset, value and what decided it.
    for (const char* rule : {"remap", "power"}) {
      for (const json& option : report["processorRules"][rule]["options"]) {
        EXPECT_TRUE(Has(t, sim::Sprintf("  %-18s %5zu  %-5llu %s\n",
                                        option["name"].get<std::string>().c_str(),
                                        option["offset"].get<std::size_t>(),
                                        option["value"].get<unsigned long long>(),
                                        option["decidedBy"]["text"].get<std::string>().c_str())))
            << option.dump();
      }
    }

    // Collected into one block and matched together with its heading and the blank line after it,
    // so a missing, extra or reordered insertion fails.
    std::string insertions;
    for (const json& insert : report["insertions"]) {
      // A null label becomes an empty string, which drops the parentheses: "  DRHD: Success"
      // instead of "  DRHD (label): Success".
      const std::string label = insert["label"].is_null() ? "" : insert["label"];
      insertions += "  " + insert["name"].get<std::string>() +
                    (label.empty() ? "" : " (" + label + ")") + ": " +
                    insert["status"]["name"].get<std::string>() + "\n";
    }
    EXPECT_TRUE(Has(t, "Insertions through InsertDmaRemap\n" + insertions + "\n"));

    const json& table = report["table"];
    EXPECT_TRUE(Has(t, "(GetDmarTable: " + table["status"]["name"].get<std::string>() + ")"));
    // Looking up a type that was not counted yields 0, so the totals line below also holds for a
    // table without, say, an ATSR.
    std::map<std::string, unsigned> counts;
    for (const json& structure : table["structures"]) {
      counts[structure["name"]]++;
      // A regular expression is used because the number of spaces between name and length varies.
      // Offsets print as at least three hex digits: 48 becomes 030h.
      const std::regex line(sim::Sprintf(
          "\\[%03zXh\\] %s +length %zu ", structure["offset"].get<std::size_t>(),
          structure["name"].get<std::string>().c_str(), structure["length"].get<std::size_t>()));
      EXPECT_TRUE(std::regex_search(t, line)) << structure.dump();
      // A structure without a scopes field falls back to an empty array, so the loop is skipped
      // instead of failing on a missing key.
      for (const json& scope : structure.value("scopes", json::array())) {
        EXPECT_TRUE(Has(t, sim::Sprintf("[%03zXh] type %u ", scope["offset"].get<std::size_t>(),
                                        scope["type"].get<unsigned>())))
            << scope.dump();
      }
    }
    EXPECT_TRUE(
        Has(t, sim::Sprintf("Structures: %u DRHD, %u RMRR, %u ATSR, %u RHSA, ", counts["DRHD"],
                            counts["RMRR"], counts["ATSR"], counts["RHSA"])));
    EXPECT_TRUE(Has(t, "OEM ID              \"" + table["header"]["oemId"].get<std::string>()));
    std::string bytes;
    // The cast keeps bytes from 0x80 up at two digits; a negative char would be widened and print
    // as ffffff80. The result ties the JSON to the table file of the same run.
    for (char c : ReadAll(dir / "json" / "DMAR.dat")) {
      bytes += sim::Sprintf("%02x", static_cast<unsigned char>(c));
    }
    EXPECT_EQ(table["bytes"], bytes);
    for (const json& finding : table["lint"]["findings"]) {
      EXPECT_TRUE(Has(t, sim::Sprintf("  %-7s [%03zXh] %s: %s\n",
                                      finding["severity"].get<std::string>().c_str(),
                                      finding["offset"].get<std::size_t>(),
                                      finding["id"].get<std::string>().c_str(),
                                      finding["message"].get<std::string>().c_str())))
          << finding.dump();
    }

    const json& tpm2 = report["measurement"]["tpm2"];
    // The other fields are read inside this branch because an absent TPM need not have them, and
    // reading a missing key of a const json object is undefined.
    if (tpm2["present"].get<bool>()) {
      EXPECT_TRUE(Has(t, "PCR[7] sha256 " + tpm2["pcr7"].get<std::string>() + "\n"));
      EXPECT_TRUE(Has(t, sim::Sprintf("TPM 2.0: %u call(s)\n", tpm2["calls"].get<unsigned>())));
      for (const json& event : tpm2["events"]) {
        EXPECT_TRUE(Has(t, "\"" + event["text"].get<std::string>() + "\"\n"));
        // The raw data has one array element for each character of the text.
        EXPECT_EQ(event["data"].size(), event["text"].get<std::string>().size());
      }
    }
    const json& memory = report["memory"];
    // The held allocations must follow the memory line directly and in the same order. With
    // nothing held this stays empty and the line with its count of 0 is matched alone.
    std::string held;
    for (const json& allocation : memory["held"]) {
      held += sim::Sprintf(
          "  #%llu %s %zu bytes, %s\n", allocation["serial"].get<unsigned long long>(),
          allocation["kind"] == "pages" ? "pages" : "pool ", allocation["size"].get<std::size_t>(),
          allocation["type"].get<std::string>().c_str());
    }
    EXPECT_TRUE(Has(t, sim::Sprintf("Memory: %llu allocation(s) in the boot, %zu still held\n",
                                    memory["allocations"].get<unsigned long long>(),
                                    memory["held"].size()) +
                           held));

    const json& silicon = report["silicon"];
    // Stops the test here if there is no silicon report, since the reads below take its fields for
    // granted.
    ASSERT_TRUE(silicon["available"].get<bool>());
    EXPECT_TRUE(Has(t, sim::Sprintf("(count %u)\n", silicon["socketCount"].get<unsigned>())));
    EXPECT_TRUE(Has(t, sim::Sprintf("  IIO stacks per socket %u\n",
                                    silicon["iioStacksPerSocket"].get<unsigned>())));
    for (const json& access : silicon["handshake"]) {
      EXPECT_TRUE(Has(t, "    " + access["text"].get<std::string>() + "\n"));
    }

    const std::string com1 = report["serial"]["com1"];
    // An empty log is shown as "(none)" in the text, while the JSON keeps the empty string and so
    // still equals the file.
    EXPECT_TRUE(Has(t, "Serial output (COM1)\n" + (com1.empty() ? "  (none)\n" : com1)));
    EXPECT_EQ(com1, ReadAll(dir / "json" / "serial.log"));

    std::size_t ioLines = 0;
    for (const json& access : report["io"]["accesses"]) {
      ioLines++;
      EXPECT_TRUE(Has(t, sim::Sprintf("%7zu  ", access["number"].get<std::size_t>())));
      // The number is the access's place among all accesses, not among the filtered ones, so it
      // may exceed the count of lines but not the total.
      EXPECT_LE(access["number"].get<std::size_t>(), report["io"]["total"].get<std::size_t>());
      EXPECT_EQ(access["device"], "superio");
    }
    // Without this, a trace that came out empty would pass the loop above with nothing checked.
    EXPECT_GT(ioLines, 0u);
    EXPECT_TRUE(Has(t, sim::Sprintf("(%zu of ", ioLines)));

    // The same files, and nothing but the document on the output stream.
    std::string wrote;
    for (const json& path : report["outputs"]) {
      EXPECT_TRUE(fs::exists(path.get<std::string>()));
      // File names are compared without their directories, because the two runs wrote to different
      // ones.
      wrote += "wrote " + fs::path(path.get<std::string>()).filename().string() + "\n";
    }
    std::string textWrote;
    // The leading newline in the search accepts "wrote" at the start of a line alone. Adding 7
    // steps over that newline and the six characters of "wrote " to reach the path.
    for (std::size_t at = t.find("\nwrote "); at != std::string::npos;
         at = t.find("\nwrote ", at + 1)) {
      // The path ends at the line's end or at the note some files carry ("(TPM 1.2 format)").
      const std::size_t end = t.find_first_of(" \n", at + 7);
      textWrote += "wrote " + fs::path(t.substr(at + 7, end - at - 7)).filename().string() + "\n";
    }
    EXPECT_EQ(wrote, textWrote);
  }
  fs::remove_all(base);
}

// The edges both renderers must get right: a failed read shown with its status, control
// characters from a profile escaped in the text (JSON escapes its own), and 64-bit fields
// as hex strings that a JavaScript reader keeps exactly.
TEST(JsonReport, FailedReadsControlCharactersAndWideFields) {
  const fs::path dir = fs::temp_directory_path() / ("json-edges-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path profile = dir / "edges.toml";
  std::ofstream(profile) << "extends = \"default\"\nname = \"red\\u001b[31m\"\n"
                            "[attributes.errors]\nProcX2Apic = \"Buffer Too Small\"\n"
                            "[[remap]]\ntype = \"DRHD\"\nlabel = \"bell\\u0007\"\n"
                            "register_base = 0x7FFFFFFFFFFFF000\n";
  const RunOutput text = RunIn(profile, dir / "text", false);
  const RunOutput data = RunIn(profile, dir / "json", true);
  const json report = json::parse(data.output);
  const std::string& t = text.output;

  EXPECT_TRUE(Has(t, "Profile: red\\x1B[31m\n")) << t;
  EXPECT_TRUE(Has(t, "  DRHD (bell\\x07): Success\n"));
  // Searches the whole report, so a raw escape character printed anywhere else is caught too.
  EXPECT_EQ(t.find('\x1B'), std::string::npos);
  EXPECT_EQ(report["profile"]["name"], "red\x1B[31m");

  // The same sentence is expected in the text report and in the JSON stop, so it is built once.
  const std::string failure =
      test::Step("ApplyAttributeMapTables") + ": Buffer Too Small (stopped at \"ProcX2Apic\")";
  EXPECT_TRUE(Has(t, "  " + failure + "\n")) << t;
  const json& stop = report["dmaOptions"]["stops"][0];
  EXPECT_EQ(stop["text"], failure);
  EXPECT_EQ(stop["name"], "ApplyAttributeMapTables");
  EXPECT_EQ(stop["status"]["name"], "Buffer Too Small");
  EXPECT_EQ(stop["stoppedBy"]["name"], "ProcX2Apic");
  // The read failed, so there is no value to show and the field is null rather than an empty
  // string.
  EXPECT_TRUE(stop["stoppedBy"]["value"].is_null());
  EXPECT_EQ(report["dmaOptions"]["failedReads"][0]["name"], "ProcX2Apic");
  EXPECT_EQ(report["dmaOptions"]["failedReads"][0]["status"]["name"], "Buffer Too Small");
  // A UEFI error status has its top bit set; with code 5, Buffer Too Small, that gives
  // 0x8000000000000005.
  EXPECT_EQ(report["dmaOptions"]["failedReads"][0]["status"]["value"], "0x8000000000000005");

  // Zero is written as a string as well, so a reader finds the same type whatever the value.
  EXPECT_EQ(report["entry"]["value"], "0x0");
  EXPECT_EQ(report["insertions"][0]["status"]["value"], "0x0");
  EXPECT_EQ(report["table"]["structures"][0]["registerBase"], "0x7FFFFFFFFFFFF000");
  EXPECT_TRUE(report["silicon"]["performanceCounterHz"].is_string());
  // A DRHD without device scopes is just its fixed part of 16 bytes.
  EXPECT_EQ(report["table"]["structures"][0]["length"], 16); // narrower fields stay numbers
  fs::remove_all(dir);
}

// Schema 3's raw values: a string value as the string, quotes and all; bytes as an array,
// and so a value that is not UTF-16; null where nothing applies; an absent TPM an object.
TEST(JsonReport, RawValuesNullsAndAbsentTpms) {
  const fs::path dir = fs::temp_directory_path() / ("json-raw-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path profile = dir / "raw.toml";
  // After C++ unescaping the TOML holds \"hi\", so the stored value contains real quotes. Raw has
  // three bytes, an odd number that cannot be whole UTF-16 units. Lone reads in little-endian
  // order as 0xD800 and 0x0000.
  std::ofstream(profile) << "extends = \"default\"\n[attributes.values]\n"
                            "Quoted = \"say \\\"hi\\\"\"\nRaw = [1, 2, 3]\n"
                            "Lone = [0x00, 0xD8, 0x00, 0x00]\n[tpm.tpm12]\npresent = false\n";
  const json report = json::parse(RunIn(profile, dir / "out", true).output);
  const json& values = report["attributeStore"]["values"];
  EXPECT_EQ(values["Quoted"], "say \"hi\"");
  EXPECT_EQ(values["Raw"], json::parse("[1, 2, 3]"));
  EXPECT_EQ(values["Lone"], json::parse("[0, 216, 0, 0]")); // a surrogate without its pair
  // This profile does not set BootMode, so adding values must leave the others in the store.
  EXPECT_EQ(values["BootMode"], "Uefi");

  for (const json& option : report["dmaOptions"]["options"]) {
    const json& decider = option["decidedBy"];
    if (option["name"] == "IioOption5") { // no step writes it
      // With no step to name, the four fields are null together, but the text still says where the
      // value came from.
      EXPECT_TRUE(decider["step"].is_null() && decider["stepName"].is_null() &&
                  decider["writer"].is_null() && decider["attribute"].is_null())
          << decider.dump();
      EXPECT_EQ(decider["text"], "setup HOB");
    }
    if (option["name"] == "X2ApicEnabled") { // a row of the attribute-map table
      EXPECT_EQ(decider["writer"], "row");
      EXPECT_EQ(decider["attribute"], "ProcX2Apic");
      EXPECT_EQ(decider["value"], "Enabled");
    }
  }
  EXPECT_TRUE(report["dmaOptions"]["untracedReason"].is_null());
  // Compares the whole object, so an absent TPM must carry no field besides present.
  EXPECT_EQ(report["measurement"]["tpm12"], json::parse(R"({"present": false})"));
  EXPECT_TRUE(report["measurement"]["tpm2"]["present"].get<bool>());
  EXPECT_TRUE(report["profile"]["description"].is_null());
  EXPECT_EQ(report["protocol"]["dmaRemapEnabled"], 1);
  fs::remove_all(dir);
}

// What the worker sends is the whole record the report reads: the document is the same
// booted in a worker and in this process, the headline, the warnings and the trace of the
// built-in profile included.
TEST(JsonReport, TheWorkerSendsAllTheReportReads) {
  const fs::path dir = fs::temp_directory_path() / ("json-worker-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path repo = DMAR_SOURCE_DIR;
  const fs::path scratch = dir / "scratch.toml";
  // The attribute is spelled with a small a, unlike the ProcX2Apic that the tests above see read.
  std::ofstream(scratch) << "[attributes.values]\nProcX2apic = \"Enabled\"\n";
  const fs::path noEnd = dir / "no-end.toml";
  // The path to the base profile is built from the source directory because this file lies in the
  // temporary one.
  std::ofstream(noEnd) << "extends = \"" << (repo / "profiles/dma-disabled.toml").string()
                       << "\"\n[boot]\nend_of_dxe = false\n[tpm.tpm2]\nfail = 5\n";
  for (const fs::path& profile : {repo / "profiles/dma-disabled.toml",
                                  repo / "profiles/qemu-q35-no-tpm.toml", scratch, noEnd}) {
    SCOPED_TRACE(profile.filename().string());
    std::string documents[2];
    // The flag doubles as the index: false fills documents[0] from the worker, true fills
    // documents[1] from this process.
    for (bool inProcess : {false, true}) {
      dmarsim::RunRequest request;
      request.json = true;
      request.inProcess = inProcess;
      std::ostringstream out;
      // Both boots use the same output directory, since the document lists the paths it wrote and
      // different ones would make the two unequal. The exit code is part of the document and needs
      // no check of its own.
      dmarsim::RunCommand(profile.string(), (dir / "out").string(), out, request);
      documents[inProcess] = out.str();
    }
    EXPECT_EQ(documents[0], documents[1]);
  }
  fs::remove_all(dir);
}

} // namespace
