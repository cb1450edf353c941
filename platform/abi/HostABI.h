// The records the host and an effect plug-in exchange: the parameter block of every call,
// the host's callback table and the filter settings block, with their selectors and results.
// Field order and widths are the host's; the 32-bit layout is checked offset by offset below
// (compile with -m32 to check it), and so is the 64-bit one, so that neither can drift.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi/Types.h"

namespace plat {

// Declared but not defined: the records and callbacks below hold only pointers to these two, so
// their contents have no bearing on the offsets checked here.
struct GrafPort;
struct PixMap;
using GWorldPtr = GrafPort*;

using HYPluginSelector = uint8_t;
// These numbers pass between separately built binaries, so a value must keep its meaning once in
// use. The fixed underlying type matches the alias, which keeps the selector field of
// HYPluginParams one byte wide.
enum : HYPluginSelector {
  kPlugGetInfo = 1,
  kPlugInitialize = 2,
  kPlugDrawIcon = 3,
  kPlugDrawThumbNail = 4,
  kPlugFilePlaceHolder = 5,
  kPlugDoFrame = 6,
  kPlugCallOnceWithInitAndTerminate = 7,
  kPlugTerminate = 8,
  kPlugCustomButtonClick = 9,
};

using HYPluginType = uint8_t;
enum : HYPluginType {
  kPluginUnknownType = 0,
  kPluginTitleType = 101,
  kPluginTransitionBeforeType = 102,
  kPluginTransitionBetweenType = 103,
  kPluginTransitionAfterType = 104,
  kPluginFilterType = 105,
};

using HYPluginResult = uint8_t;
enum : HYPluginResult {
  kPluginOK = 0,
  kPluginCancel = 1,
  kPluginFinished = 2,
  kPluginBadParams = 3,
  kPluginOutOfMemory = 4,
  kPluginOutOfDiskSpace = 5,
  kPluginFailed = 6,
  kPluginCantGetNeededFrame = 7,
  kPluginUnimplemented = 8,
  kPluginTryAgainLater = 9,
  kPluginAppIsTooOld = 10,
  kPluginAppIsTooNew = 11,
};

using HYTitleType = uint8_t;
// Numbered from 1, so a zeroed titleType matches none of these, unlike the directions and
// justifications below, where zero is one of the choices.
enum : HYTitleType { kTitleUnknown = 1, kTitleSingleTextPair = 2, kTitleMultiTextPair = 3, kTitleTextBlock = 4 };

using HYPluginDirection = uint8_t;
enum : HYPluginDirection {
  kPluginDirectionNone = 0,
  kPluginDirectionUp = 1,
  kPluginDirectionDown = 2,
  kPluginDirectionLeft = 3,
  kPluginDirectionRight = 4,
};

using HYTitleJustification = uint8_t;
enum : HYTitleJustification { kTitleJustCenter = 0, kTitleJustLeft = 1, kTitleJustRight = 2 };

using HYQuality = int32_t;
enum : HYQuality { kDVLowQuality = 0, kDVHighQuality = 1, kDVHighQualitySingleField = 2 };

using HYFrameCookie = void*;

// Holds no pointers, so its 48 bytes fall alike in both builds. The compiler pads it: two bytes
// after titleType bring pluginFlags to offset 4, and three after mustTakeFromSingleClips bring
// bestThumbOffset to 32.
struct HYPluginGetInfo {
  HYPluginType pluginType;
  HYTitleType titleType;
  uint32_t pluginFlags;
  int32_t framesToBeRendered;
  int32_t takeFromClipBefore;
  int32_t takeFromClipAfter;
  int32_t minSpeedFrames;
  int32_t maxSpeedFrames;
  uint8_t mustTakeFromSingleClips;
  int32_t bestThumbOffset;
  RGBColor defaultColor;
  HYPluginDirection defaultDirection;
  HYTitleJustification justify;
  int16_t defaultFontNum;
  int16_t defaultFontSize;
};

constexpr std::size_t kSliderTextSize = 128;

// The texts lie in the record itself, not behind pointers: three of 128 bytes and a four-byte
// float make 388 in either build. A longer label has to be cut to fit.
struct HYPluginFilterSliderInfo {
  char label[kSliderTextSize];
  char minLabel[kSliderTextSize];
  char maxLabel[kSliderTextSize];
  float defaultValue;
};

// Sizes both the slider descriptions in HY2PluginGetInfo and the values in HYPluginFilterInfo, so
// a change here moves the fields after both arrays.
constexpr int kFilterSliderCount = 3;

// The group's 128 bytes and three sliders of 388 put the first number at 128 + 1164 = 1292; nine
// four-byte fields then end the record at 1328.
struct HY2PluginGetInfo {
  char group[128];
  HYPluginFilterSliderInfo filterSliders[kFilterSliderCount];
  int32_t defaultFadeInFrames;
  int32_t defaultFadeOutFrames;
  int32_t minHangFrames;
  int32_t maxHangFrames;
  float defaultFontSizeScale;
  int32_t selectedFrames;
  int32_t speedFrames;
  int32_t hangFrames;
  int32_t baseMemoryNeeded;
};

// Its size depends on the build: the handle needs pointer alignment, so two bytes of padding
// follow typeCount in 32 bits and six in 64. The 70-byte chosenFile then ends at 78 or 86, rounded
// up to 80 or 88.
struct HYPluginFileOpenInfo {
  int16_t typeCount;
  Handle hTypes;
  FSSpec chosenFile;
};

// The four floats fill 16 bytes, a multiple of 8, so fileInfo needs no padding before it in either
// build. Its size is what moves buttonTitle from 96 to 104.
struct HY3PluginGetInfo {
  float defaultX;
  float defaultY;
  float userX;
  float userY;
  HYPluginFileOpenInfo fileInfo;
  char buttonTitle[32];
};

struct HY4PluginGetInfo {
  HYPluginFilterSliderInfo titleSliders;
};

struct HYPluginFilterInfo {
  float sliderValues[kFilterSliderCount];
  int32_t fadeInFrames;
  int32_t fadeOutFrames;
};

// Callback signatures of the slots effects use; the other slots share one placeholder type.
using HYNewPtrProc = Ptr (*)(uint32_t size);
using HYDisposePtrProc = void (*)(Ptr block);
using HYGetFrameProc = HYPluginResult (*)(void* instance, int32_t frame, GWorldPtr* outFrame, int16_t width,
                                          int16_t height, HYQuality quality, int16_t* outVolume,
                                          HYFrameCookie* outCookie);
using HYReleaseFrameProc = HYPluginResult (*)(void* instance, HYFrameCookie cookie);
using HYBlitProc = HYPluginResult (*)(const PixMap* source, PixMap* dest, const Rect* sourceRect, const Rect* destRect,
                                      int16_t opacity);
using HYMixAudioProc = HYPluginResult (*)(void* instance, HYFrameCookie cookie, int32_t level);
using HYGetFilterInfoProc = HYPluginResult (*)(void* instance, HYPluginFilterInfo** outInfo);
using HYReleaseFilterInfoProc = HYPluginResult (*)(void* instance, HYPluginFilterInfo* info);
using HYUnusedProc = HYPluginResult (*)();

// A slot is found by its position, so one that goes unused must still stay in place: the table's
// 30 pointers give 120 or 240 bytes. GetFrame is the tenth, at 9 * 4 = 36 or 9 * 8 = 72.
struct HYProcs {
  HYNewPtrProc NewPtr;
  HYNewPtrProc NewPtrClear;
  HYDisposePtrProc DisposePtr;
  // The placeholder type takes no arguments. A slot needs its real signature before it is called,
  // and giving it one moves nothing, as the function pointers here are all one size.
  HYUnusedProc ptocstr;
  HYUnusedProc ctopstr;
  HYUnusedProc pstrcpy;
  HYUnusedProc strcpy;
  HYUnusedProc strlen;
  HYUnusedProc GetLocalizedString;
  HYGetFrameProc GetFrame;
  HYReleaseFrameProc ReleaseFrame;
  HYUnusedProc GetAudioFrame;
  HYUnusedProc ReleaseAudioFrame;
  HYUnusedProc GetMovieInfo;
  HYUnusedProc GetClipInfo;
  HYUnusedProc SetClipInfo;
  HYBlitProc Blit;
  HYUnusedProc FillRect;
  HYUnusedProc TextBounds;
  HYUnusedProc DrawText;
  HYUnusedProc GetTitleInfo;
  HYUnusedProc ReleaseTitleInfo;
  HYUnusedProc GetTransitionInfo;
  HYUnusedProc ReleaseTransitionInfo;
  HYMixAudioProc MixAudio;
  HYGetFilterInfoProc GetFilterInfo;
  HYReleaseFilterInfoProc ReleaseFilterInfo;
  HYUnusedProc StringWidth;
  HYUnusedProc CGDrawText;
  HYUnusedProc CGStringWidth;
};

// Pointers between narrower fields make the two builds differ: instance is at 4 or 8, procs at 12
// or 24. The getInfo blocks are held by value, so a field added to one of them shifts what follows
// it.
struct HYPluginParams {
  int16_t interfaceVersion;
  void* instance;
  HYPluginSelector selector;
  HYProcs* procs;
  HYPluginGetInfo getInfo;
  int32_t startFrame;
  int32_t renderFrame;
  int32_t frameCount;
  uint8_t proxyOnly;
  // The rectangle needs only two-byte alignment, so one byte of padding follows proxyOnly, at 76,
  // and the rectangle runs from 78 to 86. Two more bytes bring frame to 88; in 64 bits the same
  // steps lead from 92 to 104.
  Rect frameRect;
  GWorldPtr frame;
  void* clientData;
  HY2PluginGetInfo getInfo2;
  HY3PluginGetInfo getInfo3;
  HY4PluginGetInfo getInfo4;
};

// Layout checks: (field, offset in the 32-bit build, offset in the 64-bit build).
#define HY_LAYOUT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (sizeof(void*) == 4 ? (off32) : (off64)), #type "." #field)
// Catches what the offsets cannot: a field added at the end, or a change in the tail padding.
#define HY_SIZE(type, size32, size64) \
  static_assert(sizeof(type) == (sizeof(void*) == 4 ? (size32) : (size64)), "sizeof " #type)

// The checks take the second column for whatever is not four bytes wide, so other pointer widths
// are turned away here.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);

HY_SIZE(HYPluginGetInfo, 48, 48);
HY_LAYOUT(HYPluginGetInfo, pluginType, 0, 0);
HY_LAYOUT(HYPluginGetInfo, titleType, 1, 1);
HY_LAYOUT(HYPluginGetInfo, pluginFlags, 4, 4);
HY_LAYOUT(HYPluginGetInfo, framesToBeRendered, 8, 8);
HY_LAYOUT(HYPluginGetInfo, takeFromClipBefore, 12, 12);
HY_LAYOUT(HYPluginGetInfo, takeFromClipAfter, 16, 16);
HY_LAYOUT(HYPluginGetInfo, minSpeedFrames, 20, 20);
HY_LAYOUT(HYPluginGetInfo, maxSpeedFrames, 24, 24);
HY_LAYOUT(HYPluginGetInfo, mustTakeFromSingleClips, 28, 28);
HY_LAYOUT(HYPluginGetInfo, bestThumbOffset, 32, 32);
HY_LAYOUT(HYPluginGetInfo, defaultColor, 36, 36);
HY_LAYOUT(HYPluginGetInfo, defaultDirection, 42, 42);
HY_LAYOUT(HYPluginGetInfo, justify, 43, 43);
HY_LAYOUT(HYPluginGetInfo, defaultFontNum, 44, 44);
HY_LAYOUT(HYPluginGetInfo, defaultFontSize, 46, 46);

HY_SIZE(HYPluginFilterSliderInfo, 388, 388);
HY_LAYOUT(HYPluginFilterSliderInfo, label, 0, 0);
HY_LAYOUT(HYPluginFilterSliderInfo, minLabel, 128, 128);
HY_LAYOUT(HYPluginFilterSliderInfo, maxLabel, 256, 256);
HY_LAYOUT(HYPluginFilterSliderInfo, defaultValue, 384, 384);

HY_SIZE(HY2PluginGetInfo, 1328, 1328);
HY_LAYOUT(HY2PluginGetInfo, group, 0, 0);
HY_LAYOUT(HY2PluginGetInfo, filterSliders, 128, 128);
HY_LAYOUT(HY2PluginGetInfo, defaultFadeInFrames, 1292, 1292);
HY_LAYOUT(HY2PluginGetInfo, defaultFadeOutFrames, 1296, 1296);
HY_LAYOUT(HY2PluginGetInfo, minHangFrames, 1300, 1300);
HY_LAYOUT(HY2PluginGetInfo, maxHangFrames, 1304, 1304);
HY_LAYOUT(HY2PluginGetInfo, defaultFontSizeScale, 1308, 1308);
HY_LAYOUT(HY2PluginGetInfo, selectedFrames, 1312, 1312);
HY_LAYOUT(HY2PluginGetInfo, speedFrames, 1316, 1316);
HY_LAYOUT(HY2PluginGetInfo, hangFrames, 1320, 1320);
HY_LAYOUT(HY2PluginGetInfo, baseMemoryNeeded, 1324, 1324);

HY_SIZE(HYPluginFileOpenInfo, 80, 88);
HY_LAYOUT(HYPluginFileOpenInfo, typeCount, 0, 0);
HY_LAYOUT(HYPluginFileOpenInfo, hTypes, 4, 8);
HY_LAYOUT(HYPluginFileOpenInfo, chosenFile, 8, 16);

HY_SIZE(HY3PluginGetInfo, 128, 136);
HY_LAYOUT(HY3PluginGetInfo, defaultX, 0, 0);
HY_LAYOUT(HY3PluginGetInfo, defaultY, 4, 4);
HY_LAYOUT(HY3PluginGetInfo, userX, 8, 8);
HY_LAYOUT(HY3PluginGetInfo, userY, 12, 12);
HY_LAYOUT(HY3PluginGetInfo, fileInfo, 16, 16);
HY_LAYOUT(HY3PluginGetInfo, buttonTitle, 96, 104);

HY_SIZE(HY4PluginGetInfo, 388, 388);

HY_SIZE(HYPluginFilterInfo, 20, 20);
HY_LAYOUT(HYPluginFilterInfo, sliderValues, 0, 0);
HY_LAYOUT(HYPluginFilterInfo, fadeInFrames, 12, 12);
HY_LAYOUT(HYPluginFilterInfo, fadeOutFrames, 16, 16);

HY_SIZE(HYProcs, 120, 240);
// The slots with a signature of their own are checked, and the last one too: 29 slots before it
// give 116 or 232, so a slot added or dropped in between shows.
HY_LAYOUT(HYProcs, NewPtr, 0, 0);
HY_LAYOUT(HYProcs, NewPtrClear, 4, 8);
HY_LAYOUT(HYProcs, DisposePtr, 8, 16);
HY_LAYOUT(HYProcs, GetFrame, 36, 72);
HY_LAYOUT(HYProcs, ReleaseFrame, 40, 80);
HY_LAYOUT(HYProcs, Blit, 64, 128);
HY_LAYOUT(HYProcs, MixAudio, 96, 192);
HY_LAYOUT(HYProcs, GetFilterInfo, 100, 200);
HY_LAYOUT(HYProcs, ReleaseFilterInfo, 104, 208);
HY_LAYOUT(HYProcs, CGStringWidth, 116, 232);

// In 64 bits the last block ends at 1584 + 388 = 1972, and the pointers' alignment of 8 rounds
// that up to 1976; in 32 bits 1940 is already a multiple of 4.
HY_SIZE(HYPluginParams, 1940, 1976);
HY_LAYOUT(HYPluginParams, interfaceVersion, 0, 0);
HY_LAYOUT(HYPluginParams, instance, 4, 8);
HY_LAYOUT(HYPluginParams, selector, 8, 16);
HY_LAYOUT(HYPluginParams, procs, 12, 24);
HY_LAYOUT(HYPluginParams, getInfo, 16, 32);
// Inner fields are checked from the start of the block as well: the offset is the inner record's
// plus the field's own, as with pluginFlags at 16 + 4 = 20 or 32 + 4 = 36.
HY_LAYOUT(HYPluginParams, getInfo.pluginType, 16, 32);
HY_LAYOUT(HYPluginParams, getInfo.titleType, 17, 33);
HY_LAYOUT(HYPluginParams, getInfo.pluginFlags, 20, 36);
HY_LAYOUT(HYPluginParams, getInfo.framesToBeRendered, 24, 40);
HY_LAYOUT(HYPluginParams, getInfo.takeFromClipBefore, 28, 44);
HY_LAYOUT(HYPluginParams, getInfo.takeFromClipAfter, 32, 48);
HY_LAYOUT(HYPluginParams, getInfo.minSpeedFrames, 36, 52);
HY_LAYOUT(HYPluginParams, getInfo.maxSpeedFrames, 40, 56);
HY_LAYOUT(HYPluginParams, getInfo.mustTakeFromSingleClips, 44, 60);
HY_LAYOUT(HYPluginParams, getInfo.bestThumbOffset, 48, 64);
HY_LAYOUT(HYPluginParams, getInfo.defaultColor, 52, 68);
HY_LAYOUT(HYPluginParams, getInfo.defaultDirection, 58, 74);
HY_LAYOUT(HYPluginParams, getInfo.justify, 59, 75);
HY_LAYOUT(HYPluginParams, getInfo.defaultFontNum, 60, 76);
HY_LAYOUT(HYPluginParams, getInfo.defaultFontSize, 62, 78);
HY_LAYOUT(HYPluginParams, startFrame, 64, 80);
HY_LAYOUT(HYPluginParams, renderFrame, 68, 84);
HY_LAYOUT(HYPluginParams, frameCount, 72, 88);
HY_LAYOUT(HYPluginParams, proxyOnly, 76, 92);
HY_LAYOUT(HYPluginParams, frameRect, 78, 94);
HY_LAYOUT(HYPluginParams, frame, 88, 104);
HY_LAYOUT(HYPluginParams, clientData, 92, 112);
HY_LAYOUT(HYPluginParams, getInfo2, 96, 120);
HY_LAYOUT(HYPluginParams, getInfo2.group, 96, 120);
HY_LAYOUT(HYPluginParams, getInfo2.filterSliders, 224, 248);
// One whole slider past the first: 224 + 388 = 612, or 248 + 388 = 636. The default of the third
// lies at 224 + 2 * 388 + 384 = 1384.
HY_LAYOUT(HYPluginParams, getInfo2.filterSliders[1], 612, 636);
HY_LAYOUT(HYPluginParams, getInfo2.filterSliders[2].defaultValue, 1384, 1408);
HY_LAYOUT(HYPluginParams, getInfo2.defaultFadeInFrames, 1388, 1412);
HY_LAYOUT(HYPluginParams, getInfo2.defaultFadeOutFrames, 1392, 1416);
HY_LAYOUT(HYPluginParams, getInfo2.minHangFrames, 1396, 1420);
HY_LAYOUT(HYPluginParams, getInfo2.maxHangFrames, 1400, 1424);
HY_LAYOUT(HYPluginParams, getInfo2.defaultFontSizeScale, 1404, 1428);
HY_LAYOUT(HYPluginParams, getInfo2.selectedFrames, 1408, 1432);
HY_LAYOUT(HYPluginParams, getInfo2.speedFrames, 1412, 1436);
HY_LAYOUT(HYPluginParams, getInfo2.hangFrames, 1416, 1440);
HY_LAYOUT(HYPluginParams, getInfo2.baseMemoryNeeded, 1420, 1444);
HY_LAYOUT(HYPluginParams, getInfo3, 1424, 1448);
HY_LAYOUT(HYPluginParams, getInfo3.defaultX, 1424, 1448);
HY_LAYOUT(HYPluginParams, getInfo3.defaultY, 1428, 1452);
HY_LAYOUT(HYPluginParams, getInfo3.userX, 1432, 1456);
HY_LAYOUT(HYPluginParams, getInfo3.userY, 1436, 1460);
HY_LAYOUT(HYPluginParams, getInfo3.fileInfo.typeCount, 1440, 1464);
// The distance between the builds grows here, from 24 bytes at typeCount to 28 at hTypes and 32 at
// chosenFile, through the handle's padding and its width.
HY_LAYOUT(HYPluginParams, getInfo3.fileInfo.hTypes, 1444, 1472);
HY_LAYOUT(HYPluginParams, getInfo3.fileInfo.chosenFile, 1448, 1480);
HY_LAYOUT(HYPluginParams, getInfo3.buttonTitle, 1520, 1552);
HY_LAYOUT(HYPluginParams, getInfo4, 1552, 1584);
HY_LAYOUT(HYPluginParams, getInfo4.titleSliders.defaultValue, 1936, 1968);

#undef HY_LAYOUT
#undef HY_SIZE

}  // namespace plat
