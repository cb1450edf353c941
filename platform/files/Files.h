// FSSpec records and file references over Linux paths. An FSSpec's parent id and a
// reference's bytes name an entry in a process-wide table of full paths, made by whoever
// creates them (a file chooser, a test); an unknown one resolves to nothing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/abi/Types.h"

namespace plat {

struct FSRef {
  std::array<uint8_t, 80> hidden{};  // all zero: no file
  friend bool operator==(const FSRef&, const FSRef&) = default;
};

// An FSSpec for the path; its name holds the file name cut at 63 bytes, for display.
FSSpec MakeFSSpec(const std::filesystem::path& path);
FSRef MakeFSRef(const std::filesystem::path& path);
std::optional<std::filesystem::path> FSSpecPath(const FSSpec& fss);
std::optional<std::filesystem::path> FSRefPath(const FSRef& ref);
// A reference to the FSSpec's file, which must exist: fnfErr otherwise, ref all zero.
OSErr FSpMakeFSRef(const FSSpec* fss, FSRef* ref);

}  // namespace plat
