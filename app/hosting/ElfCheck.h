// Checks a module file before it is loaded: loading a cut-short or foreign shared object
// crashes the loader (SIGBUS on pages past the file's end) instead of failing.
#pragma once

#include <filesystem>
#include <string>

namespace vorlent {

// What keeps the file from being a complete shared object for this machine, in words; empty
// when nothing does.
std::string ElfProblem(const std::filesystem::path& file);

}  // namespace vorlent
