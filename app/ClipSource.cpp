/*
 * Delivers numbered frames of a video file as ARGB pixels. The constructor opens the file and
 * reads all its packets once to list the frame times, which leaves the input at its end, so the
 * first ReadFrame has to seek. ReadFrame either decodes on or goes through SeekTo, repeats
 * DecodeNext until the wanted number is reached, and converts the frame held in frame_. current_
 * ties that frame to its number, and the sorted time lists tie numbers to timestamps.
 */
#include "app/ClipSource.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlent {

ClipSource::ClipSource(const std::filesystem::path& path) : path_(path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw std::runtime_error(path.string() + ": no such file");
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error(path.string() + ": is a folder, not a video file");
  input_ = av::OpenInput(path.string());
  const int best = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best < 0) throw std::runtime_error(path.string() + ": has no video stream");
  stream_ = input_->streams[best];
  // This has to come before Index, so that its pass over the file can skip the other streams'
  // packets.
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (int(i) != best) input_->streams[i]->discard = AVDISCARD_ALL;
  decoder_ = av::OpenDecoder(path.string(), stream_);
  if (decoder_->width <= 0 || decoder_->height <= 0) throw std::runtime_error(path.string() + ": its video has no size");
  // The average rate is preferred; if the file gives neither rate, frameRate_ keeps its default of
  // 25/1.
  const AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) frameRate_ = rate;
  Index();
  if (pts_.empty()) throw std::runtime_error(path.string() + ": its video stream has no frames");
}

ClipSource::~ClipSource() = default;

// Every frame's time from the packets, without decoding: the count is exact, and a frame's
// number is its place among them in time order.
void ClipSource::Index() {
  while (true) {
    const int r = av_read_frame(input_.get(), packet_.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) throw std::runtime_error(path_.string() + ": reading failed: " + av::ErrorText(r));
    // Packets flagged for discard are decoded but not shown, so counting them would shift the
    // number of every later frame.
    if (packet_->stream_index == stream_->index && !(packet_->flags & AV_PKT_FLAG_DISCARD)) {
      int64_t t = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      // With no time at all, a packet is put one tick after the one read before it, which keeps
      // file order.
      if (t == AV_NOPTS_VALUE) t = pts_.empty() ? 0 : pts_.back() + 1;
      pts_.push_back(t);
      if (packet_->flags & AV_PKT_FLAG_KEY) keyPts_.push_back(t);
    }
    av_packet_unref(packet_.get());
  }
  // Packets come in decoding order, where frames that refer to later ones follow them: times 0, 3,
  // 1, 2 become frames 0 to 3 here.
  std::sort(pts_.begin(), pts_.end());
  // Equal times would give one timestamp two numbers, and IndexOf needs a single answer.
  pts_.erase(std::unique(pts_.begin(), pts_.end()), pts_.end());
  std::sort(keyPts_.begin(), keyPts_.end());
  // A file that marks no key frames is decoded from its first frame, and keyPts_ is never empty
  // when SeekTo looks into it.
  if (keyPts_.empty() && !pts_.empty()) keyPts_.push_back(pts_.front());
  current_ = -1;
  drained_ = true;  // forces a seek before the first frame
}

double ClipSource::FrameTime(int32_t index) const {
  const double tb = av_q2d(stream_->time_base);
  // index must not be negative, but it may run past the end: with 100 frames at 25 per second,
  // FrameTime(100) is the start of frame 99 plus 0.04 s, the end of the clip.
  if (index < FrameCount()) return double(pts_[index] - pts_.front()) * tb;
  // Past the last frame: its start plus whole frame durations.
  return double(pts_.back() - pts_.front()) * tb + double(index - FrameCount() + 1) / av_q2d(frameRate_);
}

double ClipSource::StartTime() const { return double(pts_.front()) * av_q2d(stream_->time_base); }

int32_t ClipSource::IndexOf(int64_t pts) const {
  // A time between two frames gives the later one, and a time after the last gives FrameCount().
  return int32_t(std::lower_bound(pts_.begin(), pts_.end(), pts) - pts_.begin());
}

