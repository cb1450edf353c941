#include "app/segments/FarmCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "app/output/ContentDigest.h"
#include "app/output/OutputFiles.h"
#include "app/output/ScopedSignals.h"
#include "app/segments/FarmScripts.h"
#include "app/segments/Segments.h"
#include "app/segments/Slurm.h"
#include "app/segments/Subprocess.h"
#include "platform/text/Printable.h"

namespace vorlent {
namespace {

// Slurm is asked how the jobs stand at least this often; files appearing wake the wait sooner.
constexpr int kLongestWaitMs = 1000;
// After a file came or went in the watched folders, Slurm is asked this often for a while: the
// job that wrote it ends in Slurm's eyes within moments.
constexpr int kQuickWaitMs = 100;
constexpr int kQuickLooks = 20;
constexpr int kCancelWaitMs = 60000;  // more than Slurm's wait between its TERM and its KILL
constexpr int kLogLines = 8;          // of a failed segment's log, shown
constexpr int kRetries = 2;           // runs again of a segment that ended through no fault of its own
constexpr const char* kJobIdPlaceholder = "$RENDER_JOB_ID";  // in a dry run's join command

std::string Shown(const std::filesystem::path& p) { return plat::Printable(p.string(), 4096); }

std::string Sbatch(const std::vector<std::string>& options) {
  std::vector<std::string> words{"sbatch", "--parsable"};
  words.insert(words.end(), options.begin(), options.end());
  return Command(words);
}

// The join's sbatch command of a dry run, the segments' job id left to the shell.
std::string DryRunJoin(std::string command) {
  const std::string quoted = Quoted(std::string("--dependency=afterok:") + kJobIdPlaceholder);
  if (const auto at = command.find(quoted); at != std::string::npos)
    command.replace(at, quoted.size(), std::string("--dependency=afterok:\"") + kJobIdPlaceholder + "\"");
  return command;
}

// A stop asked for by a signal while the farm waits: it owns the jobs, so it cancels them.
volatile std::sig_atomic_t gStopSignal = 0;
void OnStopSignal(int signal) { gStopSignal = signal; }

// Slurm's reasons for a job that waits, as a user reads them.
std::string WaitReason(const std::string& reason) {
  static const std::map<std::string, std::string> kWords{
      {"Resources", "waits for free CPUs"},
      {"Priority", "waits for jobs ahead of it"},
      {"BeginTime", "was requeued, and Slurm holds it a while before it runs again"},
      {"NodeDown", "waits: a node it needs is down"},
      {"ReqNodeNotAvail", "waits: the nodes it may use are not available"},
      {"PartitionDown", "waits: the partition is down"},
      {"JobHeldAdmin", "is held by an administrator"},
      {"JobHeldUser", "is held"},
  };
  const auto found = kWords.find(reason);
  return (found != kWords.end() ? found->second : "waits") + " (Slurm: " + reason + ")";
}

// The last lines of a log, each printed harmless.
std::string Tail(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    if (lines.size() > std::size_t(kLogLines)) lines.erase(lines.begin());
  }
  std::string text;
  for (const std::string& line : lines) text += "  | " + plat::Printable(line, 400) + "\n";
  return text.empty() ? "  (its log is empty)\n" : text;
}

// How a failed job is named: Slurm's word, with "failed" for a script that ended non-zero.
std::string Ended(slurm::State state) {
  return state == slurm::State::Failed ? "failed" : std::string("ended ") + slurm::StateName(state);
}

// Wakes when files appear or go in the segments folder or the output's.
class FolderWatch {
 public:
  explicit FolderWatch(const std::vector<std::filesystem::path>& folders)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& f : folders)
      if (fd_ >= 0) inotify_add_watch(fd_, f.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_CREATE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  // Whether a file came or went before the time ran out.
  bool Wait(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, ms) <= 0) {
      if (fd_ < 0) poll(nullptr, 0, ms);
      return false;
    }
    char buf[4096];
    while (read(fd_, buf, sizeof buf) > 0) {
    }
    return true;
  }

 private:
  int fd_;
};

// What renders that died left in the segments folder.
void ClearParts(const std::filesystem::path& work) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(work, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".segment-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
        e.is_regular_file(ec) && !e.is_symlink(ec))
      std::filesystem::remove(e.path(), ec);
  }
}

