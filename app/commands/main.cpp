// vorlent: a host for the picture effect that renders real video clips with it.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "app/commands/ConfigureCommand.h"
#include "app/commands/DialogScript.h"
#include "app/commands/InfoCommand.h"
#include "app/commands/PlaceholderCommand.h"
#include "app/commands/RenderCommand.h"
#include "app/commands/UsageError.h"
#include "app/hosting/PluginModule.h"
#include "app/looks/Look.h"
#include "app/looks/SavedLook.h"
#include "app/output/EncoderChoice.h"
#include "app/output/OptionError.h"
#include "app/segments/FarmCommand.h"
#include "app/segments/JoinCommand.h"
#include "platform/text/Printable.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Status 2 says the command line has to change; status 1 says the command was understood but
// failed.
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

// Options every command takes, before or after its name.
struct CommonOptions {
  // main binds one instance of these fields to the program's options and again to each command's,
  // so a value lands in the same place on either side of the command's name.
  std::string bundle = vorlent::DefaultBundlePath().string();
  bool quiet = false;
  bool overwrite = false;
};

// A registered subcommand: its parser, and what runs when it was named.
struct Command {
  // The parser belongs to the CLI::App, so a Command must not outlive it. The run closure shares
  // ownership of the option structs that the parser fills.
  CLI::App* parser;
  std::function<int(const CommonOptions&)> run;
};

// A whole number from lo to hi; the message completes "--frames ...".
CLI::Validator Whole(int64_t lo, int64_t hi = std::numeric_limits<int32_t>::max()) {
  // A validator accepts a text by returning an empty string; any other string is the error
  // message.
  return CLI::Validator(
      [lo, hi](const std::string& s) -> std::string {
        int64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // A positive number too big for int64_t is reported as out of range and never reaches v,
        // so it is caught here beside the plain v > hi. With the default hi, 3000000000 fits
        // int64_t and fails the second test.
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && end == s.data() + s.size() && v > hi))
          return "must be at most " + std::to_string(hi);
        // from_chars stops at the first character it cannot use, so "12abc" yields 12 with end
        // short of the text's end. Comparing end with the full length rejects it, and an empty
        // text fails through ec.
        if (ec != std::errc() || end != s.data() + s.size()) return "must be a whole number, not '" + s + "'";
        if (v < lo) return "must be at least " + std::to_string(lo);
        return {};
      },
      "", "");
}

constexpr const char* kTimeForms = "a frame number (150), seconds (5s, 5.5s) or a time (00:01:05.500, 00:01:05:12)";

// A place in the clip as ClipTime reads it; a frame number from `lowestFrame`.
CLI::Validator Time(int64_t lowestFrame) {
  return CLI::Validator(
      [lowestFrame](const std::string& s) -> std::string {
        if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
          std::string frame = s;
          return Whole(lowestFrame)(frame);
        }
        return vorlent::ClipTime::Parse(s) ? std::string() : std::string("must be ") + kTimeForms + ", not '" + s + "'";
      },
      "TIME", "");
}

vorlent::ClipTime TimeOf(const std::string& s) { return *vorlent::ClipTime::Parse(s); }

CLI::Validator Number() {
  return CLI::Validator(
      [](const std::string& s) -> std::string {
        double v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole text must be used up, as in Whole: "18x" is refused. from_chars ignores the
        // locale, so the decimal sign is a point on every system.
        return ec == std::errc() && end == s.data() + s.size() ? std::string() : "must be a number, not '" + s + "'";
      },
      "", "");
}

CLI::Validator Size() {
  return CLI::Validator(
      [](const std::string& s) {
        // Only checks the text. AddRender keeps the string and parses it again when the command
        // runs.
        return vorlent::ParseSize(s) ? std::string()
                                     : "must be a size like 1280x720 (each side 1 to 32767), not '" + s + "'";
      },
      "WxH", "");
}

