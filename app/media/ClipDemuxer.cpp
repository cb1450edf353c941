#include "app/media/ClipDemuxer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vorlent {
namespace {

// Repeated decoder errors without a frame in between: the stream is beyond concealing.
constexpr int kMaxErrorsInARow = 1000;

// Called once folders and regular files are ruled out, so the last line covers whatever other kind
// remains.
std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe or FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Goes from the general to the particular so that the first failure gives the clearest message.
// stat follows symbolic links, so a link to a regular file passes.
void CheckFile(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0)
    throw std::runtime_error(name + ": " + (errno == ENOENT ? std::string("no such file") : std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(name + ": is a folder, not a video file");
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(name + ": is " + KindOf(st.st_mode) +
                             "; a clip is read at random, so save it to a file first");
  if (access(name.c_str(), R_OK) != 0) throw std::runtime_error(name + ": cannot read it: " + std::strerror(errno));
  if (st.st_size == 0) throw std::runtime_error(name + ": the file is empty");
}

// URLs skip the file checks, since stat knows only local paths. A failed avformat_open_input frees
// the context itself; after success the av::Input owns it before the stream search can throw.
av::Input OpenFile(const std::string& name) {
  if (!av::IsUrl(name)) CheckFile(name);
  AVFormatContext* raw = nullptr;
  if (const int r = avformat_open_input(&raw, av::FFmpegName(name).c_str(), nullptr, nullptr); r < 0)
    throw std::runtime_error(name + ": " +
                             (r == AVERROR_INVALIDDATA ? "not a video file FFmpeg can read"
                              : r == AVERROR_EOF       ? "the file is cut short"
                                                       : av::ErrorText(r)));
  av::Input input(raw);
  if (const int r = avformat_find_stream_info(raw, nullptr); r < 0)
    throw std::runtime_error(name + ": cannot read its streams (" + av::ErrorText(r) + "); the file may be damaged");
  return input;
}

}  // namespace

// The initialisers rely on the members' declaration order: name_ is needed to open the file, and
// input_ to size the per-stream vectors. Every stream starts discarded until Use asks for it.
ClipDemuxer::ClipDemuxer(const std::filesystem::path& path)
    : name_(path.string()), input_(OpenFile(name_)), queues_(input_->nb_streams), used_(input_->nb_streams, false) {
  for (unsigned i = 0; i < input_->nb_streams; ++i) input_->streams[i]->discard = AVDISCARD_ALL;
}

// The lock is held during the callbacks, so onPacket must not call Use, Next, Rewind or a seek on
// this demuxer: the mutex is not recursive.
void ClipDemuxer::Scan(const std::function<void(const AVPacket&)>& onPacket) {
  const std::lock_guard lock(mutex_);
  std::vector<AVDiscard> kept(input_->nb_streams);
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    kept[i] = input_->streams[i]->discard;
    input_->streams[i]->discard = AVDISCARD_DEFAULT;
  }
  while (true) {
    const int r = av_read_frame(input_.get(), packet_.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) throw std::runtime_error(name_ + ": reading failed: " + av::ErrorText(r));
    const AVStream* s = input_->streams[packet_->stream_index];
    const int64_t t = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
    // Streams may tick at different rates, so times are compared with their time bases: 900 at
    // 1/90000 (10 ms) is earlier than 20 at 1/1000 (20 ms).
    if (t != AV_NOPTS_VALUE &&
        (first_.stream < 0 || av_compare_ts(t, s->time_base, first_.ts, input_->streams[first_.stream]->time_base) < 0))
      first_ = {packet_->stream_index, t};
    // The packet is lent for the call only; a callback that wants to keep it must take its own
    // reference.
    onPacket(*packet_);
    av_packet_unref(packet_.get());
  }
  for (unsigned i = 0; i < input_->nb_streams; ++i) input_->streams[i]->discard = kept[i];
  RewindLocked();
}

void ClipDemuxer::Rewind() {
  const std::lock_guard lock(mutex_);
  RewindLocked();
}

// The caller holds the mutex. r starts negative so that the byte seek to 0 runs both when the
// timed seek fails and when it is not tried, as before Scan has found a first packet.
void ClipDemuxer::RewindLocked() {
  AVFormatContext* f = input_.get();
  int r = -1;
  // To the earliest packet on its own stream's clock: seeking on another stream's lands the
  // rest at that one's time, past a sound encoder's priming at the start.
  if (!(f->iformat->flags & AVFMT_TS_DISCONT) && first_.stream >= 0)
    r = av_seek_frame(f, first_.stream, first_.ts, AVSEEK_FLAG_BACKWARD);
  if (r < 0) r = av_seek_frame(f, -1, 0, AVSEEK_FLAG_BYTE);
  Moved(r, "its start");
}

