// Runs an OutputWriter's encoder on a thread of its own, so that encoding one frame overlaps
// fetching and rendering the next. The conversion for the encoder happens in Write, on the
// caller's thread and spread over the cores, straight from the caller's frame.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "app/output/OutputWriter.h"

namespace vorlent {

// The sound that goes with one frame, per track: samples to encode, or packets to copy.
struct FrameSound {
  std::vector<std::vector<float>> planes;
  int count = 0;
  std::vector<av::Packet> packets;
};

class WriterThread {
 public:
  explicit WriterThread(OutputWriter& writer, std::size_t depth = 3);
  ~WriterThread();  // stops without finishing the output
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  // Converts the frame, shown from `start` to `end` seconds, and takes its sound, one entry per
  // track. Waits while `depth` frames are queued; passes on a failure of the writer. Returns
  // whether the frame came back as handed in, when the conversion compared it.
  std::optional<bool> Write(const plat::PixMap& frame, double start, double end, std::vector<FrameSound>&& sound,
                            const HandedIn& handedIn = {});
  // A decoded frame the writer takes as it is (OutputWriter::TakesDecoded), untouched: it is
  // referenced, not copied, and carries nothing of the clip's coding (its picture type).
  void WriteDecoded(const AVFrame& decoded, double start, double end, std::vector<FrameSound>&& sound);
  // A coded frame of the clip, copied as it is (OutputWriter::WriteCoded).
  void WriteCoded(av::Packet packet, double start, double end, std::vector<FrameSound>&& sound);
  // Writes what is queued, then finishes the output.
  void Finish();

 private:
  struct Item {
    av::Frame picture;
    double start = 0, end = 0;
    std::vector<FrameSound> sound;
    bool ours = true;  // a frame of NewVideoFrame, used again once written
    av::Packet coded;  // instead of a picture: a coded frame to copy
  };
  void WaitForRoom();
  void Push(Item&& item);
  void Run();
  void Stop();
  void RethrowFailure();

  OutputWriter& writer_;
  const std::size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::vector<av::Frame> spare_;  // frames to use again
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace vorlent