Command AddInfo(CLI::App& app) {
  auto info = std::make_shared<vorlent::InfoOptions>();
  CLI::App* cmd = app.add_subcommand("info", "print how the effect presents itself to a host");
  cmd->add_option("CLIP", info->clip,
                  "a video clip: print its frame count and length instead, as frames and as times (5s, 00:00:05.000)");
  cmd->add_flag("--json", info->json, "print it as JSON");
  cmd->add_option("--selected-frames", info->selectedFrames, "frames the host says are selected")->check(Whole(0));
  return {cmd, [info](const CommonOptions& common) {
            info->bundle = common.bundle;
            return vorlent::RunInfo(*info, std::cout);
          }};
}

Command AddRender(CLI::App& app) {
  auto render = std::make_shared<vorlent::RenderOptions>();
  auto dialog = std::make_shared<vorlent::DialogOptions>();
  auto size = std::make_shared<std::string>();
  auto segment = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("render", "render the clip with the effect into a video file or pictures");
  cmd->add_option("CLIP", render->clip, "the video clip (a file; a URL only with its scheme, like https://)")
      ->required();
  cmd->add_option(
         "-o,--output", render->output,
         "the output: a video file (format by extension), a pattern like frames/%05d.png, or - for standard output")
      ->required();
  cmd->add_option("-f,--format", render->format,
                  "the container by FFmpeg's name (needed for -, e.g. matroska or mpegts)");
  cmd->add_option("--fade-in", render->fadeIn, "frames over which the effect fades in")->check(Whole(0));
  cmd->add_option("--fade-out", render->fadeOut, "frames over which the effect fades out")->check(Whole(0));
  cmd->add_option_function<std::string>(
         "--from", [render](const std::string& s) { render->from = TimeOf(s); },
         "where the output starts in the clip: a frame number (150), seconds (5s) or a time (00:01:05.500, "
         "00:01:05:12); frames before it are not written")
      ->check(Time(0));
  cmd->add_option_function<std::string>(
         "--frames", [render](const std::string& s) { render->frames = TimeOf(s); },
         "how long the output is, in frames (250) or time (10s, 00:00:10); default: to the clip's end")
      ->check(Time(1));
  cmd->add_option_function<std::vector<std::string>>(
         "--at",
         [render](const std::vector<std::string>& ranges) {
           for (const std::string& s : ranges) render->at.push_back(*vorlent::ParseTimeRange(s));
         },
         "apply the effect only from START to before END (5s-15s, 125-375, 00:01:00-00:01:30), fading at its edges; "
         "the other frames are the clip's own; repeat for more ranges")
      ->type_name("START-END")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](const std::string& s) {
            return vorlent::ParseTimeRange(s)
                       ? std::string()
                       : std::string("must be START-END, each ") + kTimeForms + ", not '" + s + "'";
          },
          "START-END", ""));
  cmd->add_flag("--proxy", render->proxy,
                "a quick preview: the effect draws at low quality, HD is rendered at half size, the fastest encoder "
                "settings, no sound");
  cmd->add_option("--size", *size, "the output frame size (default: the clip's)")->check(Size());
  cmd->add_option("--crf", render->crf, "the encoder's constant quality (lower is better; its range is the encoder's)")
      ->check(Number());
  cmd->add_option_function<std::string>(
         "--preset",
         [render, dialog](const std::string& value) {
           if (vorlent::NamesSpeedPreset(value))
             render->preset = value;
           else
             dialog->look.preset = value;
         },
         "a look's preset FILE to start from (other look options override its settings), or the encoder's speed "
         "preset NAME, e.g. veryfast, medium, slow")
      ->type_name("FILE|NAME");
  cmd->add_flag("--reencode", render->reencode,
                "encode every frame, also where --at leaves frames whose coded data could be copied from the clip");
  cmd->add_option("--codec", render->codec, "the video encoder (default: libx264 where the format takes it)");
  cmd->add_option(
      "--audio-codec", render->audioCodec,
      "the sound encoder (default: aac where the format takes it), or copy to keep the clip's sound as it is");
  cmd->add_option("--pix-fmt", render->pixelFormat,
                  "the output's pixel format (default: the clip's chroma subsampling)");
  cmd->add_flag("--tolerate-damage", render->tolerateDamage,
                "keep the output when damage in the clip was concealed (lost frames repeat the one before, lost sound "
                "is silence)");
  cmd->add_option(
         "--segment", *segment,
         "render only piece K of N (from 0) of the run, for vorlent join: a Matroska file with the sound as samples")
      ->check(CLI::Validator(
          [](const std::string& s) {
            return vorlent::ParseSegment(s) ? std::string() : "must be K/N with 0 <= K < N, like 2/4, not '" + s + "'";
          },
          "K/N", ""));
  cmd->add_flag("--configure", dialog->configure, "open the effect's dialog on the clip before the run");
  cmd->add_flag("--save", dialog->save, "save the look as yours once the render succeeded, as vorlent configure does");
  // For vorlent farm: the options and the clip checked as a run would, nothing rendered.
  cmd->add_flag("--check", render->checkOnly, "")->group("");
  vorlent::AddDialogOptions(*cmd, *dialog);
  return {cmd, [render, dialog, size, segment](const CommonOptions& common) {
            render->bundle = common.bundle;
            render->quiet = common.quiet;
            render->overwrite = common.overwrite;
            if (!size->empty()) render->size = vorlent::ParseSize(*size);
            if (!segment->empty()) render->segment = vorlent::ParseSegment(*segment);
            dialog->bundle = common.bundle;
            dialog->clip = render->clip;
            dialog->output = render->output;
            dialog->from = render->from;
            dialog->frames = render->frames;
            dialog->frameSize = render->size;
            dialog->quiet = common.quiet;
            dialog->render = true;
            if (render->checkOnly && dialog->configure)
              throw vorlent::UsageError("--configure: no one sees a window on the cluster's nodes; configure first");
            const vorlent::looks::RunFolder run;
            const vorlent::LookOutcome look = vorlent::OpenLook(*dialog, run, std::cout);
            render->look = look.origin;
            const int status = vorlent::RunRender(*render, std::cout);
            if (status == 0 && look.save && !render->checkOnly) look.save();
            return status;
          }};
}