void ClipDemuxer::Use(int stream) {
  const std::lock_guard lock(mutex_);
  used_[std::size_t(stream)] = true;
  input_->streams[stream]->discard = AVDISCARD_DEFAULT;
}

// Waiting packets go first, which keeps file order and still serves a stream after another one has
// read to the file's end. If sound asks and three picture packets come before its own, those three
// are queued for the pictures.
bool ClipDemuxer::Next(int stream, AVPacket* packet) {
  const std::lock_guard lock(mutex_);
  auto& queue = queues_[std::size_t(stream)];
  if (!queue.empty()) {
    av_packet_move_ref(packet, queue.front().get());
    queue.pop_front();
    return true;
  }
  while (true) {
    const int r = av_read_frame(input_.get(), packet);
    if (r == AVERROR_EOF) return false;
    if (r < 0) throw std::runtime_error(name_ + ": reading failed: " + av::ErrorText(r));
    const int s = packet->stream_index;
    if (s == stream) return true;
    if (used_[std::size_t(s)]) {
      av::Packet kept = av::NewPacket();
      // Moving the reference leaves the caller's packet blank for the next av_read_frame.
      av_packet_move_ref(kept.get(), packet);
      queues_[std::size_t(s)].push_back(std::move(kept));
    } else {
      av_packet_unref(packet);
    }
  }
}

void ClipDemuxer::Seek(int stream, int64_t pts, int64_t pos) {
  const std::lock_guard lock(mutex_);
  // FFmpeg gives a packet of unknown position a pos of -1; the seek then goes by time even in
  // these formats.
  const bool byBytes = (input_->iformat->flags & AVFMT_TS_DISCONT) && pos >= 0;
  Moved(byBytes ? av_seek_frame(input_.get(), stream, pos, AVSEEK_FLAG_BYTE)
                : av_seek_frame(input_.get(), stream, pts, AVSEEK_FLAG_BACKWARD),
        "a key frame");
}

void ClipDemuxer::SeekTime(int stream, double seconds) {
  // A tenth of a second early, so that the sound decoder has settled by the time asked for.
  const std::lock_guard lock(mutex_);
  const double early = seconds - 0.1;
  // Rounds down for negative times too: -4.5 ticks become -5, where the cast alone would give -4,
  // a later time.
  const int64_t ts = int64_t(std::floor(early / av_q2d(input_->streams[stream]->time_base)));
  Moved(av_seek_frame(input_.get(), stream, ts, AVSEEK_FLAG_BACKWARD), "a time");
}

// The caller holds the mutex. A failed seek throws before the queues and the generation change;
// after a good one the queued packets belong to the old place and must go.
void ClipDemuxer::Moved(int r, const std::string& where) {
  if (r < 0) throw std::runtime_error(name_ + ": cannot seek to " + where + ": " + av::ErrorText(r));
  for (auto& q : queues_) q.clear();
  ++generation_;
}

StreamDecoder::StreamDecoder(ClipDemuxer& demuxer, int stream)
    : demuxer_(demuxer),
      stream_(demuxer.stream(stream)),
      codec_(av::OpenDecoder(demuxer.name(), stream_)),
      generation_(demuxer.generation()) {
  demuxer_.Use(stream);
}

// Several moves between two calls show up as one. The flush also ends draining, so a decoder that
// had reached the end accepts packets again.
bool StreamDecoder::Moved() {
  if (generation_ == demuxer_.generation()) return false;
  generation_ = demuxer_.generation();
  avcodec_flush_buffers(codec_.get());
  drained_ = false;
  return true;
}

void StreamDecoder::Feed() {
  if (!demuxer_.Next(stream_->index, packet_.get())) {
    // A null packet tells the decoder that no more input comes, so it gives out the frames it
    // still holds back.
    avcodec_send_packet(codec_.get(), nullptr);
    drained_ = true;
    return;
  }
  const int r = avcodec_send_packet(codec_.get(), packet_.get());
  av_packet_unref(packet_.get());
  if (r < 0 && r != AVERROR(EAGAIN)) ++damaged_;
}

bool StreamDecoder::Receive(AVFrame* frame) {
  Moved();
  for (int errors = 0; errors < kMaxErrorsInARow;) {
    const int r = avcodec_receive_frame(codec_.get(), frame);
    if (r == 0) {
      ++received_;
      if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++damaged_;
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r == AVERROR(EAGAIN)) {
      if (drained_) return false;
      Feed();
      continue;
    }
    ++damaged_;
    ++errors;
  }
  throw std::runtime_error(demuxer_.name() + ": its " + avcodec_get_name(stream_->codecpar->codec_id) +
                           " stream cannot be decoded");
}

}  // namespace vorlent
