/*
 * Vets a driver image by parsing its bytes as data, without loading it. CheckImage reads the whole
 * file into an ElfFile, confirms the header, then walks the section headers once, gathering
 * imported symbols, needed libraries and load-time constructors from the dynamic symbol and
 * dynamic sections. Reads of ELF records and names go through ElfFile, which throws ImageError as
 * soon as one would run past the end. The gathered lists are judged only after the walk, so a
 * refusal names every offender of its kind.
 */
#include "sim/ImageCheck.h"

#include <cstring>
#include <elf.h>
#include <string_view>
#include <vector>

#include "sim/ReadFile.h"
#include "sim/Sanitizer.h"

namespace sim {

namespace {

// The sanitizer runtime's own symbols, which the sanitizer build's image imports, with the
// C++ ABI's type-information tables its function checks name.
bool SanitizerRuntimeSymbol(std::string_view name) {
  for (std::string_view prefix :
       {"__asan_", "__ubsan_", "__sanitizer_", "__sancov_", "__lsan_", "_ZTVN10__cxxabiv1"}) {
    // substr clamps to the name's length, so a name shorter than the prefix simply compares
    // unequal.
    if (name.substr(0, prefix.size()) == prefix) {
      return true;
    }
  }
  return false;
}

// Bounds-checked views of the file: a record at an offset, or a string in a table.
class ElfFile {
public:
  ElfFile(std::string bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {}

  template <typename T>
  T At(std::uint64_t offset) const {
    T value;
    // Subtracting after the first test keeps the sum offset + sizeof(T) from wrapping: with 100
    // bytes, a 64-byte record at 36 fits and one at 37 is refused.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
      Refuse("is cut short (a record past its end)");
    }
    // Copied out because a file offset need not be aligned for T.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  std::string String(const Elf64_Shdr& table, std::uint64_t index) const {
    if (index >= table.sh_size || table.sh_offset > bytes_.size() ||
        bytes_.size() - table.sh_offset < table.sh_size) {
      Refuse("is cut short (a name past its string table)");
    }
    const char* begin = bytes_.data() + table.sh_offset + index;
    // A name without a terminator ends at the table's end instead of running on into the bytes
    // behind it.
    return std::string(begin, strnlen(begin, table.sh_size - index));
  }
  [[noreturn]] void Refuse(const std::string& why) const { throw ImageError(name_ + " " + why); }
  const std::string& Name() const { return name_; }

private:
  std::string bytes_;
  std::string name_;
};

std::string List(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

} // namespace

void CheckImage(const std::filesystem::path& path) {
  std::string bytes, reason;
  std::error_code error;
  // A missing path passes this test and is left to ReadWholeFile, which supplies the reason.
  if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
    throw ImageError("cannot read the driver image " + path.string() + ": not a regular file");
  }
  if (!ReadWholeFile(path, bytes, reason)) {
    throw ImageError("cannot read the driver image " + path.string() + ": " + reason);
  }
  const ElfFile elf(std::move(bytes), path.filename().string());
  const auto header = elf.At<Elf64_Ehdr>(0);
  // The entry size must match because the walk below steps by sizeof(Elf64_Shdr), not by
  // e_shentsize.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN ||
      header.e_machine != EM_X86_64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    elf.Refuse("is not an x86-64 ELF shared object");
  }
  std::vector<std::string> imports, needed, constructors;
  for (std::uint64_t i = 0; i < header.e_shnum; i++) {
    const auto section = elf.At<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr));
    if (section.sh_type == SHT_DYNSYM) {
      // sh_link is the index of the section holding this table's names.
      const auto names = elf.At<Elf64_Shdr>(header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
      // Symbol 0 is the null symbol.
      for (std::uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= section.sh_size;
           at += sizeof(Elf64_Sym)) {
        const auto symbol = elf.At<Elf64_Sym>(section.sh_offset + at);
        // A defined symbol is the image's own; only undefined ones must come from elsewhere.
        // Binding is not looked at, so a weak undefined symbol counts as an import too.
        if (symbol.st_shndx != SHN_UNDEF) {
          continue;
        }
        const std::string name = elf.String(names, symbol.st_name);
        if (!name.empty() && !(sanitizer::kAddress && SanitizerRuntimeSymbol(name))) {
          imports.push_back(name);
        }
      }
    } else if (section.sh_type == SHT_DYNAMIC) {
      const auto names = elf.At<Elf64_Shdr>(header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
      for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size;
           at += sizeof(Elf64_Dyn)) {
        const auto entry = elf.At<Elf64_Dyn>(section.sh_offset + at);
        // DT_NULL ends the table; the section may be padded with further entries.
        if (entry.d_tag == DT_NULL) {
          break;
        }
        if (entry.d_tag == DT_NEEDED) {
          needed.push_back(elf.String(names, entry.d_un.d_val));
        } else if (!sanitizer::kAddress) {
          if (entry.d_tag == DT_INIT) {
            constructors.push_back("DT_INIT");
          } else if (entry.d_tag == DT_INIT_ARRAY) {
            constructors.push_back("INIT_ARRAY");
          } else if (entry.d_tag == DT_PREINIT_ARRAY) {
            constructors.push_back("PREINIT_ARRAY");
          }
        }
      }
    }
  }
  // Only the first non-empty list is reported: libraries, then imports, then constructors.
  if (!needed.empty()) {
    elf.Refuse("needs " + List(needed) + ": an image may load no other library");
  }
  if (!imports.empty()) {
    elf.Refuse("imports " + List(imports) +
               ": an image may call only the firmware services it is handed");
  }
  if (!constructors.empty()) {
    elf.Refuse("has constructors to run at load (" + List(constructors) +
               "): driver code has no global constructors");
  }
}

} // namespace sim
