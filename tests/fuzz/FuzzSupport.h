// Shared by the fuzz targets: one loaded driver image for the whole process (each boot
// resets it to its load-time globals), quiet profiles, and a check that ends the run with
// a message when an invariant breaks.
#pragma once

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/Boot.h"
#include "sim/profile/Profile.h"

namespace fuzz {

inline std::shared_ptr<sim::Image> SharedImage() {
  static std::shared_ptr<sim::Image> image = std::make_shared<sim::Image>();
  return image;
}

inline const sim::Profile& CachedProfile(const char* toml) {
  static std::map<std::string, sim::Profile> profiles;
  auto found = profiles.find(toml);
  if (found == profiles.end()) {
    found = profiles.emplace(toml, sim::ParseProfile(toml, "fuzz.toml")).first;
  }
  return found->second;
}

// The image file's own map of its globals (from its symbol table, local ones included) and
// of its sections, in load addresses: names a changed byte, and tells module state from the
// coverage counters.
class ImageMap {
public:
  explicit ImageMap(const sim::Image& image) {
    std::ifstream file(image.Path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(image.EntryPoint()), &info);
    base_ = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff,
                header.e_shnum * sizeof(Elf64_Shdr));
    const char* sectionNames = bytes.data() + sections[header.e_shstrndx].sh_offset;
    for (const Elf64_Shdr& section : sections) {
      sections_[sectionNames + section.sh_name] = {base_ + section.sh_addr, section.sh_size};
      if (section.sh_type != SHT_SYMTAB) {
        continue;
      }
      const char* names = bytes.data() + sections[section.sh_link].sh_offset;
      for (std::size_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); i++) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, bytes.data() + section.sh_offset + i * sizeof(symbol), sizeof(symbol));
        if (ELF64_ST_TYPE(symbol.st_info) == STT_OBJECT && symbol.st_size != 0) {
          objects_[base_ + symbol.st_value] = {Plain(names + symbol.st_name), symbol.st_size};
        }
      }
    }
  }

  // The object holding the address ("" when none), and the section it lies in.
  std::string ObjectAt(const void* address) const {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    auto found = objects_.upper_bound(at);
    if (found == objects_.begin()) {
      return "";
    }
    --found;
    return at < found->first + found->second.second ? found->second.first : "";
  }
  bool InSection(const void* address, const char* name) const {
    auto found = sections_.find(name);
    auto at = reinterpret_cast<std::uintptr_t>(address);
    return found != sections_.end() && at >= found->second.first &&
           at < found->second.first + found->second.second;
  }
  std::uintptr_t Offset(const void* address) const {
    return reinterpret_cast<std::uintptr_t>(address) - base_;
  }

private:
  // A global's name without its namespaces: "mPiPcd" for (anonymous namespace)::mPiPcd.
  static std::string Plain(const char* mangled) {
    int status = -1;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 ? readable : mangled;
    std::free(readable);
    const std::size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
  }

  std::uintptr_t base_ = 0;
  std::map<std::string, std::pair<std::uintptr_t, std::size_t>> sections_;
  std::map<std::uintptr_t, std::pair<std::string, std::size_t>> objects_;
};

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
  std::fprintf(stderr, "%s(%d): invariant broken: %s\n  %s\n", file, line, condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// A boot that the watchdog ended (one call into the driver ran past its CPU-time budget)
// is a finding: checked when the guard goes, so every way out of a target is covered.
class WatchdogIsAFinding {
public:
  explicit WatchdogIsAFinding(sim::Boot& boot) : boot_(boot) {}
  WatchdogIsAFinding(const WatchdogIsAFinding&) = delete;
  WatchdogIsAFinding& operator=(const WatchdogIsAFinding&) = delete;
  ~WatchdogIsAFinding() {
    if (boot_.machine().GetHaltKind() == sim::HaltKind::Watchdog) {
      Fail(__FILE__, __LINE__, "no watchdog halt", boot_.machine().HaltReason());
    }
  }

private:
  sim::Boot& boot_;
};

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                              \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail));                                      \
    }                                                                                              \
  } while (0)
