#include "app/commands/ConfigureCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "app/commands/UsageError.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "app/hosting/RenderRun.h"
#include "app/hosting/Results.h"
#include "app/looks/SettingsRecord.h"
#include "app/records/OwnFiles.h"
#include "app/media/ClipSource.h"
#include "platform/files/AtomicSave.h"
#include "platform/folders/Folders.h"
#include "platform/image/BlendNames.h"
#include "platform/imageio/ImageIO.h"
#include "platform/text/Printable.h"
#include "platform/toolbox/Automation.h"
#include "platform/toolbox/Toolbox.h"

namespace vorlent {
namespace {

namespace fs = std::filesystem;
using looks::ValueError;

// `drawn`: where the picture lies on the clip configured, when that is not the rectangle itself.
void PrintLook(const looks::Look& look, const looks::Rect& drawn, std::ostream& out) {
  char line[160];
  auto rect = [&](const char* name, const looks::Rect& r) {
    std::snprintf(line, sizeof line, "%-17s %.4f,%.4f,%.4f,%.4f\n", name, r[0], r[1], r[2], r[3]);
    out << line;
  };
  rect("rect", look.rect);
  if (drawn != look.rect) rect("drawn in", drawn);
  std::snprintf(line, sizeof line, "%-17s %d%%\n%-17s %d%%\n%-17s %d%%\n%-17s %06X\n", "border", look.border, "opacity",
                look.opacity, "rotation", look.rotation, "colour", unsigned(look.colour));
  out << line;
  out << "blend             " << plat::kBlendModeNames[std::size_t(look.blend & 15)] << "\n";
  out << "keep-proportions  " << (look.keepProportions ? "yes" : "no") << "\n";
  out << "picture           " << (look.picture ? look.picture->string() : "none") << "\n";
}

void OpenToolbox(bool headless) {
  if (headless) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    throw std::runtime_error(
        "no display to show the dialog on (DISPLAY is not set); give --script FILE or "
        "settings such as --picture to run it without one");
  }
  plat::EnsureToolboxApplication();
  if (headless) plat::automation::SetStrict(true);
}

// The user's preferences folder: --prefs, which may be missing where the folder above it exists
// (it is made when a look is saved there), or the usual one.
std::optional<fs::path> UserFolder(const DialogOptions& o) {
  if (!o.prefs) return plat::FindPreferencesFolder();
  const fs::path dir = fs::absolute(*o.prefs).lexically_normal();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  if (fs::exists(dir, ec)) throw std::runtime_error(o.prefs->string() + ": --prefs names a file, not a folder");
  const fs::path parent = (dir.has_filename() ? dir : dir.parent_path()).parent_path();
  if (!fs::is_directory(parent, ec))
    throw std::runtime_error(o.prefs->string() + ": cannot be made for --prefs: " + parent.string() +
                             " does not exist");
  return dir;
}

// The --prefs folder made for a look about to be saved in it, and said so: a name mistyped
// is seen at once.
void MakePrefsFolder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (!fs::create_directory(dir, ec) && !fs::is_directory(dir))
    throw std::runtime_error(dir.string() + ": cannot be made for --prefs: " + ec.message());
  std::fprintf(stderr, "vorlent: note: made the folder %s for --prefs\n", plat::Printable(dir.string(), 4096).c_str());
}

// The usual preferences folder made for a look about to be saved, private as the XDG rules
// ask, where the folder above it exists (a fresh account without ~/.config).
std::optional<fs::path> MadeUsualFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const fs::path dir = xdg && xdg[0] == '/'     ? fs::path(xdg)
                       : home && home[0] == '/' ? fs::path(home) / ".config"
                                                : fs::path();
  if (dir.empty() || ::mkdir(dir.c_str(), 0700) != 0) return std::nullopt;
  return plat::FindPreferencesFolder();
}