// The CPUs each segment asks for: a node's CPUs shared by the segments that fall to it when
// they spread evenly over the partition's nodes.
int32_t CpusPerSegment(const FarmOptions& o, const std::map<std::string, int>& nodes) {
  if (o.cpusPerSegment > 0) return o.cpusPerSegment;
  if (nodes.empty()) return 1;
  int fewest = INT32_MAX;
  for (const auto& [name, cpus] : nodes) fewest = std::min(fewest, cpus);
  const int32_t perNode = (o.segments + int32_t(nodes.size()) - 1) / int32_t(nodes.size());
  return std::max(1, fewest / std::max(1, perNode));
}

// Which file is at a path, to tell the output a join wrote from one that was there before.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t changed = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A farm run after its jobs are submitted: the segments watched until each has been rendered
// (those that end through no fault of their own run again, a few times), then the join.
class FarmWait {
 public:
  FarmWait(const FarmOptions& o, const FarmJobs& jobs, const std::filesystem::path& output,
           std::map<std::string, int> nodes)
      : o_(o), jobs_(jobs), output_(output), nodes_(std::move(nodes)), segments_(std::size_t(o.segments)),
        watch_({jobs.work, output.parent_path()}) {}

  void Kept(const std::vector<int32_t>& ks) {
    for (const int32_t k : ks) segments_[std::size_t(k)].done = segments_[std::size_t(k)].kept = true;
  }
  void Submitted(const std::string& job, const std::vector<int32_t>& ks) {
    for (const int32_t k : ks) segments_[std::size_t(k)].task = job + "_" + std::to_string(k);
    jobIds_.push_back(job);
  }

  int Run(std::ostream& out);

 private:
  struct SegmentState {
    std::string task;  // its current task's id in Slurm
    std::string node;  // where it was last seen running
    std::vector<std::string> failedOn;
    int retries = 0;
    std::string said;  // what was said of its waiting
    bool done = false;
    bool kept = false;  // done by an earlier run
  };

  // A run that cannot end well: the jobs cancelled, what they left cleared, the reason thrown.
  [[noreturn]] void Fail(const std::string& why);
  void CancelAndWait();
  void Check(int32_t k, const std::map<std::string, slurm::Task>& tasks);
  void Retry(int32_t k, const slurm::Task& task);
  // True once the join has ended well.
  bool CheckJoin(const std::map<std::string, slurm::Task>& tasks);
  std::string Name(int32_t k) const { return std::to_string(k) + "/" + std::to_string(o_.segments); }
  // Until the next look at Slurm's jobs.
  void Pause() {
    if (watch_.Wait(quickLooks_ > 0 ? kQuickWaitMs : kLongestWaitMs))
      quickLooks_ = kQuickLooks;
    else if (quickLooks_ > 0)
      --quickLooks_;
  }

  const FarmOptions& o_;
  const FarmJobs& jobs_;
  std::filesystem::path output_;
  std::map<std::string, int> nodes_;
  std::vector<SegmentState> segments_;
  std::vector<std::string> jobIds_;  // every job submitted, the join's last
  std::string joinId_;
  std::optional<FileIdentity> before_;  // the output before the join was submitted
  FolderWatch watch_;
  int quickLooks_ = 0;  // looks left at the quick pace
};

void FarmWait::CancelAndWait() {
  slurm::Cancel(jobIds_);
  // A render that is still stopping would otherwise leave its part-written segment behind
  // after the clearing.
  for (int waited = 0; waited < kCancelWaitMs; waited += 100) {
    const auto tasks = slurm::Tasks(jobIds_);
    if (!tasks) return;
    if (std::none_of(tasks->begin(), tasks->end(), [](const auto& t) { return slurm::Live(t.second.state); })) return;
    watch_.Wait(100);
  }
}

void FarmWait::Fail(const std::string& why) {
  CancelAndWait();
  ClearParts(jobs_.work);
  // What is on disk once the jobs are gone: a segment may have ended well since it was last asked after.
  int32_t rendered = 0;
  std::error_code ec;
  for (int32_t k = 0; k < o_.segments; ++k) rendered += std::filesystem::exists(jobs_.work / SegmentName(k), ec);
  throw std::runtime_error(why + "(the logs are in " + Shown(jobs_.work) + ")" +
                           (rendered ? "\nKept the segments rendered (" + std::to_string(rendered) + " of " +
                                           std::to_string(o_.segments) +
                                           "): the same command renders only the rest."
                                     : std::string()));
}

