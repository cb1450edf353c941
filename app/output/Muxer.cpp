#include "app/output/Muxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "app/output/ContentDigest.h"
#include "app/output/OutputFiles.h"
#include "platform/files/AtomicSave.h"

namespace vorlent {
namespace {

constexpr int kFirstSequenceNumber = 1;  // as the image2 muxer numbers by default

// The content tag's value until the file is written, as long as the digest; the header that
// holds it lies within the file's first bytes.
const std::string kContentToCome(64, '~');
constexpr std::size_t kHeaderBytes = 1 << 20;

}  // namespace

Muxer::Muxer(const OutputOptions& options, const OutputKind& kind)
    : path_(options.path), overwrite_(options.overwrite), kind_(kind), contentTag_(options.contentTag) {
  const std::string name = path_.string();
  if (kind_.pipe || kind_.url) return;
  std::filesystem::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw std::runtime_error(name + ": the folder " + dir.string() + " does not exist");
  if (access(dir.c_str(), W_OK) != 0)
    throw std::runtime_error(name + ": cannot write into " + dir.string() + ": " + std::strerror(errno));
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
  if (!contentTag_.empty()) {
    if (temp_.empty() || kind_.sequence) Fail("a content digest needs a file", AVERROR(EINVAL));
    av_dict_set(&context_->metadata, contentTag_.c_str(), kContentToCome.c_str(), 0);
    // The tag is written over once the file is whole: no checksum may cover it.
    av_dict_set(&muxerOptions, "write_crc32", "0", 0);
  }
  int r = 0;
  if (format->flags & AVFMT_NOFILE) {
  } else if (kind_.pipe) {
    const int fd = dup(*kind_.pipe);
    if (fd < 0)
      r = AVERROR(errno);
    else
      context_->pb = OpenDescriptorIo(fd);
  } else if (kind_.url) {
    r = avio_open(&context_->pb, path_.c_str(), AVIO_FLAG_WRITE);
  } else {
    r = CreateExclusiveIo(context_, &context_->pb, temp_.c_str(), AVIO_FLAG_WRITE, nullptr);
    if (r >= 0 && Durable()) WriteOutAsWritten(context_->pb);
  }
  if (r < 0) {
    av_dict_free(&muxerOptions);
    Fail("cannot write", r);
  }
  r = avformat_write_header(context_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (r < 0 && kind_.pipe)
    Fail(std::string("cannot write ") + format->name + " as a stream; choose one with -f, e.g. matroska or mpegts", r);
  if (r < 0) Fail("cannot start writing", r);
}

void Muxer::Write(AVPacket* packet) {
  if (muxingThread_ && std::this_thread::get_id() != *muxingThread_) {
    av::Packet kept = av::NewPacket();
    av_packet_move_ref(kept.get(), packet);
    const std::lock_guard lock(waitingLock_);
    waiting_.push_back(std::move(kept));
    return;
  }
  const std::lock_guard lock(writing_);
  if (const int w = av_interleaved_write_frame(context_, packet); w < 0) Fail("writing failed", w);
}

void Muxer::WriteWaiting() {
  std::deque<av::Packet> taken;
  {
    const std::lock_guard lock(waitingLock_);
    taken.swap(waiting_);
  }
  for (av::Packet& p : taken) Write(p.get());
}

void Muxer::Finish() {
  if (const int r = av_write_trailer(context_); r < 0) Fail("finishing the file failed", r);
  if (const int r = CloseFile(); r < 0) Fail("writing failed", r);
  if (!contentTag_.empty()) WriteContentTag();
  if (kind_.sequence) {
    for (; renamed_ < frames_; ++renamed_)
      PutInPlace(TempName(kFirstSequenceNumber + renamed_), FinalName(kFirstSequenceNumber + renamed_), overwrite_);
  } else if (!temp_.empty()) {
    PutInPlace(temp_, path_, overwrite_);
  }
  if (!temp_.empty() && Durable()) plat::SyncFolder(temp_.parent_path());  // the renames made durable
  finished_ = true;
}

void Muxer::Fail(const std::string& what, int code) const {
  throw std::runtime_error(path_.string() + ": " + what + ": " + av::ErrorText(code));
}

int Muxer::CloseFile() {
  if (!context_ || (context_->oformat->flags & AVFMT_NOFILE) || !context_->pb) return 0;
  if (kind_.url) return avio_closep(&context_->pb);
  const int r = CloseDescriptorIo(context_->pb, Durable());
  context_->pb = nullptr;
  return r;
}

void Muxer::Close() {
  CloseFile();
  avformat_free_context(context_);
  context_ = nullptr;
  if (!finished_) RemoveTemporaries();
}

// The digest of the packets as a reader of the file gets them (the muxer may have rewritten
// what it was given, as it does H.264's start codes), written over the value the tag was given
// in the header, in place.
void Muxer::WriteContentTag() {
  std::string digest;
  try {
    digest = DigestOf(temp_);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path_.string() + ": cannot record the content digest: " + e.what());
  }
  const int fd = open(temp_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) Fail("cannot record the content digest", AVERROR(errno));
  std::string head(kHeaderBytes, '\0');
  ssize_t n = 0;
  while ((n = pread(fd, head.data(), head.size(), 0)) < 0 && errno == EINTR) {
  }
  head.resize(std::size_t(std::max<ssize_t>(n, 0)));
  const std::size_t at = head.find(kContentToCome);
  int r = at == std::string::npos || head.find(kContentToCome, at + 1) != std::string::npos ? AVERROR_BUG : 0;
  if (r == 0 && pwrite(fd, digest.data(), digest.size(), off_t(at)) != ssize_t(digest.size())) r = AVERROR(errno);
  close(fd);
  if (r < 0) Fail("cannot record the content digest", r);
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
