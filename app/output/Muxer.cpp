/*
 * Writes a container through FFmpeg so that a file or a picture sequence gets its final name only
 * after the trailer is written. The constructor checks the names and picks a temporary one, Create
 * makes the FFmpeg context, Start opens the target and writes the header, and packets follow until
 * Finish closes, syncs and renames. A pipe or URL leaves temp_ empty and skips both the checks and
 * the renaming. After a failure, the destructor works out what to remove from finished_, frames_
 * and renamed_.
 */
#include "app/output/Muxer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "app/output/OutputFiles.h"
#include "platform/files/AtomicSave.h"

namespace vorlent {
namespace {

constexpr int kFirstSequenceNumber = 1;  // as the image2 muxer numbers by default

}  // namespace

Muxer::Muxer(const OutputOptions& options, const OutputKind& kind)
    : path_(options.path), overwrite_(options.overwrite), kind_(kind) {
  const std::string name = path_.string();
  if (kind_.pipe || kind_.url) return;
  std::filesystem::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw std::runtime_error(name + ": the folder " + dir.string() + " does not exist");
  if (access(dir.c_str(), W_OK) != 0)
    throw std::runtime_error(name + ": cannot write into " + dir.string() + ": " + std::strerror(errno));
  // A sequence has each expected name checked up front: 3 frames check numbers 1, 2 and 3. Other
  // outputs make one pass.
  for (int64_t i = 0; i < (kind_.sequence ? options.expectedFrames : 1); ++i)
    CheckOutputName(FinalName(kFirstSequenceNumber + i), options.input, overwrite_);
  plat::RemoveStaleTemporaries(dir);
  temp_ = plat::TemporaryName(path_);
}

Muxer::~Muxer() { Close(); }

void Muxer::Create(const AVOutputFormat* format) {
  const std::string target = temp_.empty() ? path_.string() : temp_.string();
  if (const int r = avformat_alloc_output_context2(&context_, format, nullptr, target.c_str()); r < 0)
    Fail("cannot set up", r);
  // Muxers that open their own files (picture sequences) make each exclusively.
  context_->io_open = CreateExclusiveIo;
  context_->io_close2 = CloseIo;
  // No random identifiers or dates in the container: the same run writes the same bytes.
  context_->flags |= AVFMT_FLAG_BITEXACT;
}

void Muxer::Start(bool still) {
  const AVOutputFormat* format = context_->oformat;
  AVDictionary* muxerOptions = nullptr;
  if (still) av_dict_set(&muxerOptions, "update", "1", 0);
  int r = 0;
  if (format->flags & AVFMT_NOFILE) {
  } else if (kind_.pipe) {
    // Closing the muxer closes the descriptor it writes to, so it gets a duplicate and the
    // caller's own stays open.
    const int fd = dup(*kind_.pipe);
    if (fd < 0)
      r = AVERROR(errno);
    else
      context_->pb = OpenDescriptorIo(fd);
  } else if (kind_.url) {
    r = avio_open(&context_->pb, path_.c_str(), AVIO_FLAG_WRITE);
  } else {
    r = CreateExclusiveIo(context_, &context_->pb, temp_.c_str(), AVIO_FLAG_WRITE, nullptr);
  }
  if (r < 0) {
    av_dict_free(&muxerOptions);
    Fail("cannot write", r);
  }
  // FFmpeg takes the options it knows out of the dictionary and leaves the rest, so it is freed
  // whether or not this succeeds.
  r = avformat_write_header(context_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (r < 0 && kind_.pipe)
    Fail(std::string("cannot write ") + format->name + " as a stream; choose one with -f, e.g. matroska or mpegts", r);
  if (r < 0) Fail("cannot start writing", r);
}

void Muxer::Write(AVPacket* packet) {
  if (const int w = av_interleaved_write_frame(context_, packet); w < 0) Fail("writing failed", w);
}

void Muxer::Finish() {
  if (const int r = av_write_trailer(context_); r < 0) Fail("finishing the file failed", r);
  if (const int r = CloseFile(); r < 0) Fail("writing failed", r);
  if (kind_.sequence) {
    // renamed_ grows only after a rename has succeeded. If the third one throws, it is 2, and the
    // destructor removes finals 1 and 2 and the remaining temporaries.
    for (; renamed_ < frames_; ++renamed_)
      PutInPlace(TempName(kFirstSequenceNumber + renamed_), FinalName(kFirstSequenceNumber + renamed_), overwrite_);
  } else if (!temp_.empty()) {
    PutInPlace(temp_, path_, overwrite_);
  }
  if (!temp_.empty()) plat::SyncFolder(temp_.parent_path());  // the renames made durable
  // Set last: an exception from a step above leaves it false, and Close then removes what was
  // written.
  finished_ = true;
}

void Muxer::Fail(const std::string& what, int code) const {
  throw std::runtime_error(path_.string() + ": " + what + ": " + av::ErrorText(code));
}

int Muxer::CloseFile() {
  if (!context_ || (context_->oformat->flags & AVFMT_NOFILE) || !context_->pb) return 0;
  if (kind_.url) return avio_closep(&context_->pb);
  const int r = CloseDescriptorIo(context_->pb);
  // Finish closes the file and the destructor comes here again; the null makes that second call
  // return 0.
  context_->pb = nullptr;
  return r;
}

void Muxer::Close() {
  CloseFile();
  avformat_free_context(context_);
  context_ = nullptr;
  if (!finished_) RemoveTemporaries();
}

std::filesystem::path Muxer::TempName(int64_t number) const {
  char buf[4096];
  if (av_get_frame_filename2(buf, sizeof buf, temp_.c_str(), int(number), 0) < 0) return temp_;
  return buf;
}

std::filesystem::path Muxer::FinalName(int64_t number) const {
  char buf[4096];
  if (av_get_frame_filename2(buf, sizeof buf, path_.c_str(), int(number), 0) < 0) return path_;
  return buf;
}

// A sequence that could not be completed takes back the frames already under their final names.
void Muxer::RemoveTemporaries() {
  std::error_code ec;
  if (temp_.empty()) return;
  if (!kind_.sequence) {
    std::filesystem::remove(temp_, ec);
    return;
  }
  for (int64_t i = 0; i < renamed_; ++i) std::filesystem::remove(FinalName(kFirstSequenceNumber + i), ec);
  // Runs one past the count, for a picture begun but not counted: with frames_ 5 and renamed_ 2,
  // temporaries 3 to 6 go.
  for (int64_t i = renamed_; i < frames_ + 1; ++i) std::filesystem::remove(TempName(kFirstSequenceNumber + i), ec);
}

}  // namespace vorlent