Command AddJoin(CLI::App& app) {
  auto join = std::make_shared<vorlent::JoinOptions>();
  CLI::App* cmd =
      app.add_subcommand("join", "join the segments of a render (vorlent render --segment) into one video file");
  cmd->add_option("SEGMENT", join->segments, "every segment of the render, in any order")->required();
  cmd->add_option("-o,--output", join->output, "the video file (format by extension)")->required();
  cmd->add_option("-f,--format", join->format, "the container by FFmpeg's name (default: by the extension)");
  return {cmd, [join](const CommonOptions& common) {
            join->quiet = common.quiet;
            join->overwrite = common.overwrite;
            return vorlent::RunJoin(*join, std::cout);
          }};
}

Command AddFarm(CLI::App& app) {
  auto farm = std::make_shared<vorlent::FarmOptions>();
  CLI::App* cmd = app.add_subcommand("farm", "render the clip as segments on a Slurm cluster and join them");
  auto clean = std::make_shared<std::string>();
  CLI::Option* clip = cmd->add_option("CLIP", farm->clip, "the video clip, on storage every node sees");
  // After --, the options of vorlent render, such as --fade-in 15, for every segment.
  cmd->prefix_command();
  CLI::Option* output =
      cmd->add_option("-o,--output", farm->output, "the video file (format by extension), on storage every node sees");
  CLI::Option* segments =
      cmd->add_option("--segments", farm->segments, "how many segments (jobs of the array)")->check(Whole(1));
  cmd->add_option("--clean", *clean,
                  "remove what farm left beside OUT (segments and logs of a run that failed) and nothing else")
      ->type_name("OUT")
      ->excludes(clip)
      ->excludes(output)
      ->excludes(segments);
  cmd->add_option("--partition", farm->partition, "the Slurm partition to run in (default: the cluster's)");
  cmd->add_option("--cpus-per-segment", farm->cpusPerSegment,
                  "CPUs each segment asks for (default: a node's CPUs shared by the segments that fall to it)")
      ->check(Whole(1));
  cmd->add_flag("--exclusive", farm->exclusive, "give each segment a node of its own");
  cmd->add_flag("--dry-run", farm->dryRun, "print the sbatch commands and scripts and submit nothing");
  cmd->add_flag("--no-wait", farm->noWait, "print the job ids and return at once");
  cmd->footer(
      "The options after -- are vorlent render's, for every segment (see vorlent render --help):\n"
      "  vorlent farm clip.mp4 -o out.mp4 --segments 8 -- --picture logo.png --fade-in 25\n"
      "The same command again after a failed run renders only the segments that are missing.");
  return {cmd, [farm, cmd, clean, clip, output, segments](const CommonOptions& common) {
            if (!clean->empty()) return vorlent::CleanFarm(*clean, std::cout);
            if (!*clip || !*output || !*segments)
              throw vorlent::UsageError("farm needs CLIP, -o OUT and --segments N (or --clean OUT)");
            farm->bundle = common.bundle;
            farm->quiet = common.quiet;
            farm->overwrite = common.overwrite;
            farm->renderArgs = cmd->get_parent()->remaining();
            return vorlent::RunFarm(*farm, std::cout);
          }};
}

