// The container being written: under a temporary name beside the final one (the file, or each
// picture of a numbered sequence) that Finish renames into place, or straight into a pipe or
// to a URL. Without Finish everything written is removed again.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/av/Av.h"
#include "app/output/EncoderChoice.h"
#include "app/output/OutputOptions.h"

namespace vorlent {

class Muxer {
 public:
  // Checks that the output may be written (its folder, its names, never the clip) and sweeps
  // the temporaries dead runs left there; throws "PATH: reason".
  Muxer(const OutputOptions& options, const OutputKind& kind);
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // The muxer for the container, writing under the temporary name; its streams are added next.
  void Create(const AVOutputFormat* format);
  AVFormatContext* get() const { return context_; }
  const std::filesystem::path& path() const { return path_; }
  // Opens the file and writes the header.
  void Start(bool still);
  // From any thread: each track's packets may come from a thread of its own. Takes the
  // packet's data, leaving it blank.
  void Write(AVPacket* packet);
  // From now on, packets written on other threads wait until this thread writes them
  // (WriteWaiting), so that the muxer's own work (interleaving, checksums, the file's writes)
  // stays on this thread instead of holding up an encoder's.
  void MuxOnThisThread() { muxingThread_ = std::this_thread::get_id(); }
  void WriteWaiting();
  // A frame's picture file of a sequence is written.
  void CountFrame() { ++frames_; }
  // Writes the trailer, syncs and closes the file and puts it (or every picture) in place.
  void Finish();
  // Throws std::runtime_error "PATH: what: FFmpeg's reason".
  [[noreturn]] void Fail(const std::string& what, int code) const;

 private:
  int CloseFile();  // the muxer's own file, when it has one
  void Close();     // frees the muxer; without Finish also removes what was written
  void WriteContentTag();
  // A file that records its content's digest is checked against it wherever it is read (a
  // segment of a farm run): one cut short by a crash is refused there, so it is not synced to
  // the disk, which would hold up every segment's end.
  bool Durable() const { return contentTag_.empty(); }
  std::filesystem::path TempName(int64_t number) const;
  std::filesystem::path FinalName(int64_t number) const;
  void RemoveTemporaries();

  std::filesystem::path path_, temp_;  // temp_ empty: written in place (a pipe or a URL)
  bool overwrite_ = false;
  OutputKind kind_;
  AVFormatContext* context_ = nullptr;
  int64_t frames_ = 0;   // pictures of a sequence written
  int64_t renamed_ = 0;  // of them, under their final names
  bool finished_ = false;
  std::string contentTag_;
  std::mutex writing_;
  std::optional<std::thread::id> muxingThread_;
  std::mutex waitingLock_;
  std::deque<av::Packet> waiting_;  // written on other threads than the muxing one
};

}  // namespace vorlent
