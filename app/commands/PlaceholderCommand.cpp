#include "app/commands/PlaceholderCommand.h"

#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "app/commands/RenderCommand.h"
#include "app/commands/UsageError.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "app/hosting/RenderRun.h"
#include "app/hosting/Results.h"
#include "app/media/ClipSource.h"
#include "app/media/DisplayShape.h"
#include "app/output/OutputFiles.h"
#include "app/output/OutputWriter.h"

namespace vorlent {

int RunPlaceholder(const PlaceholderOptions& options, std::ostream& out) {
  ClipSource clip(options.clip);
  const int64_t shownFrame = options.frame.FrameIn(clip);
  if (shownFrame >= clip.FrameCount())
    throw UsageError("--frame " + options.frame.WithFrame(shownFrame) + " is past its end: " + options.clip.string() +
                     " has " + std::to_string(clip.FrameCount()) + " frames (0 to " +
                     std::to_string(clip.FrameCount() - 1) + ")");
  const auto [width, height] = FrameSize(std::nullopt, clip, false);
  OutputOptions outputOptions;
  outputOptions.path = options.output;
  outputOptions.overwrite = options.overwrite;
  outputOptions.input = options.clip;
  outputOptions.width = SquareWidth(clip.sampleAspect(), width);
  outputOptions.height = height;
  outputOptions.still = true;
  OutputWriter writer(outputOptions);
  const PluginModule plugin(options.bundle);

  HostSession session(clip);
  plat::HYProcs procs = MakeHostProcs();
  plat::HYPluginParams params = MakeParams(&procs, &session);
  params.getInfo2.selectedFrames = clip.FrameCount();
  if (const auto r = plugin.Call(plat::kPlugGetInfo, params); r != plat::kPluginOK)
    throw std::runtime_error(EffectFailure(r, "the information request"));
  const plat::Rect frameRect{0, 0, height, width};
  plat::GWorldPtr raw = nullptr;
  if (plat::NewGWorld(&raw, 32, &frameRect, nullptr, nullptr, 0) != plat::noErr)
    throw std::runtime_error("no memory for a placeholder frame");
  const std::unique_ptr<plat::GrafPort, void (*)(plat::GWorldPtr)> frame(raw, &plat::DisposeGWorld);
  params.frame = frame.get();
  params.frameRect = frameRect;
  params.frameCount = clip.FrameCount();
  params.getInfo.bestThumbOffset = int32_t(shownFrame);
  if (const auto r = plugin.Call(plat::kPlugFilePlaceHolder, params); r != plat::kPluginOK) {
    RunOutcome outcome{r, "the placeholder request"};
    throw std::runtime_error(RunFailure(outcome, session));
  }
  // The picture shows the frame as players display it.
  const DisplayedFrame shown(frame->pixMap, clip.sampleAspect());
  writer.WriteVideo(shown.pixMap(), 0, 0);
  writer.Finish();
  if (!options.quiet)
    (PipeDescriptor(options.output.string()) ? std::cerr : out)
        << options.output.string() << ": placeholder from frame " << shownFrame << ", " << outputOptions.width << "x"
        << outputOptions.height << "\n";
  return 0;
}

}  // namespace vorlent