void FarmWait::Retry(int32_t k, const slurm::Task& task) {
  SegmentState& s = segments_[std::size_t(k)];
  if (!task.node.empty()) s.failedOn.push_back(task.node);
  // Elsewhere, while another node is left to run it.
  std::vector<std::string> exclude = s.failedOn;
  std::sort(exclude.begin(), exclude.end());
  exclude.erase(std::unique(exclude.begin(), exclude.end()), exclude.end());
  if (exclude.size() >= nodes_.size()) exclude.clear();
  ++s.retries;
  if (!o_.quiet)
    std::fprintf(stderr, "vorlent: segment %s %s%s; running it again%s (%d of %d)\n", Name(k).c_str(),
                 Ended(task.state).c_str(), task.node.empty() ? "" : (" on node " + plat::Printable(task.node)).c_str(),
                 exclude.empty() ? "" : " elsewhere", s.retries, kRetries);
  const std::string job = slurm::Submit(jobs_.RenderOptions(std::to_string(k), exclude), jobs_.renderScript,
                                        "segment " + Name(k) + "'s job");
  Submitted(job, {k});
  s.node.clear();
}

void FarmWait::Check(int32_t k, const std::map<std::string, slurm::Task>& tasks) {
  SegmentState& s = segments_[std::size_t(k)];
  if (s.done) return;
  const auto found = tasks.find(s.task);
  const std::filesystem::path log = jobs_.work / LogName(k);
  if (found == tasks.end()) {
    // Forgotten: it ended long ago, well where its segment is there.
    if (std::filesystem::exists(jobs_.work / SegmentName(k))) {
      s.done = true;
      return;
    }
    Fail("segment " + Name(k) + ": Slurm no longer knows its job " + s.task + " and its segment is missing; the end of its log, " +
         Shown(log) + ":\n" + Tail(log));
  }
  const slurm::Task& task = found->second;
  if (task.state == slurm::State::Completed) {
    s.done = true;
    return;
  }
  if (slurm::Live(task.state)) {
    if (task.state == slurm::State::Running && !task.node.empty()) {
      if (!s.node.empty() && s.node != task.node && !o_.quiet)
        std::fprintf(stderr, "vorlent: segment %s moved from node %s to %s\n", Name(k).c_str(),
                     plat::Printable(s.node).c_str(), plat::Printable(task.node).c_str());
      s.node = task.node;
    }
    const std::string said =
        task.state == slurm::State::Pending && task.reason != "None" ? WaitReason(task.reason) : "";
    if (said != s.said && !said.empty() && !o_.quiet)
      std::fprintf(stderr, "vorlent: segment %s %s\n", Name(k).c_str(), said.c_str());
    s.said = said;
    return;
  }
  if (slurm::Retryable(task.state) && s.retries < kRetries) return Retry(k, task);
  Fail("segment " + Name(k) + " " + Ended(task.state) +
       (task.node.empty() ? "" : " on node " + plat::Printable(task.node)) +
       (s.retries ? " after " + std::to_string(s.retries) + " runs again" : "") +
       "; the other segments were cancelled. The end of its log, " + Shown(log) + ":\n" + Tail(log));
}

bool FarmWait::CheckJoin(const std::map<std::string, slurm::Task>& tasks) {
  const std::filesystem::path log = jobs_.work / kJoinLog;
  const bool written = IdentityOf(output_) && IdentityOf(output_) != before_;
  const auto found = tasks.find(joinId_);
  if (found == tasks.end()) {
    // Forgotten: only the output it wrote and the log it removed last tell that it ended well.
    if (written && !std::filesystem::exists(log)) return true;
    Fail(Shown(output_) + ": Slurm no longer knows the join job " + joinId_ +
         " and it did not write the output; the end of its log, " + Shown(log) + ":\n" + Tail(log));
  }
  const slurm::Task& task = found->second;
  if (slurm::Live(task.state)) return false;
  if (task.state == slurm::State::Completed) {
    if (written) return true;
    Fail(Shown(output_) + ": the join job ended COMPLETED but did not write it; the end of its log, " + Shown(log) +
         ":\n" + Tail(log));
  }
  // An older output stays as it was: the join renames its file into place only when whole.
  const std::string older = before_ ? " (the older output was left as it was)" : "";
  if (task.state == slurm::State::Cancelled && !std::filesystem::exists(log))
    Fail(Shown(output_) + ": the join was cancelled before it ran" + older + "; ");
  Fail(Shown(output_) + ": the join " + Ended(task.state) +
       (task.node.empty() ? "" : " on node " + plat::Printable(task.node)) + older + "; the end of its log, " +
       Shown(log) + ":\n" + Tail(log));
}

