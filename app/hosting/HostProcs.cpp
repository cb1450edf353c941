/*
 * Serves the effect's callbacks from buffers that the session fills from its frame source and
 * lends out. GetFrame takes the frame from the read-ahead thread if that has it, else reads it on
 * the calling thread, and then sets the reader to work on the next one. The lent and reading flags
 * of a buffer decide whether FreeBuffer may pick it. The reader's job fields are shared between
 * the two threads under its mutex, while the pixels are written outside it. The table at the end
 * forwards the session slots here and answers a null instance with an error.
 */
#include "app/hosting/HostProcs.h"

#include <condition_variable>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/hosting/Blit.h"
#include "platform/memory/Memory.h"

namespace vorlent {
namespace {

template <class R, class... A>
R UnimplementedSlot(A...) {
  return plat::kPluginUnimplemented;
}

// R and A are deduced from the slot itself, so the stub has exactly the slot's signature and no
// cast is needed.
template <class R, class... A>
void Unimplemented(R (*&slot)(A...)) {
  slot = &UnimplementedSlot<R, A...>;
}

constexpr plat::HYPluginResult kNoSession = plat::kPluginBadParams;

HostSession* SessionOf(void* instance) { return static_cast<HostSession*>(instance); }

}  // namespace

// One frame read at a time on a thread of its own.
class HostSession::Reader {
 public:
  Reader(FrameSource& source, int32_t end) : source_(source), end_(end), thread_([this] { Run(); }) {}
  // Run looks at stopping_ only between reads, so the join can take as long as the read in
  // progress. After it nothing writes to the job's buffer, which may then be marked free.
  ~Reader() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (job_) job_->reading = false;
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  int32_t end() const { return end_; }

  // The previous job must have been collected with Take, otherwise this one would overwrite it
  // while it is being read. GetFrame keeps to that by calling Take before each Start.
  void Start(LentFrame* into, int32_t frame, plat::HYQuality quality) {
    {
      const std::lock_guard lock(mutex_);
      into->reading = true;
      job_ = into;
      frame_ = frame;
      quality_ = quality;
      done_ = false;
      failure_ = nullptr;
    }
    changed_.notify_all();
  }

  // The buffer read ahead when it holds this frame, with the reading's failure if any; else
  // null, once the reading (which uses the source) is over.
  LentFrame* Take(int32_t frame, int16_t width, int16_t height, plat::HYQuality quality, std::exception_ptr& failure) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !job_ || done_; });
    LentFrame* f = job_;
    job_ = nullptr;
    if (!f) return nullptr;
    f->reading = false;
    // A wrong guess costs one read. If frame 6 was read ahead and frame 9 is asked for, null goes
    // back and the buffer, no longer marked as reading, can be used again.
    if (frame_ != frame || quality_ != quality || !(f->world->pixMap.bounds == plat::Rect{0, 0, height, width}))
      return nullptr;
    failure = failure_;
    return f;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      // done_ keeps the thread from reading the same job twice while the result waits to be taken;
      // Start clears it.
      changed_.wait(lock, [&] { return stopping_ || (job_ && !done_); });
      if (stopping_) return;
      LentFrame* f = job_;
      const int32_t frame = frame_;
      const plat::HYQuality quality = quality_;
      // The read runs without the lock, on copies of the job's fields, so that meanwhile Take can
      // begin its wait and the destructor can set stopping_.
      lock.unlock();
      std::exception_ptr failure;
      try {
        source_.ReadFrame(frame, f->world->pixMap, quality);
      } catch (...) {
        // An exception that left the thread's function would end the program, so it is kept for
        // the GetFrame call that takes this job.
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      done_ = true;
      changed_.notify_all();
    }
  }

  FrameSource& source_;
  const int32_t end_;
  std::mutex mutex_;
  std::condition_variable changed_;
  LentFrame* job_ = nullptr;  // being read, or read and not yet taken
  int32_t frame_ = -1;
  plat::HYQuality quality_ = plat::kDVHighQuality;
  bool done_ = false, stopping_ = false;
  std::exception_ptr failure_;
  // Declared last because members are built in this order: Run starts at once and uses the mutex,
  // the condition and the job fields.
  std::thread thread_;
};

HostSession::HostSession(FrameSource& source) : source_(source) {}

