#include "app/media/ClipPackets.h"

#include <stdexcept>
#include <string>

#include "app/media/ClipSource.h"

namespace vorlent {

ClipPackets::ClipPackets(const ClipSource& clip) : clip_(clip), demuxer_(clip.path()), stream_(clip.stream()->index) {
  demuxer_.Use(stream_);
}

av::Packet ClipPackets::Of(int32_t index) {
  const int64_t wanted = clip_.FrameStamp(index);
  if (next_ < 0 || index < next_) demuxer_.Seek(stream_, wanted, -1);
  while (demuxer_.Next(stream_, packet_.get())) {
    const int64_t t = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (t == wanted && !(packet_->flags & AV_PKT_FLAG_DISCARD)) {
      next_ = index + 1;
      av::Packet found = av::NewPacket();
      av_packet_move_ref(found.get(), packet_.get());
      return found;
    }
    av_packet_unref(packet_.get());
    if (t != AV_NOPTS_VALUE && t > wanted) break;
  }
  throw std::runtime_error(clip_.path().string() + ": the packet of frame " + std::to_string(index) +
                           " cannot be found for copying; give --reencode");
}

}  // namespace vorlent