// The saved look's picture, checked against the digest taken when it was saved.
std::optional<fs::path> SavedPicture(const looks::SavedLook& saved, bool tolerate) {
  if (!saved.look.picture) return std::nullopt;
  const fs::path& picture = *saved.look.picture;
  const std::string now = records::FileDigest(picture);
  if (!now.empty() && now == saved.digest) return picture;
  const std::string what = now.empty() ? "is gone or cannot be read" : "has changed";
  if (!tolerate)
    throw std::runtime_error(picture.string() + ": the picture of your saved look " + what + " since it was saved " +
                             saved.saved +
                             "; choose it again with vorlent configure, give the look options you want, "
                             "or --tolerate-changed-picture to render " +
                             (now.empty() ? "without it" : "it as it is now"));
  std::fprintf(stderr, "vorlent: note: %s: the picture of your saved look %s; rendering %s\n", picture.c_str(),
               what.c_str(), now.empty() ? "without it" : "it as it is now");
  return now.empty() ? std::nullopt : std::optional(picture);
}

std::string Origin(const DialogOptions& o, const std::optional<looks::SavedLook>& saved, bool savedRecord) {
  if (o.look.preset) {
    looks::LookRequest over = o.look;
    over.preset.reset();
    return "the preset " + o.look.preset->string() + (over.Any() ? " with the command line over it" : "");
  }
  if (o.look.Any()) return "the command line over the defaults";
  if (saved) {
    const std::string picture = saved->look.picture ? saved->look.picture->filename().string() : "no picture";
    return "your look, saved " + saved->saved + ", picture " + picture;
  }
  return savedRecord ? "your saved settings (no picture chosen)" : "the defaults (no look saved)";
}

// Checks the options before anything is opened.
void CheckOptions(const DialogOptions& o) {
  if (o.script && o.look.Any()) throw ValueError("give either --script or look options such as --picture, not both");
  // Before the dialog or the render, so that neither is done in vain.
  if (!o.look.savePreset) return;
  std::error_code ec;
  if (!o.output.empty() && fs::weakly_canonical(*o.look.savePreset, ec) == fs::weakly_canonical(o.output, ec))
    throw ValueError("--save-preset names the output " + plat::Printable(o.output.string(), 4096) +
                     "; give the preset a name of its own");
  looks::CheckPresetTarget(*o.look.savePreset);
}

}  // namespace

void AddDialogOptions(CLI::App& command, DialogOptions& o) {
  auto checked = [](auto parse) {
    return [parse](const std::string& value) {
      try {
        parse(value);
      } catch (const ValueError& e) {
        throw CLI::ValidationError(e.what());
      }
    };
  };
  auto& l = o.look;
  command.add_option("--script", o.script, "run the dialog headless from a file of user actions, one a line")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  command
      .add_option("--prefs", o.prefs,
                  "the folder of your look, the effect's settings file beside it (default: your preferences "
                  "folder); made when the folder above it exists")
      ->type_name("DIR");
  command.add_option("--save-preset", l.savePreset, "write the look into this preset file")->type_name("FILE");
  command.add_option("--picture", l.picture, "the picture, chosen in the dialog")->type_name("FILE");
  command
      .add_option_function<std::string>(
          "--rect", checked([&l](const std::string& s) { l.rect = looks::ParseRect("--rect", s); }),
          "the picture's rectangle L,T,R,B as fractions of the frame, exact; it may reach past the frame")
      ->type_name("L,T,R,B");
  const std::array<std::pair<const char*, std::optional<int>*>, 3> amounts{
      {{"--border", &l.border}, {"--opacity", &l.opacity}, {"--rotation", &l.rotation}}};
  const std::array<const char*, 3> amountHelp{
      "border width, in percent of a quarter of the picture's shorter side (default 10)", "opacity (default 50)",
      "rotation counter-clockwise, in percent of a full turn (default 0)"};
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    auto* target = amounts[i].second;
    const std::string name = amounts[i].first;
    command
        .add_option_function<std::string>(
            name, checked([target, name](const std::string& s) { *target = looks::ParseAmount(name, s); }),
            std::string(amountHelp[i]) + ": a whole percent (80, 80%) or a fraction (0.8)")
        ->type_name("AMOUNT");
  }
  command
      .add_option_function<std::string>(
          "--colour,--color", checked([&l](const std::string& s) { l.colour = looks::ParseColour("--colour", s); }),
          "the border colour (default 000000)")
      ->type_name("RRGGBB");
  command
      .add_option_function<std::string>(
          "--blend", checked([&l](const std::string& s) { l.blend = looks::ParseBlend("--blend", s); }),
          "the blend mode (default normal): normal, multiply, screen, overlay, darken, lighten, colour-dodge, "
          "colour-burn, soft-light, hard-light, difference, exclusion, hue, saturation, colour, luminosity")
      ->type_name("MODE");
  command.add_flag("--keep-proportions", l.keepProportions,
                   "fit the picture's own proportions into the rectangle, about its centre");
  command
      .add_option_function<std::string>(
          "--place", checked([&l](const std::string& s) { l.place = looks::ParseAnchor("--place", s); }),
          "place the picture by an anchor instead of --rect: top-left, top, top-right, left, center, right, "
          "bottom-left, bottom, bottom-right")
      ->type_name("POSITION");
  const std::array<std::tuple<const char*, std::optional<looks::Length>*, const char*>, 3> lengths{
      {{"--margin", &l.margin, "with --place: the gap to the frame's edges, pixels or percent of its shorter side"},
       {"--width", &l.width, "with --place: the picture's width, pixels or percent of the frame's"},
       {"--height", &l.height, "with --place: the picture's height, pixels or percent of the frame's"}}};
  for (const auto& [name, target, help] : lengths) {
    const std::string option = name;
    command
        .add_option_function<std::string>(
            option, checked([target, option](const std::string& s) { *target = looks::ParseLength(option, s); }), help)
        ->type_name("PIXELS|%");
  }
  command.add_flag("--tolerate-changed-picture", o.tolerateChangedPicture,
                   "render the saved look even when its picture changed or is gone (a note, not an error)");
}

