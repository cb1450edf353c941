// Which container, encoders and pixel format an output gets from its name and options: choices
// over FFmpeg's tables, made before anything is opened. Each throws std::runtime_error with a
// one-line reason (OptionError for a setting the encoder cannot take) when there is none.
#pragma once

#include <optional>
#include <string>

#include "app/av/Av.h"
#include "app/output/OutputOptions.h"

namespace vorlent {

// What the output's name says it is.
struct OutputKind {
  std::optional<int> pipe;  // an open descriptor: "-", "pipe:" or "pipe:N"
  bool url = false;         // given with its scheme, written by FFmpeg's own protocols
  bool sequence = false;    // a numbered pattern: one picture file per frame
  bool still = false;       // one picture into a single file
  bool pictures() const { return sequence || still; }
};
OutputKind KindOf(const OutputOptions& options);

// Whether the container holds the codec; the transport and program stream muxers, which cannot
// be asked, hold what camcorders, broadcasters and discs put in them.
bool Supports(const AVOutputFormat* format, AVCodecID id);
// Whether the container holds every sound track of a file as it is coded.
bool HoldsEverySound(const AVOutputFormat* format, const AVFormatContext& file);

const AVOutputFormat* ChooseContainer(const OutputOptions& options, const OutputKind& kind);
const AVCodec* ChooseVideoEncoder(const OutputOptions& options, const OutputKind& kind, const AVOutputFormat* format);
// The asked format, or the clip's chroma subsampling where the encoder takes it; pictures get
// what loses least from RGB. Where the clip's chroma subsampling cannot hold an odd frame size, a format of less
// subsampling the encoder takes keeps the size; `note` (when given) then says so.
AVPixelFormat ChoosePixelFormat(const OutputOptions& options, const OutputKind& kind, const AVCodec* codec,
                                std::string* note = nullptr);
// Null when the container has no sound encoder; not for `copy`.
const AVCodec* ChooseSoundEncoder(const OutputOptions& options, const AVOutputFormat* format);
// The encoder's rate nearest the track's (MXF takes 48 kHz only).
int SoundRateFor(const AVOutputFormat* format, const AVCodec* codec, int wanted);
// The encoder's layout nearest the track's: its own where the encoder takes it, else the
// largest the encoder takes that has no more channels.
AVChannelLayout LayoutFor(const AVCodec* codec, const AVChannelLayout& wanted);
// --crf within the encoder's own range, set on it; an OptionError in words when it is not.
void CheckCrf(const AVCodec* codec, AVCodecContext* enc, double crf);
// --preset by a name the encoder knows, set on it; an OptionError naming the encoder's presets
// when it is not.
// What --preset names: the encoder's speed preset when it is a bare word that names no file
// here; a look's preset file otherwise.
bool NamesSpeedPreset(const std::string& value);
void CheckPreset(const AVCodec* codec, AVCodecContext* enc, const std::string& preset);

// The frames an encoder holds: how far it looks ahead by default (for a --preset name, "" for
// its default one or, with `fastest`, its fastest), the least lookahead it takes, and the frames
// it holds beside those and one per thread (references, B-frames, its own queues).
struct EncoderHolds {
  int lookahead = 0, leastLookahead = 0, frames = 6;
};
EncoderHolds EncoderHoldsFor(const AVCodec* codec, const std::string& preset, bool fastest);
// Tells the encoder to look `frames` ahead, where it looks ahead at all.
void CutLookahead(const AVCodec* codec, AVCodecContext* enc, int frames);

// Whether frames of this field order are interlaced, and with the top field shown first.
bool Interlaced(AVFieldOrder order);
bool TopFieldFirst(AVFieldOrder order);
// Whether the encoder codes interlaced frames as such; the others' containers carry the order.
bool CodesInterlaced(const AVCodec* codec);

// All of the choices at once, as the writer makes them.
struct EncoderChoice {
  const AVOutputFormat* container = nullptr;
  const AVCodec* video = nullptr;
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
  const AVCodec* sound = nullptr;  // none for pictures, copied sound, or a container without one
};
EncoderChoice ChooseEncoders(const OutputOptions& options);

}  // namespace vorlent
