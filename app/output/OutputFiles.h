// Where outputs go: files made by the atomic-save helper (platform/files/AtomicSave.h) under
// temporary names beside their final ones, synced and put in place only when complete;
// standard output; explicit URLs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vorlent {

// "-", "pipe:" and "pipe:N" name an open descriptor (1 unless N is given), not a file.
std::optional<int> PipeDescriptor(const std::string& name);

// Opens an I/O context that writes (and reads and seeks, where the descriptor can) through fd,
// which it owns from then on.
AVIOContext* OpenDescriptorIo(int fd);
// Has the disk write out a context's file from OpenDescriptorIo as it is written, every few
// megabytes, without waiting, so that the sync when it is closed finds little left to do.
void WriteOutAsWritten(AVIOContext* io);
// Flushes and frees a context from OpenDescriptorIo, a file synced to the disk first unless
// told not to; returns 0 or a negative AVERROR code.
int CloseDescriptorIo(AVIOContext* io, bool sync = true);

// Makes the file exclusively, never through a link, and returns an I/O context writing it; an
// AVERROR code when it cannot. Fits AVFormatContext::io_open, for muxers that open files.
int CreateExclusiveIo(AVFormatContext* muxer, AVIOContext** io, const char* name, int flags, AVDictionary** options);
int CloseIo(AVFormatContext* muxer, AVIOContext* io);

// Renames from to to; without overwrite an existing `to` is kept and the rename refused. Throws
// "TO: reason".
void PutInPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

// Throws unless path may be written: a file that exists only with overwrite, never the input.
void CheckOutputName(const std::filesystem::path& path, const std::filesystem::path& input, bool overwrite);

}  // namespace vorlent
