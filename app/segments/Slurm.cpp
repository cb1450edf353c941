#include "app/segments/Slurm.h"

#include <sstream>
#include <stdexcept>

#include "app/segments/Subprocess.h"

namespace vorlent::slurm {
namespace {

struct Word {
  std::string_view name;
  State state;
};
constexpr Word kWords[] = {
    {"PENDING", State::Pending},         {"RUNNING", State::Running},
    {"COMPLETING", State::Completing},   {"REQUEUED", State::Requeued},
    {"REQUEUE_FED", State::Requeued},    {"REQUEUE_HOLD", State::Requeued},
    {"RESIZING", State::Running},        {"CONFIGURING", State::Running},
    {"SIGNALING", State::Running},       {"STAGE_OUT", State::Completing},
    {"SUSPENDED", State::Suspended},     {"STOPPED", State::Suspended},
    {"COMPLETED", State::Completed},     {"FAILED", State::Failed},
    {"CANCELLED", State::Cancelled},     {"TIMEOUT", State::Timeout},
    {"OUT_OF_MEMORY", State::OutOfMemory}, {"NODE_FAIL", State::NodeFail},
    {"PREEMPTED", State::Preempted},     {"BOOT_FAIL", State::BootFail},
    {"DEADLINE", State::Deadline},
};

// Slurm's client, with what it said on its standard error kept for the message.
ProcessResult Client(const std::vector<std::string>& argv, const std::string& input = "") {
  try {
    return RunProcess(argv, input, true);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("cannot run " + argv[0] + ": is Slurm's client installed and on PATH?");
  }
}

std::string Joined(const std::vector<std::string>& jobs) {
  std::string text;
  for (const std::string& j : jobs) text += (text.empty() ? "" : ",") + j;
  return text;
}

}  // namespace

State ParseState(std::string_view word) {
  word = word.substr(0, word.find(' '));
  for (const Word& w : kWords)
    if (w.name == word) return w.state;
  return State::Other;
}

const char* StateName(State state) {
  for (const Word& w : kWords)
    if (w.state == state) return w.name.data();
  return "UNKNOWN";
}

bool Live(State state) {
  switch (state) {
    case State::Pending:
    case State::Running:
    case State::Completing:
    case State::Requeued:
    case State::Suspended:
      return true;
    default:
      return false;
  }
}

bool Retryable(State state) {
  return state == State::Timeout || state == State::OutOfMemory || state == State::NodeFail ||
         state == State::Preempted || state == State::BootFail;
}

std::vector<Task> ParseTasks(const std::string& text) {
  std::vector<Task> tasks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
    if (f.size() < 2 || f[0].empty() || f[1].empty()) continue;
    // sacct lists a job's steps too ("ID.batch"): the job's own line says how it ended.
    if (f[0].find('.') != std::string::npos) continue;
    tasks.push_back({f[0], ParseState(f[1]), f.size() > 2 ? f[2] : "", f.size() > 3 ? f[3] : ""});
  }
  return tasks;
}

std::string Submit(const std::vector<std::string>& options, const std::string& script, const std::string& what) {
  std::vector<std::string> argv{"sbatch", "--parsable"};
  argv.insert(argv.end(), options.begin(), options.end());
  const ProcessResult r = Client(argv, script);
  const std::string id = r.out.substr(0, r.out.find_first_of(";\n"));
  if (r.status != 0 || id.empty()) {
    std::string said = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
    throw std::runtime_error("sbatch refused " + what + (said.empty() ? std::string() : ": " + said));
  }
  return id;
}

std::optional<std::map<std::string, Task>> Tasks(const std::vector<std::string>& jobs) {
  const ProcessResult queue = Client({"squeue", "-h", "-r", "-t", "all", "-j", Joined(jobs), "-o", "%i|%T|%r|%N"});
  // It refuses a list of ids it has all forgotten: an answer too.
  const bool answered = queue.status == 0 || queue.err.find("Invalid job id") != std::string::npos;
  std::map<std::string, Task> tasks;
  if (queue.status == 0)
    for (Task& t : ParseTasks(queue.out)) tasks[t.id] = std::move(t);
  // A job squeue no longer lists may still be in the accounting, where the cluster keeps one.
  std::vector<std::string> forgotten;
  for (const std::string& job : jobs) {
    const auto at = tasks.lower_bound(job);
    if (at == tasks.end() || (at->first != job && at->first.rfind(job + "_", 0) != 0)) forgotten.push_back(job);
  }
  if (forgotten.empty()) return tasks;
  const ProcessResult accounted =
      Client({"sacct", "-n", "-P", "-X", "-j", Joined(forgotten), "-o", "JobID,State,Reason,NodeList"});
  if (!answered && accounted.status != 0) return std::nullopt;
  if (accounted.status == 0)
    for (Task& t : ParseTasks(accounted.out)) tasks.emplace(t.id, std::move(t));
  return tasks;
}

void Cancel(const std::vector<std::string>& jobs) {
  std::vector<std::string> argv{"scancel"};
  argv.insert(argv.end(), jobs.begin(), jobs.end());
  Client(argv);
}

std::map<std::string, int> NodeCpus(const std::string& partition) {
  std::vector<std::string> argv{"sinfo", "-h", "-N", "-o", "%N %c"};
  if (!partition.empty()) argv.insert(argv.end(), {"-p", partition});
  std::map<std::string, int> nodes;
  ProcessResult r;
  try {
    r = Client(argv);
  } catch (const std::runtime_error&) {  // no sinfo here: a dry run elsewhere
    return nodes;
  }
  std::istringstream lines(r.out);
  for (std::string name; r.status == 0 && lines >> name;) {
    int cpus = 0;
    lines >> cpus;
    nodes[name] = cpus;
  }
  return nodes;
}

}  // namespace vorlent::slurm