// The old reader is destroyed, and its thread joined, before a new one is made, so two readers do
// not use the source at once.
void HostSession::ReadAhead(int32_t end) {
  ahead_.reset();
  if (end > 0) ahead_ = std::make_unique<Reader>(source_, end);
}

HostSession::~HostSession() {
  ahead_.reset();  // before the buffers it may be filling
  for (auto& f : frames_) {
    // Without the hook, this disposal cannot come back to Reclaim as if the effect had returned
    // the buffer.
    f->world->reclaim = nullptr;
    plat::DisposeGWorld(f->world);
  }
}

int HostSession::lentFrames() const {
  int n = 0;
  for (const auto& f : frames_) n += f->lent;
  return n;
}

void HostSession::Reclaim(plat::GrafPort* world, void* context) {
  // The effect disposed of a lent buffer: it is back with us, to be lent again.
  static_cast<LentFrame*>(context)->lent = false;
  (void)world;
}

// The cookie is only compared with known addresses, not followed, so an unknown value gives null.
HostSession::LentFrame* HostSession::Find(plat::HYFrameCookie cookie) {
  for (auto& f : frames_)
    if (f.get() == cookie) return f.get();
  return nullptr;
}

// Prefers an idle buffer of the same size and allocates only when there is none. Records sit
// behind unique_ptr so that their addresses survive growth of the vector; cookies and
// reclaimContext depend on that.
HostSession::LentFrame* HostSession::FreeBuffer(int16_t width, int16_t height) {
  for (auto& f : frames_)
    if (!f->lent && !f->reading && f->world->pixMap.bounds == plat::Rect{0, 0, height, width}) return f.get();
  const plat::Rect bounds{0, 0, height, width};
  plat::GWorldPtr world = nullptr;
  if (plat::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != plat::noErr) return nullptr;
  auto f = std::make_unique<LentFrame>();
  f->world = world;
  world->reclaim = &Reclaim;
  world->reclaimContext = f.get();
  frames_.push_back(std::move(f));
  return frames_.back().get();
}

plat::HYPluginResult HostSession::GetFrame(int32_t frame, plat::GWorldPtr* outFrame, int16_t width, int16_t height,
                                           plat::HYQuality quality, int16_t* outVolume,
                                           plat::HYFrameCookie* outCookie) {
  if (!outFrame || !outCookie || width <= 0 || height <= 0) return plat::kPluginBadParams;
  *outFrame = nullptr;
  *outCookie = nullptr;
  if (frame < 0 || frame >= source_.FrameCount()) {
    lastError_ = "the clip has no frame " + std::to_string(frame) + "; its frames are 0 to " +
                 std::to_string(source_.FrameCount() - 1);
    return plat::kPluginCantGetNeededFrame;
  }
  std::exception_ptr failure;
  // Take comes before any direct read because it waits for the reader to leave the source.
  LentFrame* f = ahead_ ? ahead_->Take(frame, width, height, quality, failure) : nullptr;
  if (!f) {
    f = FreeBuffer(width, height);
    if (!f) {
      lastError_ = "no memory for a frame buffer";
      return plat::kPluginOutOfMemory;
    }
    try {
      source_.ReadFrame(frame, f->world->pixMap, quality);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The buffer has not been marked lent at this point, so after a failure it is free for a later
  // call.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      lastError_ = e.what();
    } catch (...) {
      lastError_ = "the frame could not be read";
    }
    return plat::kPluginFailed;
  }
  f->frame = frame;
  f->lent = true;
  lastLent_ = f;
  // An earlier borrower may have changed these rectangles, so a reused buffer gets the whole frame
  // again.
  f->world->portRect = f->world->clipRect = f->world->pixMap.bounds;
  // This must follow the marking of f as lent, or FreeBuffer could choose the buffer just handed
  // out. A run that holds one frame at a time alternates between two buffers. With end 10, frame 9
  // starts no read. If no buffer can be had, the next call reads its frame itself.
  if (ahead_ && frame + 1 < ahead_->end())
    if (LentFrame* next = FreeBuffer(width, height)) ahead_->Start(next, frame + 1, quality);
  if (outVolume) *outVolume = 0;
  *outFrame = f->world;
  *outCookie = f;
  return plat::kPluginOK;
}

