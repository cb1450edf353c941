#include "app/media/ClipPackets.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/av/NalUnits.h"
#include "app/media/ClipSource.h"

namespace vorlent {
namespace {

// A video packet as the first reading found it.
struct Seen {
  int32_t frame;
  bool key, cut;  // a stretch may start here, as far as the packet itself tells
  int64_t pts, pos;
};

}  // namespace

ClipPackets::ClipPackets(const ClipSource& clip, bool eachFrameAlone)
    : clip_(clip), demuxer_(clip.path()), stream_(clip.stream()->index), eachFrameAlone_(eachFrameAlone) {
  demuxer_.Use(stream_);
  if (!eachFrameAlone_) FindStretches();
}

void ClipPackets::FindStretches() {
  const AVCodecParameters& par = *clip_.stream()->codecpar;
  const bool h264 = par.codec_id == AV_CODEC_ID_H264, units = h264 || par.codec_id == AV_CODEC_ID_HEVC;
  const int lengthSize = av::NalLengthSize(par);
  if (h264) av::NoteParameterSetIds(av::HeaderUnits(par), parameterSetIds_);
  std::vector<int64_t> stamps(std::size_t(clip_.FrameCount()));
  for (int32_t i = 0; i < clip_.FrameCount(); ++i) stamps[std::size_t(i)] = clip_.FrameStamp(i);
  std::vector<Seen> seen;
  seen.reserve(stamps.size());
  while (demuxer_.Next(stream_, packet_.get())) {
    const auto at = std::lower_bound(stamps.begin(), stamps.end(), packet_->pts);
    if (packet_->pts == AV_NOPTS_VALUE || at == stamps.end() || *at != packet_->pts) {
      refusal_ = "its video packets are not one for each frame it shows";
      return;
    }
    bool cut = packet_->flags & AV_PKT_FLAG_KEY;
    if (units) {
      // Only some key frames let go of every frame before them (an H.264 IDR frame, not
      // another I frame, after which frames may still refer across it).
      const std::vector<av::NalUnit> found = av::NalUnits(packet_->data, std::size_t(packet_->size), lengthSize);
      if (h264) av::NoteParameterSetIds(found, parameterSetIds_);
      cut = cut && std::any_of(found.begin(), found.end(),
                               [&](const av::NalUnit& u) { return av::StartsAfresh(par.codec_id, u); });
    }
    seen.push_back({int32_t(at - stamps.begin()), bool(packet_->flags & AV_PKT_FLAG_KEY), cut, packet_->pts,
                    packet_->pos});
    av_packet_unref(packet_.get());
  }
  if (seen.size() != stamps.size()) {
    refusal_ = "its video packets are not one for each frame it shows";
    return;
  }
  // A stretch starts where every packet before shows an earlier frame and every packet from
  // there on a later one: with packets a permutation of the frames, where the packets before
  // are exactly the frames before.
  int32_t highest = -1;
  for (std::size_t j = 0; j < seen.size(); ++j) {
    reorderDepth_ = std::max(reorderDepth_, int(int64_t(j) - seen[j].frame));
    if (seen[j].cut && highest == int32_t(j) - 1 && seen[j].frame == int32_t(j)) {
      if (!starts_.empty()) starts_.back().count = int32_t(j) - starts_.back().frame;
      starts_.push_back({seen[j].frame, 0, seen[j].pts, seen[j].pos});
    } else if (seen[j].key) {
      openGroups_ = true;
    }
    highest = std::max(highest, seen[j].frame);
  }
  if (starts_.empty() || starts_.front().frame != 0) {
    refusal_ = "its first frame is not one that decodes on its own";
    starts_.clear();
    return;
  }
  starts_.back().count = int32_t(seen.size()) - starts_.back().frame;
}

ClipPackets::Stretch ClipPackets::StretchOf(int32_t frame) const {
  if (eachFrameAlone_ || starts_.empty()) return {frame, frame + 1};
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), frame,
                                      [](int32_t f, const Start& s) { return f < s.frame; });
  const Start& s = *(after - 1);
  return {s.frame, s.frame + s.count};
}

void ClipPackets::Lost(int32_t frame) const {
  throw std::runtime_error(clip_.path().string() + ": the packet of frame " + std::to_string(frame) +
                           " cannot be found for copying; give --reencode");
}

std::vector<ClipPackets::Coded> ClipPackets::Read(Stretch stretch) {
  const int64_t wanted = clip_.FrameStamp(stretch.first);
  const auto start = std::lower_bound(starts_.begin(), starts_.end(), stretch.first,
                                      [](const Start& s, int32_t f) { return s.frame < f; });
  // Where the format is sought by bytes, from the stretch before: the block of the file that
  // holds a frame's first byte may begin with the end of the frame before it, which the parser
  // would give out as a packet with this frame's time. From one stretch earlier, it has found
  // the frames' edges by then.
  int64_t pos = -1;
  if (start != starts_.end() && start->frame == stretch.first) pos = (start == starts_.begin() ? start : start - 1)->pos;
  if (next_ < 0 || stretch.first != next_) demuxer_.Seek(stream_, wanted, pos);
  // The stretch's first packet, then the others as they follow it.
  std::vector<Coded> packets;
  const auto count = std::size_t(stretch.end - stretch.first);
  while (packets.size() < count && demuxer_.Next(stream_, packet_.get())) {
    const int64_t t = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (packets.empty() && (t != wanted || !(packet_->flags & AV_PKT_FLAG_KEY) || (packet_->flags & AV_PKT_FLAG_DISCARD))) {
      av_packet_unref(packet_.get());
      if (t != AV_NOPTS_VALUE && t > wanted && eachFrameAlone_) Lost(stretch.first);
      continue;
    }
    const int32_t frame = packets.empty() ? stretch.first : clip_.IndexOfStamp(t);
    if (frame < stretch.first || frame >= stretch.end) Lost(frame);
    packets.push_back({av::NewPacket(), frame});
    av_packet_move_ref(packets.back().packet.get(), packet_.get());
  }
  if (packets.size() < count) Lost(stretch.first + int32_t(packets.size()));
  next_ = stretch.end;
  return packets;
}

}  // namespace vorlent
