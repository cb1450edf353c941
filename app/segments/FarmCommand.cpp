#include "app/segments/FarmCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/output/OutputFiles.h"
#include "app/output/ScopedSignals.h"
#include "platform/text/Printable.h"

extern char** environ;

namespace vorlent {
namespace {

// Slurm is asked how the jobs stand at least this often; files appearing wake the wait sooner.
constexpr int kLongestWaitMs = 1000;
constexpr int kCancelWaitMs = 60000;  // more than Slurm's wait between its TERM and its KILL
constexpr int kLogLines = 8;  // of a failed segment's log, shown
constexpr const char* kJobIdPlaceholder = "$RENDER_JOB_ID";  // in a dry run's join command

// A word for /bin/sh, taken as it is.
std::string Quoted(const std::string& word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Command(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + Quoted(w);
  return line;
}

// The join's sbatch command of a dry run, the segments' job id left to the shell.
std::string DryRunJoin(std::string command) {
  const std::string quoted = Quoted(std::string("--dependency=afterok:") + kJobIdPlaceholder);
  if (const auto at = command.find(quoted); at != std::string::npos)
    command.replace(at, quoted.size(), std::string("--dependency=afterok:\"") + kJobIdPlaceholder + "\"");
  return command;
}

std::string Shown(const std::filesystem::path& p) { return plat::Printable(p.string(), 4096); }

void CloseBoth(int fds[2]) {
  close(fds[0]);
  close(fds[1]);
}

// SIGPIPE ignored while a child that may stop reading is written to: the write fails instead.
class NoSigpipe {
 public:
  NoSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &kept_);
  }
  ~NoSigpipe() { sigaction(SIGPIPE, &kept_, nullptr); }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  struct sigaction kept_ {};
};

// Runs a program with `input` on its standard input; returns its status and standard output.
// Its standard error is the user's, or kept in `errors` when given.
std::pair<int, std::string> Run(const std::vector<std::string>& argv, const std::string& input,
                                std::string* errors = nullptr) {
  int in[2], out[2], err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    CloseBoth(in);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(e));
  }
  if (errors && pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    CloseBoth(in);
    CloseBoth(out);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (errors) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (errors) close(err[1]);
  if (r != 0) {
    close(in[1]);
    close(out[0]);
    if (errors) close(err[0]);
    throw std::runtime_error("cannot run " + argv[0] + ": is Slurm's client installed and on PATH?");
  }
  {
    const NoSigpipe noSigpipe;
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = write(in[1], input.data() + at, input.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // it stopped reading: its status tells
      at += std::size_t(n);
    }
    close(in[1]);
  }
  // Both outputs read as they come, so that neither fills its pipe while the other is awaited.
  std::string text, said;
  std::vector<pollfd> fds{{out[0], POLLIN, 0}};
  if (errors) fds.push_back({err[0], POLLIN, 0});
  char buf[4096];
  while (!fds.empty()) {
    if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        (fds[i].fd == out[0] ? text : said).append(buf, std::size_t(n));
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + std::ptrdiff_t(i));
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (errors) *errors = said;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, text};
}

// A stop asked for by a signal while the farm waits: it owns the jobs, so it cancels them.
volatile std::sig_atomic_t gStopSignal = 0;
void OnStopSignal(int signal) { gStopSignal = signal; }

std::string SegmentName(int32_t k) { return "segment-" + std::to_string(k) + ".mkv"; }
std::string LogName(int32_t k) { return "render-" + std::to_string(k) + ".log"; }
constexpr const char* kJoinLog = "join.log";

// The options of sbatch for both jobs; values are arguments, never lines of the script, and
// file names are relative to the segments folder, so Slurm's % patterns see none of the user's.
std::vector<std::string> JobOptions(const FarmOptions& o, const std::string& name, const std::filesystem::path& work,
                                    const std::string& log) {
  std::vector<std::string> a{"sbatch", "--parsable", "--job-name=" + name, "--chdir=" + work.string(),
                             "--output=" + log};
  if (!o.partition.empty()) a.push_back("--partition=" + o.partition);
  return a;
}

struct TaskState {
  std::string state, reason, node;
};

// How the segments and the join stand: squeue's line for each task (squeue -r lists an array's
// tasks one by one) while Slurm still keeps the jobs.
// Nullopt when Slurm could not be asked.
std::optional<std::map<std::string, TaskState>> Queue(const std::string& renderJob, const std::string& joinJob) {
  std::string said;
  const auto [status, text] =
      Run({"squeue", "-h", "-r", "-t", "all", "-j", renderJob + "," + joinJob, "-o", "%i|%T|%r|%N"}, "", &said);
  if (status != 0) return std::nullopt;
  std::map<std::string, TaskState> tasks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
    if (f.size() >= 3) tasks[f[0]] = {f[1], f[2], f.size() > 3 ? f[3] : ""};
  }
  return tasks;
}