Command AddConfigure(CLI::App& app) {
  auto configure = std::make_shared<vorlent::DialogOptions>();
  CLI::App* cmd = app.add_subcommand("configure", "open the effect's settings dialog on a frame of the clip");
  cmd->add_option("CLIP", configure->clip, "the video clip")->required();
  cmd->add_option_function<std::string>(
         "--frame", [configure](const std::string& s) { configure->from = TimeOf(s); },
         "where the effect starts in the clip: a frame number, seconds (5s) or a time (00:00:05.000); default 0")
      ->check(Time(0));
  cmd->add_option("--preset", configure->look.preset,
                  "a look's preset to start from (other look options override "
                  "its settings)")
      ->type_name("FILE");
  vorlent::AddDialogOptions(*cmd, *configure);
  return {cmd, [configure](const CommonOptions& common) {
            configure->bundle = common.bundle;
            configure->quiet = common.quiet;
            return vorlent::RunDialog(*configure, std::cout);
          }};
}

Command AddPlaceholder(CLI::App& app) {
  auto placeholder = std::make_shared<vorlent::PlaceholderOptions>();
  CLI::App* cmd = app.add_subcommand("placeholder", "write the effect's placeholder frame as a picture");
  cmd->add_option("CLIP", placeholder->clip, "the video clip")->required();
  cmd->add_option("-o,--output", placeholder->output, "the picture file, e.g. thumb.png or thumb.jpg")->required();
  cmd->add_option_function<std::string>(
         "--frame", [placeholder](const std::string& s) { placeholder->frame = TimeOf(s); },
         "the clip frame to show: a frame number, seconds (5s) or a time (00:00:05.000); default 0")
      ->check(Time(0));
  // The placeholder shows the look as a render draws it.
  auto dialog = std::make_shared<vorlent::DialogOptions>();
  cmd->add_option("--preset", dialog->look.preset,
                  "a look's preset to start from (other look options override "
                  "its settings)")
      ->type_name("FILE");
  vorlent::AddDialogOptions(*cmd, *dialog);
  return {cmd, [placeholder, dialog](const CommonOptions& common) {
            placeholder->bundle = common.bundle;
            placeholder->quiet = common.quiet;
            placeholder->overwrite = common.overwrite;
            dialog->bundle = common.bundle;
            dialog->clip = placeholder->clip;
            dialog->output = placeholder->output;
            dialog->quiet = common.quiet;
            dialog->render = true;
            const vorlent::looks::RunFolder run;
            const vorlent::LookOutcome look = vorlent::OpenLook(*dialog, run, std::cout);
            const int status = vorlent::RunPlaceholder(*placeholder, std::cout);
            if (status == 0 && look.save) look.save();
            return status;
          }};
}

