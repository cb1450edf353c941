// What farm asks of Slurm, through its client programs: submitting a batch job, how jobs and
// their tasks stand (from squeue while Slurm keeps them, then from sacct where accounting is
// kept), cancelling, and the CPUs of a partition's nodes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::slurm {

enum class State {
  Pending,
  Running,
  Completing,
  Requeued,  // on its way back to Pending
  Suspended,
  Completed,
  Failed,  // its script ended non-zero
  Cancelled,
  Timeout,
  OutOfMemory,
  NodeFail,
  Preempted,
  BootFail,
  Deadline,
  Other,  // a word this program does not know: taken as a failure once Slurm says it is over
};

// The state from Slurm's word for it ("CANCELLED by 0" is Cancelled).
State ParseState(std::string_view word);
// Slurm's own word.
const char* StateName(State state);
// Still to run or running: Slurm has not said how it ended.
bool Live(State state);
// Ended through no fault of its own (a node lost, a limit, another job's priority): worth
// running again.
bool Retryable(State state);

struct Task {
  std::string id;  // a job's "ID", an array task's "ID_K"
  State state = State::Other;
  std::string reason, node;
};

// Lines "ID|STATE|REASON|NODES", as both squeue -o '%i|%T|%r|%N' and sacct -P -o
// JobID,State,Reason,NodeList print them; lines of another shape are passed over.
std::vector<Task> ParseTasks(const std::string& text);

// The job's id. Throws std::runtime_error "sbatch refused WHAT: its own message" when it refuses.
std::string Submit(const std::vector<std::string>& options, const std::string& script, const std::string& what);
// How the jobs' tasks stand, by id: squeue's answer, and sacct's for what squeue no longer
// lists. Nullopt when Slurm could not be asked.
std::optional<std::map<std::string, Task>> Tasks(const std::vector<std::string>& jobs);
void Cancel(const std::vector<std::string>& jobs);
// Each node's CPUs, by node name; empty when Slurm cannot be asked.
std::map<std::string, int> NodeCpus(const std::string& partition);

}  // namespace vorlent::slurm
