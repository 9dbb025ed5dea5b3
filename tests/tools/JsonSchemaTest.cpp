// Every JSON document dmarsim writes for the bundled profiles, and for a few that reach the
// report's other branches, validates against its schema of record in docs/schema/, as
// Debian's python3-jsonschema reads it; and the schemas refuse what they must.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TestSupport.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/LintCommands.h"
#include "tools/dmarsim/SweepCommand.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRepo = DMAR_SOURCE_DIR;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("json-schema-" + std::to_string(getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Runs the validator over the documents; its output names each one that does not validate.
std::string Validate(const std::string& schema, const std::vector<fs::path>& documents,
                     int* status) {
  std::string command = "/usr/bin/python3 '" + (kRepo / "tests/tools/validate_json.py").string() +
                        "' '" + (kRepo / "docs/schema" / schema).string() + "'";
  for (const fs::path& document : documents) {
    command += " '" + document.string() + "'";
  }
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output += buffer;
  }
  *status = pipe != nullptr ? pclose(pipe) : -1;
  return output;
}

fs::path Write(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

TEST(JsonSchema, EveryBundledOutputValidates) {
  TempDir dir;
  // Besides the bundled profiles: a profile written from nothing (warnings, the setup HOB
  // deciding), failed reads, a failed entry and a halt.
  std::vector<fs::path> profiles;
  for (const auto& entry : fs::directory_iterator(kRepo / "profiles")) {
    if (entry.path().extension() == ".toml") { // not sweeps/
      profiles.push_back(entry.path());
    }
  }
  const std::string dmaOff =
      "extends = \"" + (kRepo / "profiles/dma-disabled.toml").string() + "\"\n";
  profiles.push_back(Write(dir.path / "scratch.toml", "[attributes.values]\nProcX2apic = [1]\n"));
  profiles.push_back(Write(dir.path / "errors.toml",
                           "extends = \"default\"\n[attributes.errors]\n"
                           "ProcX2Apic = \"Buffer Too Small\"\nBootMode = \"Device Error\"\n"));
  profiles.push_back(Write(dir.path / "failed.toml",
                           dmaOff + "[faults]\nfail_allocations = [" +
                               std::to_string(test::AllocationSerial(dmaOff, 4096)) + "]\n"));
  profiles.push_back(Write(dir.path / "halted.toml",
                           "extends = \"default\"\n[[remap]]\ntype = \"DRHD\"\n"
                           "register_base = 0xFED90000\nscope_count = 5\n"
                           "scopes = [{ type = 3, path = [\"1f.0\"] }]\n"));

  std::vector<fs::path> runs, lints, diffs;
  for (const fs::path& profile : profiles) {
    SCOPED_TRACE(profile.filename().string());
    const std::string name = profile.stem().string();
    dmarsim::RunRequest run;
    run.json = true;
    run.traceIo = dmarsim::ParseIoFilter("superio,0x530"); // the io section, kept small
    std::ostringstream report;
    dmarsim::RunCommand(profile.string(), (dir.path / ("out-" + name)).string(), report, run);
    runs.push_back(Write(dir.path / ("run-" + name + ".json"), report.str()));
    if (profile.parent_path() == dir.path) {
      continue; // the edges are the report's
    }
    dmarsim::LintRequest lint;
    lint.table.profile = profile.string();
    lint.json = true;
    lint.inProcess = true; // the table is the same; the run above went through the worker
    std::ostringstream findings;
    dmarsim::LintCommand(lint, findings);
    lints.push_back(Write(dir.path / ("lint-" + name + ".json"), findings.str()));
    dmarsim::DiffRequest diff;
    diff.a.profile = profile.string();
    diff.b.profile = (kRepo / "profiles/qemu-q35-all-types.toml").string();
    diff.json = true;
    diff.inProcess = true;
    std::ostringstream changes;
    dmarsim::DiffCommand(diff, changes);
    diffs.push_back(Write(dir.path / ("diff-" + name + ".json"), changes.str()));
  }
  // The branches the edges are for were reached.
  const auto runOf = [&](const std::string& name) {
    std::ifstream in(dir.path / ("run-" + name + ".json"));
    return nlohmann::json::parse(in);
  };
  EXPECT_EQ(runOf("scratch")["warnings"].size(), 2u);
  EXPECT_EQ(runOf("failed")["summary"]["measurement"]["decision"], "closedByFailedEntry");
  EXPECT_EQ(runOf("halted")["haltKind"], "caller error");

  for (const auto& [schema, documents] :
       {std::pair{"run.schema.json", &runs}, std::pair{"lint.schema.json", &lints},
        std::pair{"diff.schema.json", &diffs}}) {
    SCOPED_TRACE(schema);
    int status = 0;
    const std::string output = Validate(schema, *documents, &status);
    EXPECT_EQ(status, 0) << output;
  }
}

// The schemas are strict: a key they do not name, a key left out, schema 2's shapes.
TEST(JsonSchema, RefusesWhatItDoesNotDescribe) {
  TempDir dir;
  std::ostringstream text;
  dmarsim::RunRequest run;
  run.json = true;
  ASSERT_EQ(dmarsim::RunCommand("", (dir.path / "out").string(), text, run), 0);
  const nlohmann::json good = nlohmann::json::parse(text.str());
  struct Case {
    const char* name;
    void (*change)(nlohmann::json&);
  };
  const Case cases[] = {
      {"schema 2", [](nlohmann::json& d) { d["schemaVersion"] = 2; }},
      {"a key it does not name", [](nlohmann::json& d) { d["table"]["extra"] = 1; }},
      {"a key left out", [](nlohmann::json& d) { d["summary"].erase("endOfDxe"); }},
      {"an absent TPM as null", [](nlohmann::json& d) { d["measurement"]["tpm12"] = nullptr; }},
      {"a PascalCase protocol key",
       [](nlohmann::json& d) { d["protocol"]["DmaRemapEnabled"] = 1; }},
      {"a stop as prose", [](nlohmann::json& d) { d["dmaOptions"]["stops"].push_back("step 3"); }},
      {"a 64-bit field as a number", [](nlohmann::json& d) { d["entry"]["value"] = 0; }},
      {"\"\" where nothing applies",
       [](nlohmann::json& d) { d["dmaOptions"]["options"][3]["decidedBy"]["stepName"] = 7; }},
  };
  std::vector<fs::path> documents;
  for (const Case& c : cases) {
    nlohmann::json changed = good;
    c.change(changed);
    documents.push_back(Write(dir.path / (std::string(c.name) + ".json"), changed.dump()));
  }
  int status = 0;
  const std::string output = Validate("run.schema.json", documents, &status);
  EXPECT_NE(status, 0);
  for (const fs::path& document : documents) {
    EXPECT_NE(output.find(document.string() + ": at "), std::string::npos)
        << document.filename() << " validates:\n"
        << output;
  }
}

} // namespace