namespace {

// The media type whose window's preview has the frame's shape: NTSC 3:2, PAL 5:4, HD 16:9.
int16_t MediaForFrame(int width, int height) {
  if (width < 1 || height < 1) return tamrik::cMediaNTSC;
  constexpr std::array<double, 3> kShapes{3.0 / 2.0, 5.0 / 4.0, 16.0 / 9.0};
  const double shape = double(width) / double(height);
  std::size_t best = 0;
  for (std::size_t i = 1; i < kShapes.size(); ++i)
    if (std::abs(std::log(shape / kShapes[i])) < std::abs(std::log(shape / kShapes[best]))) best = i;
  return int16_t(tamrik::cMediaNTSC + best);
}

}  // namespace

LookOutcome OpenLook(const DialogOptions& o, const looks::RunFolder& run, std::ostream& out) {
  CheckOptions(o);
  std::optional<fs::path> userFolder = UserFolder(o);
  if (!userFolder && (!o.render || o.save)) userFolder = MadeUsualFolder();
  if (!userFolder && (!o.render || o.save))
    throw std::runtime_error(
        "the look cannot be saved: there is no preferences folder ($XDG_CONFIG_HOME or "
        "~/.config) and none could be made; make it, or give --prefs DIR");
  // The effect finds its settings in the run's folder. Set while this process has one thread:
  // the decoders and the toolbox start threads that may read the environment.
  setenv("XDG_CONFIG_HOME", run.path().c_str(), 1);
  ClipSource clip(o.clip);
  const int64_t count = clip.FrameCount(), from = o.from.FrameIn(clip);
  if (from >= count)
    throw UsageError(std::string(o.render ? "--from " : "--frame ") + o.from.WithFrame(from) +
                     " is past its end: " + o.clip.string() + " has " + std::to_string(count) + " frames (0 to " +
                     std::to_string(count - 1) + ")");
  const AVRational sar = clip.sampleAspect();
  const double pixelAspect = sar.num > 0 && sar.den > 0 ? double(sar.num) / sar.den : 1.0;
  const looks::Size shown{clip.Width() * pixelAspect, double(clip.Height())};

  // The look to start from: asked for on the command line, else the user's own.
  looks::Look look;
  tamrik::configSaveRec record = looks::DefaultRecord();
  std::optional<looks::SavedLook> saved;
  bool savedRecord = false;
  if (o.look.Any()) {
    look = looks::Resolve(o.look, shown);
    looks::Look drawn = look;
    drawn.rect = looks::DrawnRect(look, shown);
    // A picture that cannot be used stops every command here, before anything is saved or drawn.
    if (look.picture) {
      looks::PictureSize(*look.picture);
      looks::CheckDrawsSomething(drawn.rect, shown);
    }
    looks::Apply(drawn, record);
  } else {
    if (userFolder) {
      if (const auto r = looks::ReadRecord(*userFolder)) {
        record = *r;
        savedRecord = true;
      }
      saved = looks::ReadSavedLook(*userFolder);
    }
    look = looks::LookOf(record);
    if (saved) {
      look.picture = SavedPicture(*saved, o.tolerateChangedPicture);
      look.keepProportions = saved->look.keepProportions || look.keepProportions;
      // The settings hold the box fitted to the clip it was saved on; a rectangle kept in
      // proportion or a placement is fitted anew to this clip, as a preset's is.
      if (look.picture && (saved->look.place || saved->look.keepProportions)) {
        look.rect = saved->look.rect;
        look.place = saved->look.place;
        if (look.place) look.rect = looks::Place(*look.place, shown, looks::PictureSize(*look.picture));
        const looks::Rect drawn = looks::DrawnRect(look, shown);
        looks::CheckDrawsSomething(drawn, shown);
        looks::ApplyRect(drawn, record);
      }
    }
  }
  LookOutcome outcome{Origin(o, saved, savedRecord), {}};
  // A script stands for the user: the dialog runs headless, also before a render (--configure).
  const bool interactive = !o.script && (o.configure || (!o.render && !o.look.Any()));
  // The dialog opens the window of the saved media type; a wide preview for a standard clip, or
  // the other way round, would show it squashed (the two standard windows differ little). A
  // script names the window's controls as it wrote them.
  if (const int16_t fitting = MediaForFrame(clip.Width(), clip.Height());
      !o.script && (fitting == tamrik::cMediaHD) != (record.mediaType == tamrik::cMediaHD)) {
    static constexpr const char* kMedia[] = {"NTSC", "PAL", "HD"};
    const int16_t was = record.mediaType;
    if (interactive)
      std::fprintf(stderr, "vorlent: note: the dialog opens its %s window, whose preview has the clip's shape%s%s%s\n",
                   kMedia[fitting - 1], was >= 1 && was <= 3 ? " (the settings were made in the " : "",
                   was >= 1 && was <= 3 ? kMedia[was - 1] : "", was >= 1 && was <= 3 ? " one)" : "");
    record.mediaType = fitting;
  }
  looks::WriteRecord(run.path(), record);

  const bool dialog = interactive || o.script || look.picture;
  bool ok = !interactive && !o.script;
  if (dialog) {
    OpenToolbox(!interactive);
    const PluginModule plugin(o.bundle);
    // The picture chosen in the dialog is never drawn larger than the run's frames; without a
    // run, only into the dialog's frame, that of one of the media formats.
    if (o.render) {
      const auto [runWidth, runHeight] = o.frameSize.value_or(std::pair{clip.Width(), clip.Height()});
      plat::SetLargestFrame({std::max(runWidth, clip.Width()), std::max(runHeight, clip.Height())});
    } else {
      plat::PictureFit largest;
      for (const int16_t format : tamrik::cMediaFormats) {
        const tamrik::MediaFrameSize size = tamrik::MediaFrameSizeOf(format);
        largest = {std::max<int32_t>(largest.width, size.width), std::max<int32_t>(largest.height, size.height)};
      }
      plat::SetLargestFrame(largest);
    }
    HostSession session(clip);
    plat::HYProcs procs = MakeHostProcs();
    // The editor shows the effect's first frame before its button is pressed: a one-frame run
    // tells the effect where it lies in the clip, which the dialog's scrubber covers.
    RunSettings preview;
    preview.startFrame = int32_t(from);
    preview.frameCount =
        int32_t(std::clamp<int64_t>(o.frames ? o.frames->FramesFrom(clip, from) : count - from, 1, count - from));
    preview.width = int16_t(clip.Width());
    preview.height = int16_t(clip.Height());
    const RunOutcome shownRun =
        RenderRun(CallOf(plugin), session, preview, [](const plat::PixMap&, int32_t) { return false; });
    if (shownRun.result != plat::kPluginOK)
      throw std::runtime_error("the effect failed at its " + shownRun.failedStep + ": " + ResultText(shownRun.result));
    const std::size_t filesBefore = plat::automation::FilesChosen().size();
    // The look's picture is chosen first, so that the user or the script sees it.
    if (look.picture) QueuePicture(*look.picture, !interactive && !o.script);
    if (o.script) QueueScript(*o.script);
    plat::HYPluginParams params = MakeParams(&procs, &session);
    // The clip's frame as it is shown, so that the dialog's preview keeps its shape.
    const double scale = std::min(1.0, 32767.0 / std::max(shown.width, shown.height));
    params.frameRect = plat::Rect{0, 0, int16_t(std::lround(shown.height * scale)), int16_t(std::lround(shown.width * scale))};
    const fs::path runFile = looks::SettingsFile(run.path());
    plat::ForgetSaveFailure(runFile);
    plugin.Call(plat::kPlugCustomButtonClick, params);
    if (plat::automation::Pending())
      throw std::runtime_error(plat::automation::NextOrigin() + ": the dialog closed before this action");
    // The effect saves on OK and tells nobody when that fails; the platform knows why it did.
    if (const auto failure = plat::LastSaveFailure(runFile))
      throw std::runtime_error("the dialog's settings were not saved: " + plat::Printable(runFile.string(), 4096) +
                               ": cannot " + failure->Text());
    const auto& commands = plat::automation::CommandsSent();
    const bool pressedOk = !commands.empty() && commands.back() == plat::kHICommandOK;
    ok = ok || pressedOk;
    if (ok && plat::automation::FilesChosen().size() > filesBefore + (look.picture ? 1 : 0))
      look.picture = plat::automation::FilesChosen().back();
    // The look is the dialog's now: the summary names what made it.
    if (pressedOk && (interactive || o.script)) {
      const std::string by = o.script ? "the script " + o.script->string() : std::string("the dialog");
      outcome.origin = "made by " + by + ", picture " + (look.picture ? look.picture->filename().string() : "none");
    }
    // The effect draws nothing for a picture it could not read: never a silent pass-through.
    if (look.picture)
      if (const auto why = plat::PictureReadFailure(*look.picture))
        throw std::runtime_error(plat::Printable(look.picture->string(), 4096) +
                                 ": cannot be read as a picture: " + *why);
  }
  if (!ok) return outcome;

  // What the effect holds now, as the dialog saved it, with the picture chosen.
  const std::optional<tamrik::configSaveRec> now = looks::ReadRecord(run.path());
  if (now) {
    const looks::Look made = looks::LookOf(*now);
    const looks::Look asked = look;
    look = made;
    look.picture = asked.picture;
    look.keepProportions = asked.keepProportions;
    // The rectangle or placement asked for is kept, not the box fitted to this clip, unless the
    // dialog moved it.
    if (made.rect == looks::LookOf(record).rect) {
      look.rect = asked.rect;
      look.place = asked.place;
    }
  }
  // Saved only once the run they belong to has done its work (a render, once it succeeded).
  const std::optional<fs::path> preset = o.look.savePreset;
  const bool saveLook = !o.render || o.save;
  if (!preset && !saveLook) return outcome;
  const looks::Rect drawn = now ? looks::LookOf(*now).rect : look.rect;
  outcome.save = [look, drawn, preset, saveLook, userFolder, run = run.path(), render = o.render, quiet = o.quiet,
                  &out] {
    if (saveLook) {
      MakePrefsFolder(*userFolder);
      looks::SaveLook(*userFolder, look, looks::ReadRecord(run), render ? "vorlent render --save" : "vorlent configure");
      if (!quiet && !render) {
        out << "Saved the look in " << userFolder->string() << ":\n";
        PrintLook(look, drawn, out);
      }
    }
    if (preset) looks::WritePreset(look, *preset);
  };
  return outcome;
}

int RunDialog(const DialogOptions& options, std::ostream& out) {
  const looks::RunFolder run;
  const LookOutcome outcome = OpenLook(options, run, out);
  if (outcome.save) {
    outcome.save();
  } else if (!options.quiet) {
    out << "The dialog was cancelled; your look is unchanged.\n";
  }
  return 0;
}

}  // namespace vorlent
