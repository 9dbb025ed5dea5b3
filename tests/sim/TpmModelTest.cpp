// TPM 2.0 and TPM 1.2 models: PCR banks, record validation, failure injection and event logs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"

namespace {

// Drives the TPM 2.0 and TPM 1.2 models through their UEFI protocol tables and checks the
// resulting PCRs, events, log bytes and call records. Expected PCR values are computed apart from
// the models with OpenSSL, by chaining Extend from an all-zero register. Tcg2Record and TcgRecord
// build the variable-length records the protocols take, and StateOf takes a snapshot so that a
// refused or failing call can be shown to change nothing. The last tests write a model's log to a
// file, have tpm2_eventlog replay it and compare its PCRs with the model's.
constexpr std::string_view kDmaOff = "DMA Protection Disabled";
constexpr uint32_t kPcr7 = 7;

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

EFI_PHYSICAL_ADDRESS Address(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Reference hashing straight over EVP, independent of the models' helpers.
std::vector<uint8_t> Hash(const EVP_MD* md, const std::vector<uint8_t>& data) {
  // The digest size, 20 bytes for SHA-1 and 32 for SHA-256, has to be reserved first because
  // EVP_Digest writes straight into the buffer.
  std::vector<uint8_t> out(EVP_MD_size(md));
  unsigned length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
  return out;
}

// Computes one PCR extend: the old value with the digest of the measured data appended, hashed
// again. For SHA-1 that is 20 + 20 = 40 bytes hashed down to 20. pcr is taken by value, so the
// append leaves the caller's copy alone, and calls nest with the earliest measurement innermost.
std::vector<uint8_t> Extend(const EVP_MD* md, std::vector<uint8_t> pcr,
                            const std::vector<uint8_t>& measured) {
  std::vector<uint8_t> digest = Hash(md, measured);
  pcr.insert(pcr.end(), digest.begin(), digest.end());
  return Hash(md, pcr);
}

template <size_t N>
std::vector<uint8_t> Vec(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// An EFI_TCG2_EVENT in a byte buffer; the fields may be made invalid on purpose.
struct Tcg2Record {
  std::vector<uint8_t> bytes;

  Tcg2Record(uint32_t pcr, uint32_t type, std::string_view data) {
    // The record ends where its event data ends. OFFSET_OF gives the start of that data, 18 bytes
    // in: 4 for Size and 14 for the packed header.
    bytes.resize(OFFSET_OF(EFI_TCG2_EVENT, Event) + data.size());
    std::memcpy(bytes.data() + OFFSET_OF(EFI_TCG2_EVENT, Event), data.data(), data.size());
    // Size covers the whole record, fixed part included, so 13 bytes of event data give 31.
    Get()->Size = static_cast<UINT32>(bytes.size());
    Get()->Header = {sizeof(EFI_TCG2_EVENT_HEADER), EFI_TCG2_EVENT_HEADER_VERSION, pcr, type};
  }
  // The pointer goes into the vector's storage and stays valid as long as bytes is not resized.
  EFI_TCG2_EVENT* Get() { return reinterpret_cast<EFI_TCG2_EVENT*>(bytes.data()); }
};

// A TCG_PCR_EVENT in a byte buffer, digest pre-filled with a marker.
struct TcgRecord {
  std::vector<uint8_t> bytes;

  TcgRecord(uint32_t pcr, uint32_t type, std::string_view data) {
    bytes.resize(OFFSET_OF(TCG_PCR_EVENT, Event) + data.size());
    std::memcpy(bytes.data() + OFFSET_OF(TCG_PCR_EVENT, Event), data.data(), data.size());
    Get()->PCRIndex = pcr;
    Get()->EventType = type;
    std::memset(Get()->Digest, 0xAA, sizeof Get()->Digest);
    // Unlike Size in the TPM 2.0 record, EventSize counts the event data alone.
    Get()->EventSize = static_cast<UINT32>(data.size());
  }
  TCG_PCR_EVENT* Get() { return reinterpret_cast<TCG_PCR_EVENT*>(bytes.data()); }
  std::vector<uint8_t> Digest() const {
    const uint8_t* d = bytes.data() + OFFSET_OF(TCG_PCR_EVENT, Digest);
    return {d, d + SHA1_DIGEST_SIZE};
  }
};

// Sends one measurement through the TPM 2.0 protocol. hashed is what goes into the PCRs and logged
// is what the event log keeps, so a test can tell them apart. The record is gone on return, so
// events read from the model later cannot lean on it.
EFI_STATUS Measure2(sim::Tpm2Model& tpm, uint32_t pcr, std::string_view hashed,
                    std::string_view logged, UINT64 flags = 0) {
  Tcg2Record record(pcr, EV_EFI_ACTION, logged);
  EFI_TCG2_PROTOCOL* p = tpm.Protocol();
  return p->HashLogExtendEvent(p, flags, Address(hashed.data()), hashed.size(), record.Get());
}

EFI_STATUS Measure12(sim::Tpm12Model& tpm, uint32_t pcr, std::string_view data) {
  TcgRecord record(pcr, EV_EFI_ACTION, data);
  EFI_TCG_PROTOCOL* p = tpm.Protocol();
  UINT32 number = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  return p->HashLogExtendEvent(p, Address(data.data()), data.size(), TPM_ALG_SHA, record.Get(),
                               &number, &last);
}

// Everything a rejected call must leave alone.
struct Tpm2State {
  std::vector<std::vector<uint8_t>> pcrs;
  std::vector<uint8_t> log;
  size_t events;
  bool operator==(const Tpm2State&) const = default;
};

Tpm2State StateOf(const sim::Tpm2Model& tpm) {
  Tpm2State s{{}, tpm.EventLog(), tpm.Events().size()};
  for (uint32_t i = 0; i < sim::Tpm2Model::kPcrCount; ++i) {
    s.pcrs.push_back(Vec(tpm.PcrSha1(i)));
    s.pcrs.push_back(Vec(tpm.PcrSha256(i)));
  }
  return s;
}

// Only SHA-1 values are read from the TPM 1.2 model, so its state holds one entry per PCR where
// the TPM 2.0 state holds two.
Tpm2State StateOf(const sim::Tpm12Model& tpm) {
  Tpm2State s{{}, tpm.EventLog(), tpm.Events().size()};
  for (uint32_t i = 0; i < sim::Tpm12Model::kPcrCount; ++i) {
    s.pcrs.push_back(Vec(tpm.PcrSha1(i)));
  }
  return s;
}

TEST(Tpm2ModelTest, MeasurementsExtendBothBanksAndAreLogged) {
  sim::Tpm2Model tpm;
  const std::vector<uint8_t> zero1(20), zero256(32);

  ASSERT_EQ(Measure2(tpm, kPcr7, kDmaOff, kDmaOff), EFI_SUCCESS);
  // The hashed data and the logged event data are independent inputs.
  ASSERT_EQ(Measure2(tpm, kPcr7, "second hashed", "second logged"), EFI_SUCCESS);

  const auto sha1 =
      Extend(EVP_sha1(), Extend(EVP_sha1(), zero1, Bytes(kDmaOff)), Bytes("second hashed"));
  const auto sha256 =
      Extend(EVP_sha256(), Extend(EVP_sha256(), zero256, Bytes(kDmaOff)), Bytes("second hashed"));
  EXPECT_EQ(Hex(Vec(tpm.PcrSha1(kPcr7))), Hex(sha1));
  EXPECT_EQ(Hex(Vec(tpm.PcrSha256(kPcr7))), Hex(sha256));
  for (uint32_t other : {0u, 6u, 8u, 23u}) {
    EXPECT_EQ(Vec(tpm.PcrSha256(other)), zero256) << "PCR " << other;
    EXPECT_EQ(Vec(tpm.PcrSha1(other)), zero1) << "PCR " << other;
  }

  ASSERT_EQ(tpm.Events().size(), 2u);
  const auto& first = tpm.Events()[0];
  EXPECT_EQ(first.pcr, kPcr7);
  EXPECT_EQ(first.type, EV_EFI_ACTION);
  EXPECT_EQ(first.data, Bytes(kDmaOff));
  EXPECT_EQ(Vec(first.sha1), Hash(EVP_sha1(), Bytes(kDmaOff)));
  EXPECT_EQ(Vec(first.sha256), Hash(EVP_sha256(), Bytes(kDmaOff)));
  EXPECT_EQ(tpm.Events()[1].data, Bytes("second logged"));

  EXPECT_EQ(tpm.Calls(), 2u);
  EXPECT_EQ(tpm.LastCall().flags, 0u);
  EXPECT_EQ(tpm.LastCall().dataLength, std::string_view("second hashed").size());
  // The reported size is the record's Size field: 18 fixed bytes plus 13 of event data, 31 in all.
  EXPECT_EQ(tpm.LastCall().eventSize, 18u + std::string_view("second logged").size());
  EXPECT_EQ(tpm.LastCall().status, EFI_SUCCESS);
}

TEST(Tpm2ModelTest, ExtendOnlyExtendsWithoutLogging) {
  sim::Tpm2Model tpm;
  // A TPM 2.0 log carries a header event besides the measurements, so "nothing logged" is checked
  // against this copy and not against an empty log.
  const auto log = tpm.EventLog();
  ASSERT_EQ(Measure2(tpm, kPcr7, kDmaOff, kDmaOff, sim::kTcg2ExtendOnly), EFI_SUCCESS);
  EXPECT_EQ(Vec(tpm.PcrSha256(kPcr7)),
            Extend(EVP_sha256(), std::vector<uint8_t>(32), Bytes(kDmaOff)));
  EXPECT_TRUE(tpm.Events().empty());
  EXPECT_EQ(tpm.EventLog(), log);
}

TEST(Tpm2ModelTest, RejectedCallsLeaveBanksAndLogUnchanged) {
  struct Case {
    const char* name;
    // Takes its arguments by reference so that a case can swap the record pointer, the flags or
    // the data address, or edit the record in place. The lambdas capture nothing, which lets them
    // convert to this plain function pointer.
    void (*spoil)(EFI_TCG2_EVENT*&, UINT64& flags, EFI_PHYSICAL_ADDRESS& data);
    EFI_STATUS expected;
  };
  // Each case breaks one thing in an otherwise valid call. The valid header size is 14, so 13 is
  // one short and 18 is what results when the Size field is counted in. A record size of 17 is one
  // below the 18 fixed bytes, and 24 is one past the last PCR, 23.
  const Case cases[] = {
      {"null record", [](EFI_TCG2_EVENT*& e, UINT64&, EFI_PHYSICAL_ADDRESS&) { e = nullptr; },
       EFI_INVALID_PARAMETER},
      {"size below header",
       [](EFI_TCG2_EVENT*& e, UINT64&, EFI_PHYSICAL_ADDRESS&) { e->Size = 17; },
       EFI_INVALID_PARAMETER},
      {"header size 13",
       [](EFI_TCG2_EVENT*& e, UINT64&, EFI_PHYSICAL_ADDRESS&) { e->Header.HeaderSize = 13; },
       EFI_INVALID_PARAMETER},
      {"header size 18",
       [](EFI_TCG2_EVENT*& e, UINT64&, EFI_PHYSICAL_ADDRESS&) { e->Header.HeaderSize = 18; },
       EFI_INVALID_PARAMETER},
      {"header version 0",
       [](EFI_TCG2_EVENT*& e, UINT64&, EFI_PHYSICAL_ADDRESS&) { e->Header.HeaderVersion = 0; },
       EFI_INVALID_PARAMETER},
      {"header version 2",
       [](EFI_TCG2_EVENT*& e, UINT64&, EFI_PHYSICAL_ADDRESS&) { e->Header.HeaderVersion = 2; },
       EFI_INVALID_PARAMETER},
      {"PCR 24",
       [](EFI_TCG2_EVENT*& e, UINT64&, EFI_PHYSICAL_ADDRESS&) { e->Header.PCRIndex = 24; },
       EFI_INVALID_PARAMETER},
      {"unknown flag", [](EFI_TCG2_EVENT*&, UINT64& f, EFI_PHYSICAL_ADDRESS&) { f = 0x2; },
       EFI_INVALID_PARAMETER},
      {"null data with a length", [](EFI_TCG2_EVENT*&, UINT64&, EFI_PHYSICAL_ADDRESS& d) { d = 0; },
       EFI_INVALID_PARAMETER},
      {"PE/COFF image",
       [](EFI_TCG2_EVENT*&, UINT64& f, EFI_PHYSICAL_ADDRESS&) { f = sim::kTcg2PeCoffImage; },
       EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Tpm2Model tpm;
    // An earlier measurement makes the snapshot differ from a fresh model, so a refused call that
    // reset the banks or the log would be noticed.
    ASSERT_EQ(Measure2(tpm, 0, "earlier", "earlier"), EFI_SUCCESS);
    const Tpm2State before = StateOf(tpm);

    Tcg2Record record(kPcr7, EV_EFI_ACTION, kDmaOff);
    EFI_TCG2_EVENT* event = record.Get();
    UINT64 flags = 0;
    EFI_PHYSICAL_ADDRESS data = Address(kDmaOff.data());
    c.spoil(event, flags, data);
    EFI_TCG2_PROTOCOL* p = tpm.Protocol();
    EXPECT_EQ(p->HashLogExtendEvent(p, flags, data, kDmaOff.size(), event), c.expected);
    EXPECT_TRUE(StateOf(tpm) == before);
    EXPECT_EQ(tpm.Calls(), 2u);
    EXPECT_EQ(tpm.LastCall().status, c.expected);
  }

  // Without This the model cannot be found: rejected, and not counted.
  sim::Tpm2Model tpm;
  Tcg2Record record(kPcr7, EV_EFI_ACTION, kDmaOff);
  EXPECT_EQ(tpm.Protocol()->HashLogExtendEvent(nullptr, 0, Address(kDmaOff.data()), kDmaOff.size(),
                                               record.Get()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(tpm.Calls(), 0u);
}

// FailWith behaves the same on both models; the table runs each model through it.
template <typename Model>
void CheckFailWith(EFI_STATUS (*measure)(Model&, uint32_t, std::string_view),
                   EFI_STATUS (*measureBadPcr)(Model&)) {
  // A different status each round, on a fresh model, shows that the model hands back what it was
  // given and not one fixed code.
  for (EFI_STATUS failure : {EFI_DEVICE_ERROR, EFI_NOT_READY, EFI_UNSUPPORTED}) {
    SCOPED_TRACE(failure);
    Model tpm;
    tpm.FailWith(failure);
    const Tpm2State before = StateOf(tpm);
    EXPECT_EQ(measure(tpm, kPcr7, kDmaOff), failure);
    EXPECT_TRUE(StateOf(tpm) == before);
    EXPECT_EQ(tpm.Calls(), 1u);
    EXPECT_EQ(tpm.LastCall().status, failure);
    // Parameters are still checked first.
    EXPECT_EQ(measureBadPcr(tpm), EFI_INVALID_PARAMETER);

    tpm.FailWith(EFI_SUCCESS);
    EXPECT_EQ(measure(tpm, kPcr7, kDmaOff), EFI_SUCCESS);
    // One event, and below it a PCR extended once from zero, show that the failed and the refused
    // call left no trace for this one to build on.
    EXPECT_EQ(tpm.Events().size(), 1u);
    EXPECT_EQ(Vec(tpm.PcrSha1(kPcr7)),
              Extend(EVP_sha1(), std::vector<uint8_t>(20), Bytes(kDmaOff)));
  }
}

TEST(TpmFailWithTest, FailingTpmReturnsTheStatusAndChangesNothing) {
  // The model type is named because a template argument cannot be deduced through a lambda's
  // conversion to a function pointer. Measure2 takes more parameters than the check passes, so it
  // is wrapped, while Measure12 fits as it is.
  CheckFailWith<sim::Tpm2Model>(
      [](sim::Tpm2Model& t, uint32_t pcr, std::string_view d) { return Measure2(t, pcr, d, d); },
      [](sim::Tpm2Model& t) { return Measure2(t, 24, kDmaOff, kDmaOff); });
  CheckFailWith<sim::Tpm12Model>(&Measure12,
                                 [](sim::Tpm12Model& t) { return Measure12(t, 24, kDmaOff); });
}

TEST(Tpm12ModelTest, MeasurementFillsDigestAndReturnsTheStoredRecord) {
  sim::Tpm12Model tpm;
  EFI_TCG_PROTOCOL* p = tpm.Protocol();
  const auto expectedDigest = Hash(EVP_sha1(), Bytes(kDmaOff));

  TcgRecord first(kPcr7, EV_EFI_ACTION, kDmaOff);
  UINT32 number = 99;
  EFI_PHYSICAL_ADDRESS firstEntry = 0;
  ASSERT_EQ(p->HashLogExtendEvent(p, Address(kDmaOff.data()), kDmaOff.size(), TPM_ALG_SHA,
                                  first.Get(), &number, &firstEntry),
            EFI_SUCCESS);
  EXPECT_EQ(first.Digest(), expectedDigest);
  EXPECT_EQ(number, 0u);

  TcgRecord second(kPcr7, EV_EFI_ACTION, "x");
  EFI_PHYSICAL_ADDRESS secondEntry = 0;
  ASSERT_EQ(
      p->HashLogExtendEvent(p, Address("y"), 1, TPM_ALG_SHA, second.Get(), &number, &secondEntry),
      EFI_SUCCESS);
  EXPECT_EQ(number, 1u);

  // Each entry address holds that record as completed; the first survives the second append.
  ASSERT_NE(firstEntry, 0u);
  ASSERT_NE(secondEntry, 0u);
  const auto* stored1 = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(firstEntry));
  const auto* stored2 = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(secondEntry));
  // first.bytes was completed in place by the call, digest included, so the stored copy has to
  // equal it byte for byte. Reading it after the second append requires that the first entry has
  // not moved.
  EXPECT_EQ(std::vector<uint8_t>(stored1, stored1 + first.bytes.size()), first.bytes);
  EXPECT_EQ(std::vector<uint8_t>(stored2, stored2 + second.bytes.size()), second.bytes);

  // The TPM 1.2 log is just the records one after another, with no header event in front.
  std::vector<uint8_t> log = first.bytes;
  log.insert(log.end(), second.bytes.begin(), second.bytes.end());
  EXPECT_EQ(tpm.EventLog(), log);

  const auto pcr =
      Extend(EVP_sha1(), Extend(EVP_sha1(), std::vector<uint8_t>(20), Bytes(kDmaOff)), Bytes("y"));
  EXPECT_EQ(Hex(Vec(tpm.PcrSha1(kPcr7))), Hex(pcr));
  ASSERT_EQ(tpm.Events().size(), 2u);
  EXPECT_EQ(tpm.Events()[0].data, Bytes(kDmaOff));
  EXPECT_EQ(Vec(tpm.Events()[0].sha1), expectedDigest);

  // Both out-parameters are optional.
  TcgRecord third(0, EV_EFI_ACTION, "z");
  EXPECT_EQ(p->HashLogExtendEvent(p, Address("z"), 1, TPM_ALG_SHA, third.Get(), nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(tpm.Calls(), 3u);
  EXPECT_EQ(tpm.LastCall().algorithmId, TPM_ALG_SHA);
  EXPECT_EQ(tpm.LastCall().dataLength, 1u);
  // Here the size is EventSize, so the one byte of "z" gives 1 where the TPM 2.0 model would
  // report 19.
  EXPECT_EQ(tpm.LastCall().eventSize, 1u);
}

TEST(Tpm12ModelTest, RejectedCallsLeaveBankLogAndCallerRecordUnchanged) {
  constexpr UINT32 kSha256AlgorithmId = 0x0B;
  struct Case {
    const char* name;
    uint32_t pcr;
    UINT32 algorithm;
    bool nullRecord;
    bool nullData;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"SHA-256 requested", kPcr7, kSha256AlgorithmId, false, false, EFI_UNSUPPORTED},
      {"algorithm 0", kPcr7, 0, false, false, EFI_UNSUPPORTED},
      {"null record", kPcr7, TPM_ALG_SHA, true, false, EFI_INVALID_PARAMETER},
      {"PCR 24", 24, TPM_ALG_SHA, false, false, EFI_INVALID_PARAMETER},
      {"null data with a length", kPcr7, TPM_ALG_SHA, false, true, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Tpm12Model tpm;
    ASSERT_EQ(Measure12(tpm, 0, "earlier"), EFI_SUCCESS);
    const Tpm2State before = StateOf(tpm);

    TcgRecord record(c.pcr, EV_EFI_ACTION, kDmaOff);
    // Taken with the 0xAA marker still in the digest, so a digest filled in before the refusal
    // would show up as a difference.
    const std::vector<uint8_t> untouched = record.bytes;
    UINT32 number = 99;
    EFI_PHYSICAL_ADDRESS last = 0;
    EFI_TCG_PROTOCOL* p = tpm.Protocol();
    EXPECT_EQ(p->HashLogExtendEvent(p, c.nullData ? 0 : Address(kDmaOff.data()), kDmaOff.size(),
                                    c.algorithm, c.nullRecord ? nullptr : record.Get(), &number,
                                    &last),
              c.expected);
    EXPECT_TRUE(StateOf(tpm) == before);
    EXPECT_EQ(record.bytes, untouched);
    EXPECT_EQ(number, 99u);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(tpm.Calls(), 2u);
  }
}

// Runs tpm2_eventlog on logs the models wrote and reads back what it understood.
class TpmEventLogToolTest : public testing::Test {
protected:
  void SetUp() override {
    // command -v exits with a nonzero status when the tool is not found; the test is then skipped,
    // not failed.
    if (std::system("command -v tpm2_eventlog >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tpm2_eventlog is not on PATH";
    }
  }
  void TearDown() override {
    // TearDown also runs after a skip, when Run has not set a path.
    if (!path_.empty()) {
      std::filesystem::remove(path_);
    }
  }

  // The tool's YAML output; a parse failure fails the test.
  std::string Run(const std::vector<uint8_t>& log) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep logs of tests running in parallel from overwriting each
    // other. path_ is set before the write so that TearDown can remove the file however far the
    // test gets.
    path_ = std::filesystem::temp_directory_path() /
            (std::string("tpmlog-") + info->name() + "-" + std::to_string(getpid()) + ".bin");
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));

    const std::string command = "tpm2_eventlog '" + path_.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return {};
    }
    std::string yaml;
    char chunk[4096];
    // A line longer than 4095 characters arrives in pieces that join up again in yaml. Reading to
    // the end before pclose lets the tool finish writing.
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
      yaml += chunk;
    }
    EXPECT_EQ(pclose(pipe), 0) << yaml;
    return yaml;
  }

  // The replayed PCRs: bank name -> PCR -> hex digest. After "pcrs:", a bank is "  name:" and
  // a PCR is "    7  : 0x<hex>".
  static std::map<std::string, std::map<unsigned, std::string>>
  ReplayedPcrs(const std::string& yaml) {
    std::map<std::string, std::map<unsigned, std::string>> banks;
    std::istringstream lines(yaml);
    std::string line, bank;
    bool inPcrs = false;
    while (std::getline(lines, line)) {
      if (line == "pcrs:") {
        inPcrs = true;
      } else if (inPcrs && line.rfind("    ", 0) == 0) {
        // Lines with four spaces are tested for first, since they also begin with the two spaces
        // that mark a bank.
        unsigned index = 0;
        // Room for 128 hex digits, a 64-byte digest, and the NUL; the width in the format keeps
        // sscanf within it.
        char hex[129] = {};
        if (std::sscanf(line.c_str(), " %u : 0x%128s", &index, hex) == 2) {
          banks[bank][index] = hex;
        }
      } else if (inPcrs && line.rfind("  ", 0) == 0 && line.back() == ':') {
        // Drops the two leading spaces and the colon: "  sha256:" has 9 characters, and 9 - 3 = 6
        // are kept from position 2.
        bank = line.substr(2, line.size() - 3);
      } else if (inPcrs) {
        inPcrs = false;
      }
    }
    EXPECT_FALSE(banks.empty()) << yaml;
    return banks;
  }

  // The output with every whitespace run made one space, to match fragments across lines.
  static std::string Flat(const std::string& yaml) {
    std::istringstream words(yaml);
    std::string flat, word;
    while (words >> word) {
      flat += word + " ";
    }
    return flat;
  }

private:
  std::filesystem::path path_;
};

TEST_F(TpmEventLogToolTest, Tpm2LogReplaysToTheModelPcrs) {
  sim::Tpm2Model tpm;
  // The text hashed differs from the text logged in the first and third calls. Replay still
  // reaches the model's PCRs because it extends with the digests stored in the log.
  ASSERT_EQ(Measure2(tpm, 0, "firmware volume", "FV"), EFI_SUCCESS);
  ASSERT_EQ(Measure2(tpm, kPcr7, kDmaOff, kDmaOff), EFI_SUCCESS);
  ASSERT_EQ(Measure2(tpm, kPcr7, "after", "odd-length event data"), EFI_SUCCESS);

  const std::string yaml = Run(tpm.EventLog());
  auto banks = ReplayedPcrs(yaml);
  EXPECT_EQ(banks["sha256"][kPcr7], Hex(Vec(tpm.PcrSha256(kPcr7))));
  EXPECT_EQ(banks["sha1"][kPcr7], Hex(Vec(tpm.PcrSha1(kPcr7))));
  EXPECT_EQ(banks["sha256"][0], Hex(Vec(tpm.PcrSha256(0))));

  // The header event as the tool read it, and the measurement the driver makes.
  const std::string flat = Flat(yaml);
  const std::string signature = "Signature: " + std::string(sim::kCryptoAgileLogSignature);
  // The fragments use single spaces to match Flat. The event size of 23 is the length of "DMA
  // Protection Disabled".
  for (const char* fragment : {
           "EventType: EV_NO_ACTION",
           signature.c_str(),
           "specVersionMajor: 2",
           "uintnSize: 2",
           "numberOfAlgorithms: 2",
           "algorithmId: sha1 digestSize: 20",
           "algorithmId: sha256 digestSize: 32",
           "vendorInfoSize: 0",
           "PCRIndex: 7 EventType: EV_EFI_ACTION DigestCount: 2",
           "EventSize: 23 Event: |- DMA Protection Disabled",
       }) {
    EXPECT_NE(flat.find(fragment), std::string::npos) << fragment << "\n" << yaml;
  }
}

TEST_F(TpmEventLogToolTest, Tpm12LogReplaysToTheModelPcrs) {
  sim::Tpm12Model tpm;
  // The two records carry 15 and 23 bytes of event data, so the tool has to step from one to the
  // next by EventSize.
  ASSERT_EQ(Measure12(tpm, 0, "firmware volume"), EFI_SUCCESS);
  ASSERT_EQ(Measure12(tpm, kPcr7, kDmaOff), EFI_SUCCESS);

  auto banks = ReplayedPcrs(Run(tpm.EventLog()));
  EXPECT_EQ(banks["sha1"][kPcr7], Hex(Vec(tpm.PcrSha1(kPcr7))));
  EXPECT_EQ(banks["sha1"][0], Hex(Vec(tpm.PcrSha1(0))));
}

} // namespace