// The library throws when the index is past the last validator. Turning that into a null pointer
// lets the loop in Placeholders run until the checks are used up.
CLI::Validator* ValidatorAt(CLI::Option& opt, int index) {
  try {
    return opt.get_validator(index);
  } catch (const CLI::OptionNotFound&) {
    return nullptr;
  }
}

// Values shown by what they are (N, FILE, WxH), not by the parser's types (INT, TEXT:FILE).
void Placeholders(CLI::App& app) {
  for (CLI::Option* opt : app.get_options()) {
    // A type size of 0 marks a flag, which takes no value and so needs no placeholder.
    if (opt->get_type_size() == 0) continue;
    // The library joins the type and the validators' descriptions with colons: --size reads
    // "TEXT:WxH" and becomes WxH. Whole has no description, so --frames is a bare "INT" and
    // becomes N.
    std::string name = opt->get_type_name();
    if (opt->get_positional()) {
      // A positional is already listed under its own name, such as CLIP, so a type after it would
      // add nothing.
      name.clear();
    } else if (const auto colon = name.find(':'); colon != std::string::npos) {
      name = name.substr(colon + 1);
      // The checks' own names would follow the placeholder again.
      for (int i = 0; CLI::Validator* check = ValidatorAt(*opt, i); ++i) check->description("");
    } else if (name == "INT" || name == "UINT") {
      name = "N";
    } else if (name == "FLOAT") {
      name = "NUMBER";
    } else if (name == "TEXT") {
      // Plain text options are told apart by their long name: --output shows OUT, --format shows
      // FORMAT, and others such as --codec show NAME. Names set by hand, like DIR, match no branch
      // and stay.
      name = opt->check_lname("output") ? "OUT" : opt->check_lname("format") ? "FORMAT" : "NAME";
    }
    opt->type_name(name);
  }
}

// "--frames: must be at least 1" reads as "--frames must be at least 1".
std::string Wording(const CLI::ParseError& e) {
  std::string text = e.what();
  // Only the colon is erased, and only before " must ", the word with which the validators'
  // messages here begin. Other parser messages pass through unchanged.
  if (const auto colon = text.find(": must "); colon != std::string::npos) text.erase(colon, 1);
  return text;
}

// Prints one line to standard error and returns the usage status, so callers can return its result
// directly. A null command points to the program's general help; with render the hint reads "see
// vorlent render --help".
int Usage(const CLI::App& app, const CLI::App* command, const std::string& message) {
  const std::string name = command ? app.get_name() + " " + command->get_name() : app.get_name();
  std::fprintf(stderr, "%s: %s (see %s --help)\n", app.get_name().c_str(), plat::Printable(message, 1 << 16).c_str(),
               name.c_str());
  return kUsageStatus;
}

}  // namespace