bool Failed(const std::string& state) {
  static const std::set<std::string> kFailed{"FAILED",    "CANCELLED",     "TIMEOUT",     "NODE_FAIL",
                                             "PREEMPTED", "OUT_OF_MEMORY", "BOOT_FAIL",   "DEADLINE",
                                             "REVOKED",   "SPECIAL_EXIT"};
  return kFailed.count(state) > 0;
}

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
  void Wait(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, ms) <= 0) {
      if (fd_ < 0) poll(nullptr, 0, ms);
      return;
    }
    char buf[4096];
    while (read(fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int fd_;
};

// What farm made in the segments folder, taken away: the segments and what renders that died
// left of them; with the logs too, and then the folder, once the run is joined.
void Clear(const std::filesystem::path& work, int32_t segments, bool logs) {
  std::error_code ec;
  for (int32_t k = 0; k < segments; ++k) {
    std::filesystem::remove(work / SegmentName(k), ec);
    if (logs) std::filesystem::remove(work / LogName(k), ec);
  }
  for (const auto& e : std::filesystem::directory_iterator(work, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".segment-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
        e.is_regular_file(ec) && !e.is_symlink(ec))
      std::filesystem::remove(e.path(), ec);
  }
  if (logs) {
    std::filesystem::remove(work / kJoinLog, ec);
    std::filesystem::remove(work, ec);  // only when nothing else is left in it
  }
}

// The CPUs each segment asks for: a node's CPUs shared by the segments that fall to it when
// they spread evenly over the partition's nodes.
int32_t CpusPerSegment(const FarmOptions& o) {
  if (o.cpusPerSegment > 0) return o.cpusPerSegment;
  std::vector<std::string> args{"sinfo", "-h", "-N", "-o", "%N %c"};
  if (!o.partition.empty()) args.insert(args.end(), {"-p", o.partition});
  std::string ignored;
  std::pair<int, std::string> asked{1, ""};
  try {
    asked = Run(args, "", &ignored);
  } catch (const std::runtime_error&) {  // no sinfo here: a dry run elsewhere
  }
  const auto& [status, text] = asked;
  std::map<std::string, int32_t> nodes;
  std::istringstream lines(text);
  for (std::string name; status == 0 && lines >> name;) {
    int32_t cpus = 0;
    lines >> cpus;
    nodes[name] = cpus;
  }
  if (nodes.empty()) return 1;
  int32_t fewest = INT32_MAX;
  for (const auto& [name, cpus] : nodes) fewest = std::min(fewest, cpus);
  const int32_t perNode = (o.segments + int32_t(nodes.size()) - 1) / int32_t(nodes.size());
  return std::max(1, fewest / std::max(1, perNode));
}

// The render options with the files they name made absolute: the segments run in a folder of
// their own, where a name relative to here finds nothing.
std::vector<std::string> WithAbsoluteFiles(std::vector<std::string> args) {
  static constexpr std::string_view kFileOptions[] = {"--picture", "--preset", "--prefs", "--script", "--save-preset"};
  auto absolute = [](std::string_view option, const std::string& value) {
    std::error_code ec;
    // --preset also takes an encoder's speed preset: a bare word that names no file.
    const bool file = option != "--preset" || value.find_first_of("/.") != std::string::npos ||
                      std::filesystem::is_regular_file(value, ec);
    return file && !value.empty() ? std::filesystem::absolute(value).string() : value;
  };
  for (std::size_t i = 0; i < args.size(); ++i)
    for (std::string_view option : kFileOptions) {
      if (args[i] == option && i + 1 < args.size()) {
        args[i + 1] = absolute(option, args[i + 1]);
        ++i;
        break;
      }
      const std::string prefix = std::string(option) + "=";
      if (args[i].starts_with(prefix)) {
        args[i] = prefix + absolute(option, args[i].substr(prefix.size()));
        break;
      }
    }
  return args;
}

// Cancels the jobs and waits, a while at most, for their tasks to end: a render that is still
// stopping would otherwise leave its part-written segment behind after the clearing.
void CancelAndWait(const std::string& renderId, const std::string& joinId, FolderWatch& watch) {
  Run({"scancel", renderId, joinId}, "");
  static const std::set<std::string> kLive{"RUNNING", "COMPLETING", "PENDING", "CONFIGURING", "SUSPENDED",
                                          "STOPPED", "SIGNALING", "STAGE_OUT", "RESIZING", "REQUEUED"};
  for (int waited = 0; waited < kCancelWaitMs; waited += 100) {
    const auto tasks = Queue(renderId, joinId);
    if (!tasks) return;
    bool live = false;
    for (const auto& [id, task] : *tasks) live = live || kLive.count(task.state) > 0;
    if (!live) return;
    watch.Wait(100);
  }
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

  // The options after -- as every segment's render will take them, checked here first.
  {
    std::vector<std::string> check{program, "--bundle", bundle, "-q", "render", clip.string(), "-o",
                                   (work / SegmentName(0)).string(), "--segment", "0/" + std::to_string(o.segments)};
    check.insert(check.end(), o.renderArgs.begin(), o.renderArgs.end());
    check.push_back("--check");
    std::string said;
    const auto [status, text] = Run(check, "", &said);
    if (status != 0) {
      std::string message = said.substr(0, said.find_last_not_of('\n') + 1);
      if (message.rfind("vorlent: ", 0) == 0) message.erase(0, 9);
      throw std::runtime_error("the render options after -- do not work: " + message);
    }
  }

  const std::string n = std::to_string(o.segments);
  const int32_t cpus = CpusPerSegment(o);
  std::vector<std::string> renderJob = JobOptions(o, "vorlent-render", work, "render-%a.log");
  renderJob.push_back("--array=0-" + std::to_string(o.segments - 1));
  renderJob.push_back("--cpus-per-task=" + std::to_string(cpus));
  if (o.exclusive) renderJob.push_back("--exclusive");
  std::vector<std::string> render{program, "--bundle", bundle, "-q", "-y", "render", clip.string(), "-o"};
  std::string renderArgs;
  for (const std::string& a : WithAbsoluteFiles(o.renderArgs)) renderArgs += " " + Quoted(a);
  // A render ended by a signal cannot say so itself: the script says it, with the node.
  const std::string renderScript =
      "#!/bin/sh\nk=$SLURM_ARRAY_TASK_ID\n" + Command(render) + " \"segment-$k.mkv\" --segment \"$k/" + n + "\"" +
      renderArgs +
      "\ns=$?\n[ $s -gt 128 ] && echo \"vorlent: the render of segment $k/" + n +
      " on $(hostname) was ended by signal $((s - 128)) ($(kill -l $((s - 128))))\" >&2\nexit $s\n";
  std::vector<std::string> join{program, "-q"};
  if (o.overwrite) join.push_back("-y");
  join.push_back("join");
  std::vector<std::string> made;
  for (int32_t k = 0; k < o.segments; ++k) join.push_back(SegmentName(k));
  for (int32_t k = 0; k < o.segments; ++k) made.push_back(LogName(k));
  join.insert(join.end(), {"-o", output.string()});
  std::vector<std::string> segmentFiles(join.end() - 2 - o.segments, join.end() - 2);
  // After the join, what farm made goes, and the folder if nothing else is in it.
  const std::string joinScript = "#!/bin/sh\n" + Command(join) + " || exit 1\nrm -f -- " + Command(segmentFiles) + " " +
                                 Command(made) + " " + kJoinLog + "\ncd / && rmdir -- " + Quoted(work.string()) +
                                 " 2>/dev/null\nexit 0\n";
  auto joinJob = [&](const std::string& after) {
    std::vector<std::string> a = JobOptions(o, "vorlent-join", work, kJoinLog);
    a.insert(a.end(), {"--dependency=afterok:" + after, "--kill-on-invalid-dep=yes"});
    return a;
  };
  if (o.dryRun) {
    // Printed harmless: a newline in a comment would end it.
    out << "# logs: render-K.log and join.log in " << Shown(work) << "\n"
        << "# the segments, one job array: the command, then the script it reads\n"
        << Command(renderJob) << " <<'SCRIPT'\n"
        << renderScript << "SCRIPT\n\n# the join, after all of them\n"
        << DryRunJoin(Command(joinJob(kJobIdPlaceholder))) << " <<'SCRIPT'\n"
        << joinScript << "SCRIPT\n";
    return 0;
  }

  // Fresh and ours alone: never one that exists, never through a link.
  if (mkdir(work.c_str(), 0755) != 0)
    throw std::runtime_error(
        Shown(work) + ": " +
        (errno == EEXIST ? std::string("exists; another farm run may be using it (remove it if none is)")
                         : std::string(std::strerror(errno))));
  std::string renderId, joinId;
  try {
    const auto [rs, rtext] = Run(renderJob, renderScript);
    renderId = rtext.substr(0, rtext.find_first_of(";\n"));
    if (rs != 0 || renderId.empty()) throw std::runtime_error("sbatch refused the segments' job (its message is above)");
    const auto [js, jtext] = Run(joinJob(renderId), joinScript);
    joinId = jtext.substr(0, jtext.find_first_of(";\n"));
    if (js != 0 || joinId.empty()) {
      Run({"scancel", renderId}, "");
      throw std::runtime_error("sbatch refused the join job (its message is above)");
    }
  } catch (...) {
    Clear(work, o.segments, true);
    throw;
  }
  out << "segments: job array " << renderId << " (" << n << " tasks, " << cpus << (cpus == 1 ? " CPU" : " CPUs")
      << " each), join: job " << joinId
      << "\n"
      << std::flush;
  if (o.noWait) {
    out << "the output will be " << Shown(output) << "; logs in " << Shown(work) << "\nto cancel: scancel " << renderId
        << " " << joinId << "\n";
    return 0;
  }

  const ScopedSignals<3> stopSignals(OnStopSignal, {SIGINT, SIGTERM, SIGHUP});
  FolderWatch watch({work, output.parent_path()});
  int32_t shown = -1, done = 0;
  std::map<std::string, std::string> waits;  // what was said of each waiting task
  const std::string prefix = renderId + "_";
  while (true) {
    if (gStopSignal) {
      CancelAndWait(renderId, joinId, watch);
      Clear(work, o.segments, false);
      std::fprintf(stderr, "vorlent: %s; cancelled the farm's jobs %s and %s; logs in %s\n", strsignal(gStopSignal),
                   renderId.c_str(), joinId.c_str(), Shown(work).c_str());
      return 128 + gStopSignal;
    }
    const auto asked = Queue(renderId, joinId);
    if (!asked) {
      watch.Wait(kLongestWaitMs);
      continue;
    }
    const auto& tasks = *asked;
    int32_t completed = 0;
    for (const auto& [id, task] : tasks) {
      if (id.rfind(prefix, 0) != 0) continue;
      const std::string k = id.substr(prefix.size());
      if (task.state == "COMPLETED") ++completed;
      if (Failed(task.state)) {
        CancelAndWait(renderId, joinId, watch);
        Clear(work, o.segments, false);
        const std::filesystem::path log = work / LogName(std::stoi(k));
        throw std::runtime_error("segment " + k + "/" + n + " " + (task.state == "FAILED" ? "failed" : task.state) +
                                 (task.node.empty() ? "" : " on node " + plat::Printable(task.node)) +
                                 "; the other segments were cancelled. The end of its log, " + Shown(log) + ":\n" +
                                 Tail(log) + "(the logs are in " + Shown(work) + ")");
      }
      const std::string said = task.state == "PENDING" && task.reason != "None" ? WaitReason(task.reason) : "";
      if (said != waits[k] && !said.empty() && !o.quiet)
        std::fprintf(stderr, "vorlent: segment %s/%s %s\n", k.c_str(), n.c_str(), said.c_str());
      waits[k] = said;
    }
    // The count never goes back, although Slurm may forget finished tasks.
    done = std::max(done, completed);
    if (done != shown && !o.quiet) std::fprintf(stderr, "vorlent: %d of %d segments rendered\n", done, o.segments);
    shown = done;
    const auto joinTask = tasks.find(joinId);
    const bool joinOver = joinTask == tasks.end() || joinTask->second.state == "COMPLETED" ||
                          Failed(joinTask->second.state) || joinTask->second.state == "COMPLETING";
    if (joinOver) {
      const std::string state = joinTask == tasks.end() ? "" : joinTask->second.state;
      if (state == "COMPLETING") {
        watch.Wait(50);
        continue;
      }
      if (std::filesystem::exists(output, ec) && state != "FAILED") break;
      Clear(work, o.segments, false);
      if (state == "CANCELLED" || (state.empty() && !std::filesystem::exists(work / kJoinLog, ec)))
        throw std::runtime_error(Shown(output) + ": the join was cancelled before it ran; the logs are in " +
                                 Shown(work));
      throw std::runtime_error(Shown(output) + ": the join failed; the end of its log, " + Shown(work / kJoinLog) +
                               ":\n" + Tail(work / kJoinLog) + "(the logs are in " + Shown(work) + ")");
    }
    watch.Wait(kLongestWaitMs);
  }
  if (!o.quiet) out << Shown(output) << ": joined from " << n << " segments\n";
  return 0;
}

}  // namespace vorlent
