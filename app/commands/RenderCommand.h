// `vorlent render`: the effect over a real clip, encoded with its sound.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/ClipTime.h"
#include "app/segments/Segments.h"

namespace vorlent {

struct RenderOptions {
  std::filesystem::path bundle, clip, output;
  std::string format;  // the muxer by name; default: by the output's extension
  bool overwrite = false;
  int32_t fadeIn = 0, fadeOut = 0;
  ClipTime from;                   // the output's first frame in the clip
  std::optional<ClipTime> frames;  // its length; default: to the clip's end
  // The effect over these stretches only, one run each; the output's other frames are the
  // clip's, untouched. None: the effect over the whole output.
  std::vector<TimeRange> at;
  // Every frame encoded, even where ranges leave frames the clip's own coded ones could be copied.
  bool reencode = false;
  bool proxy = false;
  bool checkOnly = false;  // the options and the clip checked as the run would, nothing rendered
  std::optional<std::pair<int, int>> size;  // default: the clip's
  std::optional<double> crf;
  std::string preset, codec;
  std::string audioCodec, pixelFormat;  // empty: the defaults
  bool tolerateDamage = false;          // keep an output whose clip had damage concealed
  bool quiet = false;
  // Only this piece of the run, for `vorlent join`: into Matroska, its sound as PCM.
  std::optional<Segment> segment;
  std::string look;  // where the look came from, for the summary
};

// Returns the exit status; throws std::runtime_error with a one-line reason on failure (a
// UsageError when the options do not fit the clip), having left no output behind.
int RunRender(const RenderOptions& options, std::ostream& out);

class ClipSource;
// The size the effect renders at: --size, else the clip's (half of HD for a proxy); throws
// when the effect cannot take it.
std::pair<int16_t, int16_t> FrameSize(const std::optional<std::pair<int, int>>& size, const ClipSource& clip,
                                      bool proxy);

// "1280x720" into width and height of 1 to 32767; nullopt when it is not such a size.
std::optional<std::pair<int, int>> ParseSize(const std::string& text);

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT while a render runs.
bool Interrupted();

}  // namespace vorlent
