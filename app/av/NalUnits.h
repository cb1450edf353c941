// The units of an H.264 or HEVC stream as its packets carry them: after a start code (Annex B, as in
// MPEG-TS) or each after its length (as in MP4 and Matroska, whose header then holds the
// parameter sets). Enough of them is read to tell where a stream can be cut, which parameter
// set ids it uses, and to write an encoder's packets the way the clip's are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "app/av/Av.h"

namespace vorlent::av {

struct NalUnit {
  const uint8_t* data;  // from the unit's header byte
  std::size_t size;
};

// The bytes that give each unit's length in the stream's packets: 0 for start codes. Read from
// an MP4-style header (avcC, hvcC); any other header means start codes.
int NalLengthSize(const AVCodecParameters& stream);
std::vector<NalUnit> NalUnits(const uint8_t* data, std::size_t size, int lengthSize);
// The parameter sets an MP4-style header carries, or the units of any other header.
std::vector<NalUnit> HeaderUnits(const AVCodecParameters& stream);

constexpr int kH264Idr = 5, kH264Sps = 7, kH264Pps = 8;
inline int H264Type(const NalUnit& unit) { return unit.size > 0 ? unit.data[0] & 0x1f : -1; }
inline int HevcType(const NalUnit& unit) { return unit.size > 0 ? unit.data[0] >> 1 & 0x3f : -1; }
// Whether the unit starts a stretch that refers to nothing before it: an H.264 IDR frame, an
// HEVC random access point (whose frames after it refer to nothing before it; leading frames
// that show before it and may, are for the caller to rule out).
bool StartsAfresh(AVCodecID codec, const NalUnit& unit);
// The id a sequence (SPS) or picture (PPS) parameter set is known by; -1 for another unit.
int H264ParameterSetId(const NalUnit& unit);
// Notes the ids of the parameter sets among `units` into `ids`.
void NoteParameterSetIds(const std::vector<NalUnit>& units, std::set<int>& ids);

// Annex B units rewritten each after its length in `lengthSize` bytes; unchanged for 0.
std::vector<uint8_t> WithLengths(const uint8_t* data, std::size_t size, int lengthSize);
// Units written the way a stream of that length size writes them (start codes for 0).
std::vector<uint8_t> Written(const std::vector<NalUnit>& units, int lengthSize);

}  // namespace vorlent::av
