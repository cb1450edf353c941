// The coded frames of a clip's video, packet by packet, for an output that copies the frames it
// leaves as they were instead of encoding them again. A reading of its own, beside the one the
// frames are decoded from.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/av/Av.h"
#include "app/media/ClipDemuxer.h"

namespace vorlent {

class ClipSource;

class ClipPackets {
 public:
  // Throws std::runtime_error "PATH: reason" when the file cannot be read.
  explicit ClipPackets(const ClipSource& clip);

  // Frame `index`'s packet as the file holds it, asked for in increasing order. Throws when the
  // file holds no packet for it.
  av::Packet Of(int32_t index);

 private:
  const ClipSource& clip_;
  ClipDemuxer demuxer_;
  int stream_;
  av::Packet packet_ = av::NewPacket();
  int32_t next_ = -1;  // the frame the reading is at, -1 before the first seek
};

}  // namespace vorlent
