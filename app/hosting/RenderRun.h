// One render run of the effect over a session's frames, as an editor drives it: the
// information request, begin, one frame call per frame, end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

struct RunSettings {
  int32_t startFrame = 0;         // the effect's first frame in the clip
  int32_t frameCount = 0;         // the whole effect's, which the begin call gets
  int16_t width = 0, height = 0;  // of the rendered frames
  bool proxy = false;
  // The frame calls: renderFrom to renderTo - 1 of the effect's frames (default all), so that
  // a piece of a run gets the effect's own frame indices.
  int32_t renderFrom = 0;
  std::optional<int32_t> renderTo;
};

struct RunOutcome {
  plat::HYPluginResult result = plat::kPluginOK;  // the first result other than kPluginOK
  std::string failedStep;                         // "the begin call", "frame 12", "the end call"; empty on success
  int32_t framesRendered = 0;
  bool stopped = false;  // onFrame asked to stop
};

// The effect's entry: a loaded module's, or the effect's code linked in.
using EffectCall = std::function<plat::HYPluginResult(plat::HYPluginSelector, plat::HYPluginParams&)>;
EffectCall CallOf(const PluginModule& plugin);

// Each rendered frame goes to onFrame(frame, renderFrame), which returns false to stop the run.
// A failing step stops the run; end is always sent, also before an exception from onFrame is
// passed on.
RunOutcome RenderRun(const EffectCall& effect, HostSession& session, const RunSettings& settings,
                     const std::function<bool(const plat::PixMap& frame, int32_t renderFrame)>& onFrame);

// What failed, in words, with what the session last could not do (a frame it could not fetch).
std::string RunFailure(const RunOutcome& outcome, const HostSession& session);

}  // namespace vorlent