int FarmWait::Run(std::ostream& out) {
  const ScopedSignals<3> stopSignals(OnStopSignal, {SIGINT, SIGTERM, SIGHUP});
  std::pair<int32_t, int32_t> shown{-1, -1};  // segments rendered and running, as last said
  while (true) {
    if (gStopSignal) {
      CancelAndWait();
      ClearParts(jobs_.work);
      std::string ids;
      for (const std::string& j : jobIds_) ids += " " + j;
      std::fprintf(stderr, "vorlent: %s; cancelled the farm's jobs%s; logs in %s\n", strsignal(gStopSignal),
                   ids.c_str(), Shown(jobs_.work).c_str());
      return 128 + gStopSignal;
    }
    const auto tasks = slurm::Tasks(jobIds_);
    if (!tasks) {
      Pause();
      continue;
    }
    for (int32_t k = 0; k < o_.segments; ++k) Check(k, *tasks);
    const int32_t done = int32_t(std::count_if(segments_.begin(), segments_.end(), [](auto& s) { return s.done; }));
    const int32_t running = int32_t(std::count_if(segments_.begin(), segments_.end(), [&](auto& s) {
      const auto found = tasks->find(s.task);
      return !s.done && found != tasks->end() && found->second.state == slurm::State::Running;
    }));
    if (std::pair(done, running) != shown && !o_.quiet)
      std::fprintf(stderr, "vorlent: %d of %d segments rendered, %d running\n", done, o_.segments, running);
    shown = {done, running};
    if (done == o_.segments && joinId_.empty()) {
      before_ = IdentityOf(output_);
      joinId_ = slurm::Submit(jobs_.JoinOptions(""), jobs_.joinScript, "the join job");
      jobIds_.push_back(joinId_);
      if (!o_.quiet) std::fprintf(stderr, "vorlent: joining: job %s\n", joinId_.c_str());
      continue;
    }
    if (!joinId_.empty() && CheckJoin(*tasks)) break;
    Pause();
  }
  if (!o_.quiet) out << Shown(output_) << ": joined from " << o_.segments << " segments\n";
  return 0;
}

// The options after -- as every segment's render will take them, checked here first; the
// record segment 0 of the run would have.
SegmentRecord CheckRenderOptions(const FarmOptions& o, const std::string& program, const std::string& bundle,
                                 const std::filesystem::path& clip, const std::filesystem::path& work) {
  std::vector<std::string> check{program, "--bundle", bundle, "-q", "render", clip.string(), "-o",
                                 (work / SegmentName(0)).string(), "--segment", "0/" + std::to_string(o.segments)};
  check.insert(check.end(), o.renderArgs.begin(), o.renderArgs.end());
  check.push_back("--check");
  const ProcessResult r = RunProcess(check, "", true);
  if (r.status != 0) {
    std::string message = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
    if (message.rfind("vorlent: ", 0) == 0) message.erase(0, 9);
    throw std::runtime_error("the render options after -- do not work: " + message);
  }
  AVDictionary* tags = nullptr;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t key = r.out.find('\0', at), value = r.out.find('\0', key + 1);
    if (key == std::string::npos || value == std::string::npos) break;
    av_dict_set(&tags, r.out.substr(at, key - at).c_str(), r.out.substr(key + 1, value - key - 1).c_str(), 0);
    at = value + 1;
  }
  const auto record = ReadSegmentTags(tags);
  av_dict_free(&tags);
  if (!record) throw std::runtime_error(program + " render --check did not say what its segments record");
  return *record;
}

