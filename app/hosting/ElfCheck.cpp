/*
 * Judges a module by its ELF headers alone, without loading it: they are read from disk and
 * compared with the running program's own header and with the file's size. The first problem found
 * is returned as text. The order of the tests matters, since later ones use header fields that
 * mean something only once the earlier ones have passed.
 */
#include "app/hosting/ElfCheck.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace vorlent {
namespace {

static_assert(sizeof(void*) == 8, "the host reads 64-bit modules");

bool ReadAt(std::ifstream& in, uint64_t offset, void* into, std::size_t size) {
  in.seekg(std::streamoff(offset));
  in.read(static_cast<char*>(into), std::streamsize(size));
  return bool(in);
}

// The header of the running program: a module must match its class, byte order and machine.
const Elf64_Ehdr& OwnHeader() {
  static const Elf64_Ehdr header = [] {
    Elf64_Ehdr h{};
    std::ifstream in("/proc/self/exe", std::ios::binary);
    ReadAt(in, 0, &h, sizeof h);
    return h;
  }();
  return header;
}

}  // namespace

std::string ElfProblem(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return "missing or not a file";
  const uint64_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  Elf64_Ehdr h{};
  if (!in) return "cannot be read";
  if (ec || size < sizeof h || !ReadAt(in, 0, &h, sizeof h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
    return "not a loadable module (no ELF header)";
  const Elf64_Ehdr& own = OwnHeader();
  if (h.e_ident[EI_CLASS] != own.e_ident[EI_CLASS] || h.e_ident[EI_DATA] != own.e_ident[EI_DATA] ||
      h.e_machine != own.e_machine)
    return "built for another kind of machine";
  if (h.e_type != ET_DYN) return "not a shared module";
  // e_phoff is compared with size first, because the unsigned subtraction would otherwise wrap
  // round. With size 1000 and e_phoff 64, 936 bytes remain, room for 16 headers of 56 bytes but
  // not 17.
  if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phoff > size ||
      uint64_t(h.e_phnum) * sizeof(Elf64_Phdr) > size - h.e_phoff)
    return "cut short: its program headers lie past the end of the file";
  std::vector<Elf64_Phdr> segments(h.e_phnum);
  if (!ReadAt(in, h.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return "cannot be read";
  for (const Elf64_Phdr& s : segments)
    if (s.p_type == PT_LOAD && (s.p_offset > size || s.p_filesz > size - s.p_offset))
      return "cut short: it has " + std::to_string(size) + " bytes but its code reaches byte " +
             std::to_string(s.p_offset + s.p_filesz);
  return {};
}

}  // namespace vorlent
