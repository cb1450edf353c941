// vorlent: a host for the picture effect that renders real video clips with it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>

#include "app/ConfigureCommand.h"
#include "app/InfoCommand.h"
#include "app/PluginModule.h"
#include "app/RenderCommand.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// "WxH" for --size.
struct SizeValidator : CLI::Validator {
  // CLI11 takes an empty string from func_ as acceptance and a non-empty one as the error text to
  // show. ParseSize decides here and again when the value is used, so both places agree on what a
  // size is.
  SizeValidator() : CLI::Validator("WxH") {
    func_ = [](const std::string& s) {
      return vorlent::ParseSize(s) ? std::string() : "expected a size like 1280x720, not " + s;
    };
  }
};

}  // namespace

// The options are bound by reference to locals declared here: parsing fills those locals, and only
// afterwards are they copied into the option structs and passed on. Exactly one subcommand is
// required, and its branch gives the exit code, unless an exception derived from std::exception
// turns it into 1.
int main(int argc, char** argv) {
  CLI::App app{"vorlent - places a still picture into every frame of a video clip"};
  app.require_subcommand(1);
  // The default goes in before parsing and stays when --bundle is absent. The directory check
  // looks only at a value given on the command line, so a missing default folder is not caught by
  // the parse.
  std::string bundle = vorlent::DefaultBundlePath().string();
  app.add_option("--bundle", bundle, "the effect bundle to load")->check(CLI::ExistingDirectory);

  vorlent::InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "print the effect's description (information request)");
  infoCmd->add_flag("--json", info.json, "print it as JSON");
  infoCmd->add_option("--selected-frames", info.selectedFrames, "frames the host says are selected")
      ->check(CLI::NonNegativeNumber);

  vorlent::RenderOptions render;
  std::string size, clip, output;
  // Stays empty without --frames, which keeps "to the clip's end" apart from any number a user can
  // give.
  std::optional<int32_t> frames;
  CLI::App* renderCmd = app.add_subcommand("render", "render the clip with the effect into a video file or pictures");
  renderCmd->add_option("CLIP", clip, "the video clip")->required();
  renderCmd->add_option("-o,--output", output, "the output: a video file (format by extension) or a pattern like frames/%05d.png")
      ->required();
  renderCmd->add_option("--fade-in", render.fadeIn, "frames over which the effect fades in")->check(CLI::NonNegativeNumber);
  renderCmd->add_option("--fade-out", render.fadeOut, "frames over which the effect fades out")->check(CLI::NonNegativeNumber);
  renderCmd->add_option("--from", render.from, "the clip frame where the effect starts")->check(CLI::NonNegativeNumber);
  renderCmd->add_option("--frames", frames, "how many frames the effect lasts (default: to the clip's end)")
      ->check(CLI::PositiveNumber);
  renderCmd->add_flag("--proxy", render.proxy, "a quick, silent preview render");
  renderCmd->add_option("--size", size, "the output frame size (default: the clip's)")->check(SizeValidator());
  renderCmd->add_option("--crf", render.crf, "the encoder's constant quality (lower is better)");
  renderCmd->add_option("--preset", render.preset, "the encoder's speed preset, e.g. veryfast, medium, slow");
  renderCmd->add_option("--codec", render.codec, "the video encoder (default: libx264 where the format takes it)");
  renderCmd->add_flag("-q,--quiet", render.quiet, "no progress bar and no summary");
  // CLI11 keeps references to the fields bound here and by the calls below, so these structs must
  // stay alive and in place until the parse is done.
  vorlent::DialogOptions renderDialog;
  renderCmd->add_flag("--configure", renderDialog.configure, "open the effect's dialog on the clip before the run");
  vorlent::AddDialogOptions(*renderCmd, renderDialog);

  vorlent::DialogOptions configure;
  std::string configureClip;
  CLI::App* configureCmd = app.add_subcommand("configure", "open the effect's settings dialog on a frame of the clip");
  configureCmd->add_option("CLIP", configureClip, "the video clip")->required();
  configureCmd->add_option("--frame", configure.from, "the clip frame where the effect starts (default 0)")
      ->check(CLI::NonNegativeNumber);
  vorlent::AddDialogOptions(*configureCmd, configure);

  vorlent::PlaceholderOptions placeholder;
  std::string placeholderClip, placeholderOutput;
  CLI::App* placeholderCmd = app.add_subcommand("placeholder", "write the effect's placeholder frame as a picture");
  placeholderCmd->add_option("CLIP", placeholderClip, "the video clip")->required();
  placeholderCmd->add_option("-o,--output", placeholderOutput, "the picture file, e.g. thumb.png")->required();
  placeholderCmd->add_option("--frame", placeholder.frame, "the clip frame to show (default 0)")->check(CLI::NonNegativeNumber);
  placeholderCmd->add_flag("-q,--quiet", placeholder.quiet, "no summary");

  // On a parse error, and also for --help, this macro returns from main with CLI11's exit code, so
  // nothing below runs then.
  CLI11_PARSE(app, argc, argv);
  // The level holds for the whole process, so it is set before any subcommand opens a clip.
  av_log_set_level(AV_LOG_QUIET);  // our own messages say what went wrong
  try {
    // A subcommand tests true when it was named on the command line.
    if (*infoCmd) {
      info.bundle = bundle;
      return vorlent::RunInfo(info, std::cout);
    }
    if (*renderCmd) {
      render.bundle = bundle;
      render.clip = clip;
      render.output = output;
      render.frames = frames;
      // The validator has already accepted this text, so the result holds a size. Without --size
      // the field keeps its own default.
      if (!size.empty()) render.size = vorlent::ParseSize(size);
      renderDialog.bundle = bundle;
      renderDialog.clip = clip;
      // The dialog gets the same start and length as the render, so both work on the same span of
      // the clip.
      renderDialog.from = render.from;
      renderDialog.frames = frames;
      renderDialog.quiet = render.quiet;
      // The order matters: the dialog comes first, then the preferences folder is put to use, and
      // the render starts last. UsePrefsFolder is called whether or not a dialog was wanted.
      if (renderDialog.Wanted()) vorlent::RunDialog(renderDialog, std::cout);
      vorlent::UsePrefsFolder(renderDialog);
      return vorlent::RunRender(render, std::cout);
    }
    if (*configureCmd) {
      configure.bundle = bundle;
      configure.clip = configureClip;
      return vorlent::RunDialog(configure, std::cout);
    }
    if (*placeholderCmd) {
      placeholder.bundle = bundle;
      placeholder.clip = placeholderClip;
      placeholder.output = placeholderOutput;
      return vorlent::RunPlaceholder(placeholder, std::cout);
    }
  } catch (const std::exception& e) {
    // Errors go to stderr, so they don't mix with what the commands print to std::cout, such as
    // the JSON of info.
    std::fprintf(stderr, "vorlent: %s\n", e.what());
    return 1;
  }
  return 0;
}
