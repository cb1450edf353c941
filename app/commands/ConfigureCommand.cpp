#include "app/commands/ConfigureCommand.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "app/media/ClipSource.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "app/hosting/RenderRun.h"
#include "app/hosting/Results.h"
#include "platform/folders/Folders.h"
#include "platform/image/BlendNames.h"
#include "platform/toolbox/Automation.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/persistence/SettingsFile.h"

namespace vorlent {
namespace {

// Tells a new file from the old one: a save renames a new file into place.
struct FileStamp {
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

std::optional<FileStamp> Stamp(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_ino, st.st_mtim};
}

void PrintRecord(const tamrik::configSaveRec& r, std::ostream& out) {
  char line[160];
  auto percent = [&](const char* name, int16_t value) {
    std::snprintf(line, sizeof line, "%-17s %d%%\n", name, int(value));
    out << line;
  };
  std::snprintf(line, sizeof line, "%-17s %.4f,%.4f,%.4f,%.4f\n", "rect", r.startRel.left, r.startRel.top,
                r.startRel.right, r.startRel.bottom);
  out << line;
  percent("border", r.sliders[tamrik::cBorderSlider]);
  percent("opacity", r.sliders[tamrik::cOpacitySlider]);
  percent("rotation", r.sliders[tamrik::cRotationSlider]);
  const plat::RGBColor c = r.colors[tamrik::cBorderColor];
  std::snprintf(line, sizeof line, "%-17s %02X%02X%02X\n", "colour", c.red >> 8, c.green >> 8, c.blue >> 8);
  out << line;
  const int blend = r.blendMode >= 1 && r.blendMode <= 16 ? r.blendMode - 1 : 0;
  out << "blend             " << plat::kBlendModeNames[std::size_t(blend)] << "\n";
  out << "keep-proportions  " << (r.keepProps ? "yes" : "no") << "\n";
  static constexpr const char* kMedia[] = {"NTSC", "PAL", "HD"};
  out << "media             " << (r.mediaType >= 1 && r.mediaType <= 3 ? kMedia[r.mediaType - 1] : "NTSC") << "\n";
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

// A parser's complaint as the command line's: CLI11 reports it with the usage.
template <class T, class F>
std::function<void(const T&)> Checked(F parse) {
  return [parse](const T& value) {
    try {
      parse(value);
    } catch (const std::runtime_error& e) {
      throw CLI::ValidationError(e.what());
    }
  };
}

}  // namespace

void AddDialogOptions(CLI::App& command, DialogOptions& o) {
  command.add_option("--script", o.script, "run the dialog headless from a file of user actions, one a line")
      ->check(CLI::ExistingFile);
  command
      .add_option("--prefs", o.prefs, "the folder for the effect's settings file (default: your preferences folder)")
      ->check(CLI::ExistingDirectory);
  command.add_option("--picture", o.settings.picture, "choose this picture file in the dialog");
  command.add_option_function<std::string>(
      "--rect", Checked<std::string>([&o](const std::string& s) { o.settings.rect = ParseRect(s); }),
      "the picture's rectangle L,T,R,B as fractions of the frame");
  command.add_option_function<int>("--border",
                                   Checked<int>([&o](int v) { o.settings.border = ParsePercent("--border", v); }),
                                   "border width, whole percent");
  command.add_option_function<int>("--opacity",
                                   Checked<int>([&o](int v) { o.settings.opacity = ParsePercent("--opacity", v); }),
                                   "opacity, whole percent");
  command.add_option_function<int>("--rotation",
                                   Checked<int>([&o](int v) { o.settings.rotation = ParsePercent("--rotation", v); }),
                                   "rotation counter-clockwise, whole percent of a full turn");
  command.add_option_function<std::string>(
      "--colour,--color", Checked<std::string>([&o](const std::string& s) { o.settings.colour = ParseColour(s); }),
      "the border colour RRGGBB");
  command.add_option_function<std::string>(
      "--blend", Checked<std::string>([&o](const std::string& s) { o.settings.blend = ParseBlend(s); }),
      "the blend mode: normal, multiply, screen, overlay, darken, lighten, colour-dodge, colour-burn, soft-light, "
      "hard-light, difference, exclusion, hue, saturation, colour, luminosity");
  command.add_flag("--keep-proportions", o.settings.keepProportions, "keep the picture's own proportions");
}

void UsePrefsFolder(const DialogOptions& options) {
  if (options.prefs) setenv("XDG_CONFIG_HOME", std::filesystem::absolute(*options.prefs).c_str(), 1);
}

int RunDialog(const DialogOptions& options, std::ostream& out) {
  if (options.script && options.settings.Any())
    throw std::runtime_error("give either --script or settings such as --picture, not both");
  CheckSettings(options.settings);
  UsePrefsFolder(options);
  ClipSource clip(options.clip);
  if (options.from >= clip.FrameCount())
    throw std::runtime_error(options.clip.string() + ": has " + std::to_string(clip.FrameCount()) + " frames; frame " +
                             std::to_string(options.from) + " is past its end");
  const int32_t frameCount = options.frames.value_or(clip.FrameCount() - options.from);
  const bool headless = options.script || options.settings.Any();
  OpenToolbox(headless);
  const PluginModule plugin(options.bundle);

  HostSession session(clip);
  plat::HYProcs procs = MakeHostProcs();
  // The editor shows the effect's first frame before its button is pressed: a one-frame run
  // tells the effect where it lies in the clip, which the dialog's scrubber covers.
  RunSettings preview;
  preview.startFrame = options.from;
  preview.frameCount = frameCount;
  preview.width = int16_t(clip.Width());
  preview.height = int16_t(clip.Height());
  const RunOutcome shown =
      RenderRun(CallOf(plugin), session, preview, [](const plat::PixMap&, int32_t) { return false; });
  if (shown.result != plat::kPluginOK)
    throw std::runtime_error("the effect failed at its " + shown.failedStep + ": " + ResultText(shown.result));

  const auto folder = plat::FindPreferencesFolder();
  const std::optional<std::filesystem::path> prefsFile = folder ? std::optional(*folder / tamrik::PrefsFileName()) : std::nullopt;
  const auto before = prefsFile ? Stamp(*prefsFile) : std::nullopt;
  if (options.script) {
    QueueScript(*options.script);
  } else if (options.settings.Any()) {
    const auto saved = prefsFile ? tamrik::ReadSavedRecord(*prefsFile) : std::nullopt;
    const int16_t savedMedia = saved ? saved->mediaType : int16_t(1);
    QueueSettings(options.settings, saved && saved->keepProps, savedMedia >= 1 && savedMedia <= 3 ? savedMedia : 1,
                  MediaForFrame(clip.Width(), clip.Height()));
  }

  plat::HYPluginParams params = MakeParams(&procs, &session);
  plugin.Call(plat::kPlugCustomButtonClick, params);
  if (plat::automation::Pending())
    throw std::runtime_error(plat::automation::NextOrigin() + ": the dialog closed before this action");

  if (options.quiet) return 0;
  const auto record = prefsFile ? tamrik::ReadSavedRecord(*prefsFile) : std::nullopt;
  if (!record) {
    out << "The dialog closed; nothing could be saved, as the preferences folder "
        << (folder ? "holds no readable settings file" : "does not exist") << ".\n";
    return 0;
  }
  // OK writes a new file; Cancel, or OK with nothing changed, leaves the old one.
  const auto after = Stamp(*prefsFile);
  out << (after != before ? "Saved the settings in " : "The settings are unchanged in ") << prefsFile->string()
      << ":\n";
  PrintRecord(*record, out);
  return 0;
}

}  // namespace vorlent
