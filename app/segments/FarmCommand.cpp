#include "app/segments/FarmCommand.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "app/output/OutputFiles.h"

extern char** environ;

namespace vorlent {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr const char* kJobIdPlaceholder = "$RENDER_JOB_ID";  // in a dry run's join script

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

// Runs a program with `input` on its standard input; returns its status and standard output.
std::pair<int, std::string> Run(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("cannot start " + argv[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (const int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (r != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error("cannot run " + argv[0] + ": is Slurm's client installed and on PATH?");
  }
  for (std::size_t at = 0; at < input.size();) {
    const ssize_t n = write(in[1], input.data() + at, input.size() - at);
    if (n <= 0) break;  // it stopped reading: its status tells
    at += std::size_t(n);
  }
  close(in[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, text};
}

// Submits a batch script; returns the job's id.
std::string Submit(const std::string& script, const std::string& what) {
  const auto [status, text] = Run({"sbatch", "--parsable"}, script);
  const std::string id = text.substr(0, text.find_first_of(";\n"));
  if (status != 0 || id.empty()) throw std::runtime_error("sbatch refused the " + what + " job (its message is above)");
  return id;
}

std::filesystem::path SegmentPath(const std::filesystem::path& work, int32_t k) {
  return work / ("segment-" + std::to_string(k) + ".mkv");
}

std::string Header(const FarmOptions& o, const std::string& name, const std::filesystem::path& log) {
  std::string s = "#!/bin/sh\n#SBATCH --job-name=" + name + "\n#SBATCH --output=" + log.string() + "\n";
  if (!o.partition.empty()) s += "#SBATCH --partition=" + o.partition + "\n";
  return s;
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

  const std::string n = std::to_string(o.segments);
  std::vector<std::string> render{program, "--bundle", bundle, "-q", "-y", "render", clip.string(), "-o"};
  std::string renderScript = Header(o, "vorlent-render", work / "render-%a.log") + "#SBATCH --array=0-" +
                             std::to_string(o.segments - 1) + "\nk=$SLURM_ARRAY_TASK_ID\nexec " + Command(render) +
                             " " + Quoted(work.string()) + "/segment-$k.mkv --segment $k/" + n +
                             (o.renderArgs.empty() ? "" : " " + Command(o.renderArgs)) + "\n";
  std::vector<std::string> join{program, "-q"};
  if (o.overwrite) join.push_back("-y");
  join.push_back("join");
  for (int32_t k = 0; k < o.segments; ++k) join.push_back(SegmentPath(work, k).string());
  join.insert(join.end(), {"-o", output.string()});
  auto joinScript = [&](const std::string& after) {
    return Header(o, "vorlent-join", work / "join.log") + "#SBATCH --dependency=afterok:" + after +
           "\n#SBATCH --kill-on-invalid-dep=yes\n" + Command(join) + " && rm -r " + Quoted(work.string()) + "\n";
  };
  if (o.dryRun) {
    out << "# the segments: one job array\n"
        << renderScript << "\n# the join, after all of them\n"
        << joinScript(kJobIdPlaceholder);
    return 0;
  }

  std::filesystem::create_directories(work);
  const std::string renderJob = Submit(renderScript, "segments'");
  const std::string joinJob = Submit(joinScript(renderJob), "join");
  out << "segments: job array " << renderJob << " (" << n << " tasks), join: job " << joinJob << "\n" << std::flush;
  if (o.noWait) {
    out << "the output will be " << output.string() << "; logs in " << work.string() << "\n";
    return 0;
  }
  // The join leaves the queue when it ends, or is cancelled when a segment failed.
  int32_t shown = -1;
  while (!Run({"squeue", "-h", "-j", joinJob, "-o", "%i"}, "").second.empty()) {
    int32_t done = 0;
    for (int32_t k = 0; k < o.segments; ++k) done += std::filesystem::exists(SegmentPath(work, k), ec) ? 1 : 0;
    if (done != shown && !o.quiet) std::fprintf(stderr, "vorlent: %d of %d segments rendered\n", done, o.segments);
    shown = done;
    std::this_thread::sleep_for(kPollInterval);
  }
  if (!std::filesystem::exists(output, ec) || std::filesystem::exists(work, ec))
    throw std::runtime_error(output.string() + ": the farm run failed; the logs are in " + work.string());
  if (!o.quiet) out << output.string() << ": joined from " << n << " segments\n";
  return 0;
}

}  // namespace vorlent
