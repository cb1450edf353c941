// User actions for the effect's dialog, headless: read from a script file, one action a line,
// or made from settings given on the command line. They go to the toolbox's queue of scripted
// actions, each marked with where it came from, so that a refused action names its line.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlent {

// Settings to be made through the dialog as a user would make them.
struct DialogSettings {
  std::optional<std::filesystem::path> picture;
  std::optional<std::array<double, 4>> rect;     // left, top, right, bottom, fractions of the frame
  std::optional<int> border, opacity, rotation;  // whole percents
  std::optional<uint32_t> colour;                // 0xRRGGBB
  std::optional<int> blend;                      // the pop-up's item, from 1
  bool keepProportions = false;
  bool Any() const;
};

// Parsers for the command line's values; each throws std::runtime_error saying what is wrong.
std::array<double, 4> ParseRect(const std::string& text);
uint32_t ParseColour(const std::string& text);
int ParseBlend(const std::string& text);
int ParsePercent(const std::string& option, int value);

// Checks what can be checked before the dialog opens (the picture can be read, the rectangle
// lies in the frame); throws std::runtime_error with a one-line reason.
void CheckSettings(const DialogSettings& settings);

// The media pop-up's item (1 NTSC 3:2, 2 PAL 5:4, 3 HD 16:9) whose preview is nearest the
// frame's shape, so that proportions kept in the preview are kept in the frame.
int MediaForFrame(int width, int height);

// Queues the actions that make the settings, then OK: first the media item for the clip when the
// dialog opens with another (mediaNow). keepPropsNow is the checkbox's state when it opens.
void QueueSettings(const DialogSettings& settings, bool keepPropsNow, int mediaNow, int mediaForClip);

// Parses the whole script, then queues its actions; a line that cannot be parsed throws
// std::runtime_error naming FILE:LINE, with nothing queued.
void QueueScript(const std::filesystem::path& script);

}  // namespace vorlent