void ClipSource::SeekTo(int32_t index) {
  const int64_t target = pts_[index];
  // upper_bound finds the first key frame after the target, so the one before it is the last at or
  // before it: with keys at 0, 50 and 100, target 70 starts from 50. A target before the first key
  // frame uses the first.
  auto key = std::upper_bound(keyPts_.begin(), keyPts_.end(), target);
  const int64_t keyPts = key == keyPts_.begin() ? keyPts_.front() : *std::prev(key);
  const int r = av_seek_frame(input_.get(), stream_->index, keyPts, AVSEEK_FLAG_BACKWARD);
  if (r < 0) throw std::runtime_error(path_.string() + ": cannot seek to frame " + std::to_string(index) + ": " + av::ErrorText(r));
  // The decoder still holds frames and references from the old position, and after draining it
  // accepts no packets until it is flushed.
  avcodec_flush_buffers(decoder_.get());
  drained_ = false;
  current_ = -1;
}

bool ClipSource::DecodeNext() {
  while (true) {
    const int r = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (r == 0) {
      const int64_t t = frame_->best_effort_timestamp;
      // lower_bound turns the time into a frame number; a frame without one is counted as the
      // successor of the frame before it.
      current_ = t == AV_NOPTS_VALUE ? current_ + 1 : IndexOf(t);
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) throw std::runtime_error(path_.string() + ": decoding failed: " + av::ErrorText(r));
    if (drained_) return false;
    if (!av::SendNextPacket(input_.get(), stream_, decoder_.get(), packet_.get(), path_.string())) drained_ = true;
  }
}

void ClipSource::ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) {
  if (index < 0 || index >= FrameCount())
    throw std::runtime_error(path_.string() + ": has no frame " + std::to_string(index));
  // frame_ is kept between calls, so asking for the same frame at another size or quality only
  // converts it again.
  if (index != current_) {
    // Straight on when no key frame lies between the frame held and the one wanted.
    const bool forward = current_ >= 0 && index > current_ && !drained_ &&
                         std::upper_bound(keyPts_.begin(), keyPts_.end(), pts_[current_]) ==
                             std::upper_bound(keyPts_.begin(), keyPts_.end(), pts_[index]);
    // Equal upper bounds mean both frames share a key frame. With keys at 0, 50 and 100, going
    // from 20 to 40 decodes on, while going from 20 to 60 seeks to 50 and saves decoding the
    // frames between.
    if (!forward) SeekTo(index);
    // The frames passed on the way are decoded because the wanted one may depend on them, but they
    // are not converted.
    do {
      if (!DecodeNext())
        throw std::runtime_error(path_.string() + ": frame " + std::to_string(index) + " could not be decoded");
    } while (current_ < index);
  }
  const int w = into.bounds.right - into.bounds.left, h = into.bounds.bottom - into.bounds.top;
  const bool scaled = w != frame_->width || h != frame_->height;
  // At high quality Lanczos is used only when the size changes; at equal size bicubic is enough,
  // since only the pixel format is converted.
  const int flags = quality == plat::kDVLowQuality ? SWS_FAST_BILINEAR : scaled ? SWS_LANCZOS : SWS_BICUBIC;
  // sws_getCachedContext either returns the context it is given or frees it and makes another, so
  // the handle must let go first and then take whatever comes back.
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame_->width, frame_->height, AVPixelFormat(frame_->format), w, h,
                                     AV_PIX_FMT_ARGB, flags, nullptr, nullptr, nullptr));
  if (!scaler_) throw std::runtime_error(path_.string() + ": cannot convert its pixels to ARGB");
  const int cs = frame_->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame_->colorspace);
  const int fullRange = frame_->color_range == AVCOL_RANGE_JPEG;
  const std::array<int, 8> key{frame_->width, frame_->height, frame_->format, w, h, flags, cs, fullRange};
  // A rebuilt context starts with default colour settings, so they are set again whenever a value
  // that shapes the context, the matrix or the range changes. The key starts as all zeros, which
  // no real frame size matches, so the first frame sets them too.
  if (key != scalerKey_) {
    int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
    // The current settings are read first so that only the source's matrix and range are replaced.
    sws_getColorspaceDetails(scaler_.get(), &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(cs), fullRange, table, dstRange, brightness, contrast,
                             saturation);
    scalerKey_ = key;
  }
  uint8_t* dst[4] = {into.baseAddr, nullptr, nullptr, nullptr};
  // ARGB is packed into a single plane, and the stride comes from the target map because its rows
  // may be longer than w * 4 bytes.
  const int dstStride[4] = {into.rowBytes, 0, 0, 0};
  sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, dst, dstStride);
}

}  // namespace vorlent