// Registers the commands, parses the line, picks the one command named and runs it. That command's
// return value is the exit status; exceptions are turned into a one-line message and a status
// here, so commands may simply throw.
int main(int argc, char** argv) {
  CLI::App app{"Places a still picture into every frame of a video clip.", "vorlent"};
  app.set_version_flag("--version", "vorlent " VORLENT_VERSION);
  // Zero commands are allowed so that a missing one gets the message below with the list of names;
  // two are refused by the parser.
  app.require_subcommand(0, 1);
  // Unknown words are said below in the program's own terms; options of every command may
  // come before or after its name.
  app.allow_extras();
  app.fallthrough();
  CommonOptions common;
  app.add_option("--bundle", common.bundle, "the effect bundle to load (default: the one installed with vorlent)")
      ->type_name("DIR");
  app.add_flag("-q,--quiet", common.quiet, "no progress bar and no summary");
  CLI::Option* yes = app.add_flag("-y,--overwrite", common.overwrite, "replace an output that exists");
  // Nothing reads this flag, since not overwriting is the default already. Giving -n matters
  // through excludes, which makes the parser refuse it together with -y.
  bool never = false;
  app.add_flag("-n,--no-overwrite", never, "never replace an output that exists (the default)")->excludes(yes);

  // Every subcommand is registered here.
  const std::vector<Command> commands{AddInfo(app),        AddRender(app), AddConfigure(app),
                                      AddPlaceholder(app), AddJoin(app),   AddFarm(app)};

  // Each command's help lists the common options it takes, and values by what they are.
  for (const Command& c : commands) {
    // Bound to the same variable as the program's own flag. An option that is not given leaves its
    // variable alone, so a -q before the command's name is not undone here.
    c.parser->add_flag("-q,--quiet", common.quiet, "no progress bar and no summary");
    if (c.parser->get_name() != "info" && c.parser->get_name() != "configure") {
      CLI::Option* replace = c.parser->add_flag("-y,--overwrite", common.overwrite, "replace an output that exists");
      c.parser->add_flag("-n,--no-overwrite", never, "never replace an output that exists (the default)")
          ->excludes(replace);
    }
    c.parser
        ->add_option("--bundle", common.bundle, "the effect bundle to load (default: the one installed with vorlent)")
        ->type_name("DIR");
    // Must come after the last option is added, since it rewrites only the options that exist when
    // it is called.
    Placeholders(*c.parser);
  }
  Placeholders(app);

  const CLI::App* named = nullptr;
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A command counts as parsed once its name has been reached, even if its options then fail. So
    // a bad --frames after render points to render's help, while an error before any command
    // points to the program's.
    for (const Command& c : commands)
      if (c.parser->parsed()) named = c.parser;
    return Usage(app, named, Wording(e));
  }
  const Command* chosen = nullptr;
  for (const Command& c : commands)
    if (c.parser->parsed()) chosen = &c;
  // Collects the leftover words of the subcommands too, which allow_extras lets through without an
  // error.
  const std::vector<std::string> extras = app.remaining(true);
  // With no words left the user gave no command; otherwise the first leftover is taken as a
  // mistyped one, so "vorlent rendr" is told that 'rendr' is unknown.
  if (!chosen) {
    std::string names;
    for (const Command& c : commands) names += (names.empty() ? "" : ", ") + c.parser->get_name();
    return Usage(app, nullptr,
                 extras.empty() ? "name a command: " + names
                                : "unknown command '" + extras.front() + "'; the commands are " + names);
  }
  // Only farm is a prefix command, and its leftovers are meant for render. For the others a
  // leftover is an error, raised before the command does any work.
  if (!extras.empty() && !chosen->parser->get_prefix_command())
    return Usage(app, chosen->parser, "unknown option or argument '" + extras.front() + "'");

  av_log_set_level(AV_LOG_QUIET);  // our own messages say what went wrong
  try {
    return chosen->run(common);
  } catch (const vorlent::UsageError& e) {
    return Usage(app, chosen->parser, e.what());
  } catch (const vorlent::OptionError& e) {
    return Usage(app, chosen->parser, e.what());
  } catch (const vorlent::looks::ValueError& e) {
    return Usage(app, chosen->parser, e.what());
  } catch (const std::bad_alloc&) {
    // A fixed text, so no string has to be built while memory is short.
    std::fprintf(stderr, "vorlent: out of memory: close other programs, or render a smaller --size\n");
    return kFailureStatus;
  } catch (const std::filesystem::filesystem_error& e) {
    // The library's own wording names its function, not what the user gave.
    const std::string name =
        e.path1().empty() ? std::string("an empty file name") : plat::Printable(e.path1().string(), 4096);
    // The code's message is just the system's reason, giving a line like "vorlent: clip.mp4: No
    // such file or directory".
    std::fprintf(stderr, "vorlent: %s: %s\n", name.c_str(), e.code().message().c_str());
    return kFailureStatus;
  } catch (const std::exception& e) {
    // Messages carry names and texts from files, whose control characters must not reach the terminal.
    std::fprintf(stderr, "vorlent: %s\n", plat::Printable(e.what(), 1 << 16).c_str());
    return kFailureStatus;
  }
}