// Whether a file of the segments folder is one farm makes there.
bool FarmsOwn(const std::string& name) {
  auto numbered = [&](const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    const std::string k = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return k.find_first_not_of("0123456789") == std::string::npos;
  };
  return numbered("segment-", ".mkv") || numbered("render-", ".log") || name == kJoinLog || name == kLockName ||
         (name.rfind(".segment-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0);
}

// Farm's own files in the segments folder, removed, and the folder once empty.
void RemoveFarmFiles(const std::filesystem::path& work) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(work, ec))
    if (FarmsOwn(e.path().filename().string()) && e.is_regular_file(ec) && !e.is_symlink(ec))
      std::filesystem::remove(e.path(), ec);
  std::filesystem::remove(work, ec);  // only when nothing else is left in it
}

// The segments folder, made, or one of an earlier run of farm's taken up again: never one with
// files of someone else's, never through a link, never while another farm uses it.
class WorkFolder {
 public:
  explicit WorkFolder(const std::filesystem::path& work) {
    if (mkdir(work.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error(Shown(work) + ": " + std::strerror(errno));
    struct stat st {};
    if (lstat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw std::runtime_error(Shown(work) + ": is in the way of farm's segments folder (not a folder, or a link)");
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(work, ec))
      if (!FarmsOwn(e.path().filename().string()) || e.is_symlink(ec) || !e.is_regular_file(ec))
        throw std::runtime_error(Shown(work) + ": holds " + Shown(e.path().filename()) +
                                 ", which farm did not make; move it away or choose another output");
    lock_ = open((work / kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock_ < 0) throw std::runtime_error(Shown(work / kLockName) + ": " + std::strerror(errno));
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      close(lock_);
      throw std::runtime_error(Shown(work) + ": another farm run is using it; wait for it or cancel its jobs");
    }
  }
  ~WorkFolder() { close(lock_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

 private:
  int lock_ = -1;
};

// The segments an earlier run left that this run can keep: of its clip, look, pictures and
// encoder, its frames, and with the content their digest says. The others are removed, and
// why is said.
std::vector<bool> KeptSegments(const FarmOptions& o, const std::filesystem::path& work, const SegmentRecord& run) {
  std::vector<bool> kept(std::size_t(o.segments), false);
  for (int32_t k = 0; k < o.segments; ++k) {
    const std::filesystem::path path = work / SegmentName(k);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    const std::string name = std::to_string(k) + "/" + std::to_string(o.segments);
    std::string why;
    std::optional<SegmentRecord> record;
    {
      AVFormatContext* raw = nullptr;
      if (avformat_open_input(&raw, av::FFmpegName(path.string()).c_str(), nullptr, nullptr) >= 0) {
        const av::Input input(raw);
        record = ReadSegmentTags(raw->metadata);
      }
    }
    if (!record)
      why = "cannot be read as a segment";
    else if (record->segment.index != k || record->segment.count != o.segments)
      why = "is segment " + std::to_string(record->segment.index) + "/" + std::to_string(record->segment.count);
    else if (const std::string differs = Difference(*record, run, "this run"); !differs.empty())
      why = differs;
    else {
      std::string digest;
      try {
        digest = DigestOf(path);
      } catch (const std::runtime_error&) {  // unreadable: rendered again
      }
      if (record->content.empty() || digest != record->content) why = "does not hold what it was rendered with";
    }
    if (why.empty()) {
      kept[std::size_t(k)] = true;
      continue;
    }
    if (!o.quiet)
      std::fprintf(stderr, "vorlent: segment %s of an earlier run %s: rendering it again\n", name.c_str(),
                   plat::Printable(why, 4096).c_str());
    std::filesystem::remove(path, ec);
  }
  return kept;
}

// "1,4-6" for Slurm's --array.
std::string TaskList(const std::vector<int32_t>& ks) {
  std::string text;
  for (std::size_t i = 0; i < ks.size();) {
    std::size_t j = i;
    while (j + 1 < ks.size() && ks[j + 1] == ks[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::to_string(ks[i]) + (j > i ? "-" + std::to_string(ks[j]) : "");
    i = j + 1;
  }
  return text;
}

}  // namespace

int RunFarm(const FarmOptions& o, std::ostream& out) {
  std::error_code ec;
  const std::filesystem::path clip = std::filesystem::absolute(o.clip), output = std::filesystem::absolute(o.output);
  CheckOutputName(output, clip, o.overwrite);
  // The segments and logs lie beside the output: on the shared storage every node must see.
  const std::filesystem::path work = output.parent_path() / ("." + output.filename().string() + ".segments");
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string program = ec ? "vorlent" : self.string();
  const std::string bundle = std::filesystem::absolute(o.bundle).string();
  const SegmentRecord run = CheckRenderOptions(o, program, bundle, clip, work);

  const std::map<std::string, int> nodes = slurm::NodeCpus(o.partition);
  const int32_t cpus = CpusPerSegment(o, nodes);
  const FarmJobs jobs = MakeJobs(o, program, bundle, clip, output, work, cpus);
  const std::string all = "0-" + std::to_string(o.segments - 1);
  if (o.dryRun) {
    // Printed harmless: a newline in a comment would end it.
    out << "# logs: render-K.log and join.log in " << Shown(work) << "\n"
        << "# the segments, one job array: the command, then the script it reads\n"
        << Sbatch(jobs.RenderOptions(all, {})) << " <<'SCRIPT'\n"
        << jobs.renderScript << "SCRIPT\n\n# the join, after all of them\n"
        << DryRunJoin(Sbatch(jobs.JoinOptions(kJobIdPlaceholder))) << " <<'SCRIPT'\n"
        << jobs.joinScript << "SCRIPT\n";
    return 0;
  }

  const WorkFolder folder(work);
  const std::vector<bool> kept = KeptSegments(o, work, run);
  std::vector<int32_t> missing, keptList;
  for (int32_t k = 0; k < o.segments; ++k) (kept[std::size_t(k)] ? keptList : missing).push_back(k);
  if (!keptList.empty() && !o.quiet)
    std::fprintf(stderr, "vorlent: kept segment%s %s of %d, rendered by an earlier run with the same options\n",
                 keptList.size() > 1 ? "s" : "", TaskList(keptList).c_str(), o.segments);
  std::string renderId;
  if (!missing.empty()) {
    try {
      renderId = slurm::Submit(jobs.RenderOptions(TaskList(missing), {}), jobs.renderScript, "the segments' job");
    } catch (...) {
      keptList.empty() ? RemoveFarmFiles(work) : ClearParts(work);
      throw;
    }
  }
  if (!missing.empty())
    out << "segments: job array " << renderId << " (" << missing.size() << " tasks, " << cpus
        << (cpus == 1 ? " CPU" : " CPUs") << " each)\n"
        << std::flush;
  if (o.noWait) {
    // Nobody waits to run segments again: the join follows them through Slurm.
    std::string joinId;
    try {
      joinId = slurm::Submit(jobs.JoinOptions(renderId), jobs.joinScript, "the join job");
    } catch (...) {
      if (!renderId.empty()) slurm::Cancel({renderId});
      keptList.empty() ? RemoveFarmFiles(work) : ClearParts(work);
      throw;
    }
    out << "join: job " << joinId << "\nthe output will be " << Shown(output) << "; logs in " << Shown(work)
        << "\nto cancel: scancel " << (renderId.empty() ? "" : renderId + " ") << joinId << "\n";
    return 0;
  }
  FarmWait wait(o, jobs, output, nodes);
  wait.Kept(keptList);
  if (!missing.empty()) wait.Submitted(renderId, missing);
  return wait.Run(out);
}

int CleanFarm(const std::filesystem::path& output, std::ostream& out) {
  const std::filesystem::path full = std::filesystem::absolute(output);
  const std::filesystem::path work = full.parent_path() / ("." + full.filename().string() + ".segments");
  struct stat st {};
  if (lstat(work.c_str(), &st) != 0) {
    out << "no segments folder of farm's for " << Shown(full) << "\n";
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(Shown(work) + ": is not farm's segments folder (a link, or a file)");
  const int lock = open((work / kLockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    throw std::runtime_error(Shown(work) + ": a farm run is using it; cancel it first");
  }
  RemoveFarmFiles(work);
  if (lock >= 0) close(lock);
  std::error_code ec;
  if (std::filesystem::exists(work, ec))
    out << Shown(work) << ": removed farm's files; what else it holds was left\n";
  else
    out << Shown(work) << ": removed\n";
  return 0;
}

}  // namespace vorlent
