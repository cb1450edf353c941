// The files and tags the program writes for itself and reads back: presets, the look beside the
// effect's settings, segment records. Numbers are written and read in the C form whatever the
// process's locale (the toolbox sets it from the environment), a value that could not stand on
// a line as it is goes in quotes with escapes, and a file is read only when it is a regular one
// of a few lines, so that a folder, a FIFO, a device or a huge file named by mistake is refused,
// never read as empty or forever. Files are saved whole through the atomic save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlent::records {

// The shortest digits that read back as the same double, with a point whatever the locale:
// "0.6", "32767", "1.32"; an exponent only for very large or very small values.
std::string NumberText(double value);
// The whole text as a finite number in that form; nothing otherwise (a comma, blanks, "nan").
std::optional<double> ParseNumber(std::string_view text);
std::optional<int64_t> ParseWhole(std::string_view text);

// A value for a NAME = VALUE line: as it is when it reads back so (no blanks at its ends, no
// control characters, no leading quote), else in double quotes with \\, \", \n, \r, \t and \xHH.
std::string QuotedValue(std::string_view value);
// The value a line holds: unquoted as above, or as it is when it does not start with a quote.
// Nothing for a quoted value that is cut short or holds an unknown escape.
std::optional<std::string> UnquotedValue(std::string_view text);

// A file that cannot be used as one of ours: names it and says why (exit status 1).
class OwnFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Our files hold a few lines; a larger one is no file of ours.
constexpr std::size_t kOwnFileLimit = 1 << 20;

// The file's text, a UTF-8 byte-order mark left out. Throws OwnFileError naming the file when
// it is missing, cannot be read, is not a regular file or is larger than the limit.
std::string ReadOwnFile(const std::filesystem::path& file, std::size_t limit = kOwnFileLimit);
// Puts the text in place whole; throws OwnFileError naming the file and the reason.
void SaveOwnFile(const std::filesystem::path& file, std::string_view text);

// SHA-256 of a regular file's bytes in hexadecimal; empty when it is none or cannot be read.
std::string FileDigest(const std::filesystem::path& file);

}  // namespace vorlent::records
