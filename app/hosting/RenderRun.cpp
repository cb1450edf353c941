/*
 * Takes the effect through one run with a single parameter block and a single output buffer, which
 * every frame call reuses. The effect's callbacks reach the session through the block's instance,
 * and the finished pixels go to onFrame before the next call overwrites them. Failures are
 * gathered in the outcome, while an exception from onFrame is held back until the end call has
 * been made.
 */
#include "app/hosting/RenderRun.h"

#include "app/hosting/Results.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace vorlent {

// The lambda holds a reference, so the PluginModule must outlive the returned call.
EffectCall CallOf(const PluginModule& plugin) {
  return [&plugin](plat::HYPluginSelector selector, plat::HYPluginParams& params) {
    return plugin.Call(selector, params);
  };
}

RunOutcome RenderRun(const EffectCall& effect, HostSession& session, const RunSettings& settings,
                     const std::function<bool(const plat::PixMap& frame, int32_t renderFrame)>& onFrame) {
  const plat::Rect frameRect{0, 0, settings.height, settings.width};
  plat::GWorldPtr raw = nullptr;
  if (plat::NewGWorld(&raw, 32, &frameRect, nullptr, nullptr, 0) != plat::noErr)
    throw std::runtime_error("no memory for a " + std::to_string(settings.width) + "x" +
                             std::to_string(settings.height) + " output frame");
  const std::unique_ptr<plat::GrafPort, void (*)(plat::GWorldPtr)> output(raw, &plat::DisposeGWorld);

  plat::HYProcs procs = MakeHostProcs();
  plat::HYPluginParams params = MakeParams(&procs, &session);
  params.getInfo2.selectedFrames = settings.frameCount;
  RunOutcome outcome;
  std::exception_ptr fault;
  auto failed = [&](plat::HYPluginResult r, std::string step) {
    // Only the first failure is recorded: if frame 12 fails and the end call fails too, the
    // outcome still names frame 12. The return value speaks of r alone.
    if (r == plat::kPluginOK || outcome.result != plat::kPluginOK) return r != plat::kPluginOK;
    outcome.result = r;
    outcome.failedStep = std::move(step);
    return true;
  };
  // Nothing has begun yet, so a failure here returns without an end call.
  if (failed(effect(plat::kPlugGetInfo, params), "the information request")) return outcome;

  params.startFrame = settings.startFrame;
  params.frameCount = settings.frameCount;
  params.proxyOnly = settings.proxy ? 1 : 0;
  params.frameRect = frameRect;
  params.frame = output.get();
  if (!failed(effect(plat::kPlugInitialize, params), "the begin call")) {
    // With frameCount 100, renderFrom 40 and renderTo 60, frames 40 to 59 are rendered while the
    // effect still knows of 100.
    for (int32_t i = settings.renderFrom; i < settings.renderTo.value_or(settings.frameCount); ++i) {
      params.renderFrame = i;
      if (const plat::HYPluginResult r = effect(plat::kPlugDoFrame, params); r != plat::kPluginOK) {
        failed(r, "frame " + std::to_string(i));
        break;
      }
      // Counted before onFrame runs, so a frame on which it stops or throws is included.
      ++outcome.framesRendered;
      bool goOn = false;
      try {
        goOn = onFrame(output->pixMap, i);
      } catch (...) {
        fault = std::current_exception();  // the run still ends properly
      }
      if (!goOn) {
        outcome.stopped = true;
        break;
      }
    }
  }
  failed(effect(plat::kPlugTerminate, params), "the end call");
  if (fault) std::rethrow_exception(fault);
  return outcome;
}

std::string RunFailure(const RunOutcome& outcome, const HostSession& session) {
  std::string text = EffectFailure(outcome.result, outcome.failedStep);
  if (!session.lastError().empty()) text += ": " + session.lastError();
  return text;
}

}  // namespace vorlent
