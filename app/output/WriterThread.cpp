#include "app/output/WriterThread.h"

namespace vorlent {

// thread_ is declared last, so every member Run uses exists before it starts.
WriterThread::WriterThread(OutputWriter& writer, std::size_t depth)
    : writer_(writer), depth_(depth), thread_([this] { Run(); }) {}

WriterThread::~WriterThread() { Stop(); }

void WriterThread::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Not joinable after the first stop, so the destructor can follow Finish.
  if (thread_.joinable()) thread_.join();
}

void WriterThread::RethrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

std::optional<bool> WriterThread::Write(const plat::PixMap& frame, double start, double end,
                                        std::vector<FrameSound>&& sound, const HandedIn& handedIn) {
  Item item;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < depth_ || failure_; });
    RethrowFailure();
    if (!spare_.empty()) {
      item.picture = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!item.picture) item.picture = writer_.NewVideoFrame();
  const std::optional<bool> unchanged = writer_.ConvertVideo(frame, *item.picture, handedIn);
  item.start = start;
  item.end = end;
  item.sound = std::move(sound);
  Push(std::move(item));
  return unchanged;
}

void WriterThread::WriteDecoded(const AVFrame& decoded, double start, double end, std::vector<FrameSound>&& sound) {
  Item item{av::NewFrame(), start, end, std::move(sound), false};
  if (av_frame_ref(item.picture.get(), &decoded) < 0) throw std::bad_alloc();
  // An encoder would take a decoded I picture's type as an order for a key frame.
  item.picture->pict_type = AV_PICTURE_TYPE_NONE;
  while (item.picture->nb_side_data > 0)
    av_frame_remove_side_data(item.picture.get(), item.picture->side_data[0]->type);
  WaitForRoom();
  Push(std::move(item));
}

void WriterThread::WriteCoded(av::Packet packet, double start, double end, std::vector<FrameSound>&& sound) {
  Item item{nullptr, start, end, std::move(sound), false, std::move(packet)};
  WaitForRoom();
  Push(std::move(item));
}

void WriterThread::WaitForRoom() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < depth_ || failure_; });
  RethrowFailure();
}

void WriterThread::Push(Item&& item) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
  }
  changed_.notify_all();
}

void WriterThread::Run() {
  while (true) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;  // stopping with nothing left
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      if (item.coded)
        writer_.WriteCoded(item.coded.get(), item.start, item.end);
      else
        writer_.WriteVideo(*item.picture, item.start, item.end);
      for (std::size_t t = 0; t < item.sound.size(); ++t) {
        FrameSound& s = item.sound[t];
        if (!s.planes.empty()) writer_.WriteAudio(t, s.planes, s.count);
        for (av::Packet& p : s.packets) writer_.WriteAudioPacket(t, p.get());
      }
    } catch (...) {
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      queue_.clear();
      changed_.notify_all();
      return;
    }
    if (item.ours) {
      const std::lock_guard lock(mutex_);
      spare_.push_back(std::move(item.picture));
    }
    changed_.notify_all();
  }
}

void WriterThread::Finish() {
  Stop();  // the thread writes everything queued before it ends
  // After the join, failure_ needs no lock; rethrowing here skips finishing a failed output.
  RethrowFailure();
  writer_.Finish();
}

}  // namespace vorlent
