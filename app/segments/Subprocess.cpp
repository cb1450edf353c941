#include "app/segments/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace vorlent {
namespace {

// Both ends of a pipe, closed with it unless taken.
class Pipe {
 public:
  explicit Pipe(const std::string& program) {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("cannot run " + program + ": " + std::strerror(errno));
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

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

void WriteAll(int fd, const std::string& input) {
  const NoSigpipe noSigpipe;
  for (std::size_t at = 0; at < input.size();) {
    const ssize_t n = ::write(fd, input.data() + at, input.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // it stopped reading: its status tells
    at += std::size_t(n);
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input, bool keepErrors) {
  Pipe in(argv[0]), out(argv[0]);
  std::optional<Pipe> err;
  if (keepErrors) err.emplace(argv[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
  if (err) posix_spawn_file_actions_adddup2(&actions, err->write(), STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));
  in.CloseRead();
  out.CloseWrite();
  if (err) err->CloseWrite();
  WriteAll(in.write(), input);
  in.CloseWrite();

  ProcessResult result;
  std::vector<pollfd> fds{{out.read(), POLLIN, 0}};
  if (err) fds.push_back({err->read(), POLLIN, 0});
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
        (fds[i].fd == out.read() ? result.out : result.err).append(buf, std::size_t(n));
      } else {
        fds.erase(fds.begin() + std::ptrdiff_t(i));
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 128;
  return result;
}

}  // namespace vorlent