// The buffer stays in the session for reuse. A second release changes nothing as long as the
// buffer has not been lent again.
plat::HYPluginResult HostSession::ReleaseFrame(plat::HYFrameCookie cookie) {
  if (!cookie) return plat::kPluginOK;  // nothing was fetched
  LentFrame* f = Find(cookie);
  if (!f) return plat::kPluginBadParams;
  f->lent = false;
  return plat::kPluginOK;
}

// The cookie must still be on loan, because the record's frame number is overwritten when its
// buffer is lent for another frame.
plat::HYPluginResult HostSession::MixAudio(plat::HYFrameCookie cookie, int32_t level) {
  LentFrame* f = Find(cookie);
  if (!f || !f->lent) return plat::kPluginBadParams;
  if (!mixAudio) return plat::kPluginOK;
  try {
    return mixAudio(f->frame, level);
  } catch (const std::exception& e) {  // nothing may unwind through the effect's frames
    lastError_ = e.what();
    return plat::kPluginFailed;
  }
}

plat::HYPluginResult HostSession::GetFilterInfo(plat::HYPluginFilterInfo** outInfo) {
  if (!outInfo) return plat::kPluginBadParams;
  // The effect gets a copy, so what it writes there does not reach filterInfo. The next call
  // refreshes the same copy, also for holders of an earlier pointer.
  lentInfo_ = filterInfo;
  *outInfo = &lentInfo_;
  return plat::kPluginOK;
}

plat::HYPluginResult HostSession::ReleaseFilterInfo(plat::HYPluginFilterInfo* info) {
  if (info != &lentInfo_) return plat::kPluginBadParams;
  return plat::kPluginOK;
}

plat::HYProcs MakeHostProcs() {
  plat::HYProcs p{};
  p.NewPtr = &plat::NewPtr;
  p.NewPtrClear = &plat::NewPtrClear;
  p.DisposePtr = &plat::DisposePtr;
  // The list holds addresses, so the stubs land in p itself. It compiles only while these slots
  // share one type; a slot of another type needs its own Unimplemented call.
  for (auto* slot : {&p.ptocstr,
                     &p.ctopstr,
                     &p.pstrcpy,
                     &p.strcpy,
                     &p.strlen,
                     &p.GetLocalizedString,
                     &p.GetAudioFrame,
                     &p.ReleaseAudioFrame,
                     &p.GetMovieInfo,
                     &p.GetClipInfo,
                     &p.SetClipInfo,
                     &p.FillRect,
                     &p.TextBounds,
                     &p.DrawText,
                     &p.GetTitleInfo,
                     &p.ReleaseTitleInfo,
                     &p.GetTransitionInfo,
                     &p.ReleaseTransitionInfo,
                     &p.StringWidth,
                     &p.CGDrawText,
                     &p.CGStringWidth})
    Unimplemented(*slot);
  // Lambdas without captures convert to the plain function pointers of the table, so the session
  // has to arrive through instance.
  p.GetFrame = [](void* instance, int32_t frame, plat::GWorldPtr* out, int16_t w, int16_t h, plat::HYQuality q,
                  int16_t* volume, plat::HYFrameCookie* cookie) -> plat::HYPluginResult {
    return instance ? SessionOf(instance)->GetFrame(frame, out, w, h, q, volume, cookie) : kNoSession;
  };
  p.ReleaseFrame = [](void* instance, plat::HYFrameCookie cookie) -> plat::HYPluginResult {
    return instance ? SessionOf(instance)->ReleaseFrame(cookie) : kNoSession;
  };
  p.Blit = &Blit;
  p.MixAudio = [](void* instance, plat::HYFrameCookie cookie, int32_t level) -> plat::HYPluginResult {
    return instance ? SessionOf(instance)->MixAudio(cookie, level) : kNoSession;
  };
  p.GetFilterInfo = [](void* instance, plat::HYPluginFilterInfo** info) -> plat::HYPluginResult {
    return instance ? SessionOf(instance)->GetFilterInfo(info) : kNoSession;
  };
  p.ReleaseFilterInfo = [](void* instance, plat::HYPluginFilterInfo* info) -> plat::HYPluginResult {
    return instance ? SessionOf(instance)->ReleaseFilterInfo(info) : kNoSession;
  };
  return p;
}

}  // namespace vorlent
