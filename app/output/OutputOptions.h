// What an output is asked to be: its name, container, encoders and their settings, the frames'
// shape and clock, its sound tracks and what passes on from the clip.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/av/Av.h"
#include "app/colour/ColourConversion.h"

namespace vorlent {

// A sound track of the output: encoded from samples at this rate and layout, or with
// `copy` its source's packets as they are.
struct SoundTrack {
  int sampleRate = 0;
  AVChannelLayout layout{};
  const AVStream* source = nullptr;  // its language and other tags pass on
};

struct OutputOptions {
  std::filesystem::path path;   // a file, a pattern like frames/%05d.png, "-", "pipe:N" or a URL
  std::string format;           // the muxer by name; default: by the path's extension
  bool overwrite = false;       // an existing output is replaced, else refused
  std::filesystem::path input;  // never written over, even with overwrite
  int64_t expectedFrames = 1;   // of a sequence, whose names are checked before the run
  int width = 0, height = 0;
  AVRational frameRate{25, 1};
  // Frames come with their own times; when they vary, on this clock. A format that needs a
  // constant rate gets frames repeated or dropped at frameRate instead.
  bool constantRate = true;
  AVRational timeBase{1, 25};
  std::string codec;  // empty: H.264 where the format takes it, else the format's own
  std::optional<double> crf;
  std::string preset;
  std::string pixelFormat;  // empty: the clip's chroma subsampling where the encoder takes it
  AVPixelFormat sourcePixelFormat = AV_PIX_FMT_NONE;
  VideoColour colour;    // the clip's tags, which the output carries
  // The clip's fields, which the whole frames keep: interlaced ones are coded or marked so.
  AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
  bool fastest = false;  // without a preset: the encoder's fastest one, for previews
  // Fewer frames in flight in the encoder, where memory is short: 0 and -1 leave its own.
  int encoderThreads = 0;
  int encoderLookahead = -1;
  AVRational sampleAspect{1, 1};
  const AVStream* sourceVideo = nullptr;  // its tags pass on
  bool still = false;                     // one picture into a single file
  std::string audioCodec;                 // empty: AAC where the format takes it; "copy" keeps the packets
  std::vector<SoundTrack> sound;
  // What else passes on from the clip: its tags, the chapters and subtitle packets that lie
  // between these times (seconds on the clip's clock), moved to start at 0.
  const AVFormatContext* source = nullptr;
  double sourceStart = 0, sourceEnd = 0;
  const std::vector<av::Packet>* subtitles = nullptr;
  std::map<std::string, std::string> tags;  // the container's own, beside the clip's
  // Given, each chapter carries this tag with "INDEX ID": its place among the clip's chapters
  // and its id there, which a muxer may rewrite.
  std::string chapterTag;
  // Given, the container holds this tag with the ContentDigest of its video and sound packets
  // (a Matroska file, written to a file).
  std::string contentTag;
  // Video packets of these parameters are copied as they are (WriteVideoPacket) instead of
  // frames encoded; their time base is 1/frameRate.
  const AVCodecParameters* videoPackets = nullptr;
  // The clip's video, whose coded frames are copied beside frames encoded in its codec with its
  // parameters (WriteCoded); the writer throws CodedCopyRefused when it cannot match them.
  const AVCodecParameters* copyFrom = nullptr;
  // With copyFrom: the ids of the clip's parameter sets, which frames encoded anew keep clear
  // of; the most frames its packets lie ahead of the frames shown at their places; and where
  // output frame k starts in seconds (k < 0: before the first, on the frame rate), from which
  // every video packet's decoding time is set, copied or encoded alike.
  std::set<int> copyParameterSetIds;
  int copyReorderDepth = 0;
  std::function<double(int64_t)> frameStart;
  // With copyFrom: the output is joined after another piece that ends on frames encoded anew,
  // so that its first copied frame takes the clip's parameter sets along where encoded frames
  // may have replaced them (RepeatsParameterSets), as in a run in one piece.
  bool copyJoinedAfter = false;
};

}  // namespace vorlent
