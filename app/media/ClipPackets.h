// The coded frames of a clip's video, packet by packet, for an output that copies the frames it
// leaves as they were instead of encoding them again. A reading of its own, beside the one the
// frames are decoded from.
//
// The clip is copied in stretches that decode on their own: a frame each where every frame is
// a picture of its own; where frames depend on each other, from an IDR frame that no frame
// after it shows before it, and before which no frame shows after it, up to the next such one.
// Such a stretch refers to no frame outside it and is shown in the order it lies in the file,
// so that stretches of the clip and stretches encoded anew follow each other as one stream.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/av/Av.h"
#include "app/media/ClipDemuxer.h"

namespace vorlent {

class ClipSource;

class ClipPackets {
 public:
  // Frames [first, end) in presentation order.
  struct Stretch {
    int32_t first = 0, end = 0;
  };
  // A packet and the frame it shows.
  struct Coded {
    av::Packet packet;
    int32_t frame;
  };

  // With `eachFrameAlone` every key frame stands alone and the file is not read to find the
  // stretches. Throws std::runtime_error "PATH: reason" when the file cannot be read.
  ClipPackets(const ClipSource& clip, bool eachFrameAlone);

  // Why the clip's packets cannot be copied at all; empty when they can.
  const std::string& refusal() const { return refusal_; }
  Stretch StretchOf(int32_t frame) const;
  // The most frames a packet lies ahead of the frame shown at its place in decoding order.
  int reorderDepth() const { return reorderDepth_; }
  // The ids of the parameter sets the clip's H.264 carries, which frames encoded anew keep clear of.
  const std::set<int>& parameterSetIds() const { return parameterSetIds_; }
  // Whether some of its key frames start no stretch: frames around them refer across them
  // (open groups of pictures), so that a stretch runs on to the next IDR frame.
  bool openGroups() const { return openGroups_; }

  // The stretch's packets in decoding order, asked for in increasing order. Throws when the
  // file does not hold them as it did when it was read first.
  std::vector<Coded> Read(Stretch stretch);

 private:
  struct Start {
    int32_t frame;   // the first frame of a stretch in presentation order
    int32_t count;   // its packets
    int64_t pts, pos;
  };
  void FindStretches();
  [[noreturn]] void Lost(int32_t frame) const;

  const ClipSource& clip_;
  ClipDemuxer demuxer_;
  int stream_;
  const bool eachFrameAlone_;
  std::vector<Start> starts_;
  std::string refusal_;
  int reorderDepth_ = 0;
  bool openGroups_ = false;
  std::set<int> parameterSetIds_;
  av::Packet packet_ = av::NewPacket();
  int32_t next_ = -1;  // the stretch the reading is at, -1 before the first seek
};

}  // namespace vorlent
