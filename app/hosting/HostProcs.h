// The host's side of the callback table that every call of the effect carries, served by a
// session over a frame source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/hosting/FrameSource.h"
#include "platform/abi/HostABI.h"

namespace vorlent {

// What the callbacks reach through the block's `instance`: clip frames lent as buffers, the
// user's filter settings, and where mixed audio goes. One call at a time.
class HostSession {
 public:
  explicit HostSession(FrameSource& source);
  ~HostSession();  // frees every buffer it lent, whoever ended its use
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // What GetFilterInfo hands out.
  plat::HYPluginFilterInfo filterInfo{};
  // Called by MixAudio with the absolute frame index of the cookie's frame and the level.
  std::function<plat::HYPluginResult(int32_t frame, int32_t level)> mixAudio;
  // Why the last callback failed, for the user.
  const std::string& lastError() const { return lastError_; }
  // Buffers lent and not yet given back (released or disposed).
  int lentFrames() const;
  // The pixels of the clip frame lent last, as the clip gave them; null before the first.
  const plat::PixMap* lastLent() const { return lastLent_ ? &lastLent_->world->pixMap : nullptr; }
  // For a run that fetches its frames in order: once frame N is lent, frame N + 1 (below
  // `end`, at the same size and quality) is read on a thread of its own into another buffer,
  // while the effect works on N. The source must then allow ReadFrame beside the caller's
  // other uses of it. `end` 0 stops reading ahead.
  void ReadAhead(int32_t end);

  plat::HYPluginResult GetFrame(int32_t frame, plat::GWorldPtr* outFrame, int16_t width, int16_t height,
                                plat::HYQuality quality, int16_t* outVolume, plat::HYFrameCookie* outCookie);
  plat::HYPluginResult ReleaseFrame(plat::HYFrameCookie cookie);
  plat::HYPluginResult MixAudio(plat::HYFrameCookie cookie, int32_t level);
  plat::HYPluginResult GetFilterInfo(plat::HYPluginFilterInfo** outInfo);
  plat::HYPluginResult ReleaseFilterInfo(plat::HYPluginFilterInfo* info);

 private:
  // A buffer the session owns for its whole life and lends out one frame at a time; the
  // cookie is its address.
  struct LentFrame {
    plat::GWorldPtr world = nullptr;
    int32_t frame = -1;
    bool lent = false;
    bool reading = false;  // being filled ahead of its frame call
  };
  class Reader;
  static void Reclaim(plat::GrafPort* world, void* context);
  LentFrame* Find(plat::HYFrameCookie cookie);
  LentFrame* FreeBuffer(int16_t width, int16_t height);

  FrameSource& source_;
  std::vector<std::unique_ptr<LentFrame>> frames_;
  plat::HYPluginFilterInfo lentInfo_{};
  std::string lastError_;
  const LentFrame* lastLent_ = nullptr;
  std::unique_ptr<Reader> ahead_;
};

// The table: memory slots use the platform's blocks, the frame, blit, audio and filter slots
// go to the HostSession passed as `instance`, every other slot answers kPluginUnimplemented.
plat::HYProcs MakeHostProcs();

}  // namespace vorlent