namespace {

// A sweep's document: one whose invariants hold, one that breaks the measurement's (a TPM 2.0
// that refuses, no TPM 1.2), and a shard of one; a combination with a halt is
// tests/faults' (the fault image's).
TEST(JsonSchema, SweepOutputsValidate) {
  TempDir dir;
  const fs::path refusing = Write(dir.path / "tpm2-fails.toml",
                                  "extends = \"default\"\n[tpm.tpm2]\nfail = \"Device Error\"\n"
                                  "[tpm.tpm12]\npresent = false\n");
  struct Case {
    const char* name;
    std::string profile;
    std::uint64_t shardIndex, shardCount;
    int code;
  };
  const Case cases[] = {
      {"holds", "", 1, 1, 0}, {"broken", refusing.string(), 1, 1, 6}, {"shard", "", 2, 3, 0}};
  std::vector<fs::path> documents;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dmarsim::SweepRequest request;
    request.profile = c.profile;
    request.vary = {"attributes.values.BootMode=Uefi,Bios", "pcd.2=1,0",
                    "setup.SocketIioConfig.bytes.5=1,-"};
    request.shardIndex = c.shardIndex;
    request.shardCount = c.shardCount;
    request.format = dmarsim::SweepFormat::Json;
    std::ostringstream out;
    EXPECT_EQ(dmarsim::SweepCommand(request, out), c.code);
    documents.push_back(Write(dir.path / (std::string("sweep-") + c.name + ".json"), out.str()));
  }
  int status = 0;
  const std::string output = Validate("sweep.schema.json", documents, &status);
  EXPECT_EQ(status, 0) << output;
}

} // namespace
