#include "app/segments/FarmScripts.h"

#include <string_view>
#include <system_error>

#include "app/output/EncoderChoice.h"

namespace vorlent {
namespace {

// The options of sbatch for both jobs; values are arguments, never lines of the script, and
// file names are relative to the segments folder, so Slurm's % patterns see none of the user's.
std::vector<std::string> CommonOptions(const FarmOptions& o, const std::string& name, const std::filesystem::path& work,
                                       const std::string& log) {
  // Appended: a task Slurm runs again keeps what its earlier run said.
  std::vector<std::string> a{"--job-name=" + name, "--chdir=" + work.string(), "--output=" + log,
                             "--open-mode=append"};
  if (!o.partition.empty()) a.push_back("--partition=" + o.partition);
  return a;
}

}  // namespace

std::string SegmentName(int32_t k) { return "segment-" + std::to_string(k) + ".mkv"; }
std::string LogName(int32_t k) { return "render-" + std::to_string(k) + ".log"; }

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

std::vector<std::string> FarmJobs::RenderOptions(const std::string& tasks,
                                                 const std::vector<std::string>& excludeNodes) const {
  std::vector<std::string> a = CommonOptions(*options, "vorlent-render", work, "render-%a.log");
  // Slurm runs a segment again when its node is lost; the render writes under a temporary
  // name, so that no half-written segment is ever taken for a finished one.
  a.insert(a.end(), {"--array=" + tasks, "--cpus-per-task=" + std::to_string(cpus), "--requeue"});
  if (options->exclusive) a.push_back("--exclusive");
  if (!excludeNodes.empty()) {
    std::string nodes;
    for (const std::string& n : excludeNodes) nodes += (nodes.empty() ? "" : ",") + n;
    a.push_back("--exclude=" + nodes);
  }
  return a;
}

std::vector<std::string> FarmJobs::JoinOptions(const std::string& after) const {
  std::vector<std::string> a = CommonOptions(*options, "vorlent-join", work, kJoinLog);
  // Its two threads: the copying and the sound's encoder.
  a.push_back("--cpus-per-task=2");
  if (!after.empty()) a.insert(a.end(), {"--dependency=afterok:" + after, "--kill-on-invalid-dep=yes"});
  return a;
}

std::vector<std::string> WithAbsoluteFiles(std::vector<std::string> args) {
  static constexpr std::string_view kFileOptions[] = {"--picture", "--preset", "--prefs", "--script", "--save-preset"};
  auto absolute = [](std::string_view option, const std::string& value) {
    const bool file = option != "--preset" || !NamesSpeedPreset(value);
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

FarmJobs MakeJobs(const FarmOptions& o, const std::string& program, const std::string& bundle,
                  const std::filesystem::path& clip, const std::filesystem::path& output,
                  const std::filesystem::path& work, int32_t cpus) {
  FarmJobs jobs;
  jobs.options = &o;
  jobs.work = work;
  jobs.cpus = cpus;
  const std::string n = std::to_string(o.segments);
  const std::vector<std::string> render{program, "--bundle", bundle, "-q", "-y", "render", clip.string(), "-o"};
  std::string renderArgs;
  for (const std::string& a : WithAbsoluteFiles(o.renderArgs)) renderArgs += " " + Quoted(a);
  // A render ended by a signal cannot say so itself: the script says it, with the node; and
  // where Slurm runs a task again, the log says where.
  jobs.renderScript =
      "#!/bin/sh\nk=$SLURM_ARRAY_TASK_ID\n"
      "[ \"${SLURM_RESTART_COUNT:-0}\" -gt 0 ] && echo \"vorlent: segment $k/" + n +
      " runs again, on $(hostname) (Slurm's restart $SLURM_RESTART_COUNT)\" >&2\n" + Command(render) +
      " \"segment-$k.mkv\" --segment \"$k/" + n + "\"" + renderArgs +
      "\ns=$?\n[ $s -gt 128 ] && echo \"vorlent: the render of segment $k/" + n +
      " on $(hostname) was ended by signal $((s - 128)) ($(kill -l $((s - 128))))\" >&2\nexit $s\n";
  std::vector<std::string> join{program, "-q"};
  if (o.overwrite) join.push_back("-y");
  join.push_back("join");
  std::vector<std::string> segments, logs;
  for (int32_t k = 0; k < o.segments; ++k) segments.push_back(SegmentName(k));
  for (int32_t k = 0; k < o.segments; ++k) logs.push_back(LogName(k));
  join.insert(join.end(), segments.begin(), segments.end());
  join.insert(join.end(), {"-o", output.string()});
  // After the join, what farm made goes, and the folder if nothing else is in it; join.log
  // goes last, which tells a farm that Slurm no longer answers that the join got this far.
  jobs.joinScript = "#!/bin/sh\n" + Command(join) + " || exit 1\nrm -f -- " + Command(segments) + " " +
                    Command(logs) + " " + kLockName + "\nrm -f -- " + kJoinLog + "\ncd / && rmdir -- " + Quoted(work.string()) +
                    " 2>/dev/null\nexit 0\n";
  return jobs;
}

}  // namespace vorlent
