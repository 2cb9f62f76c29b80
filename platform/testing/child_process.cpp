#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"

extern char** environ;

namespace platform::testing {
namespace {

// The caller's environment with `added` set over it.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : added) replaced = replaced || text.rfind(name + "=", 0) == 0;
    if (!replaced) result.push_back(text);
  }
  for (const auto& [name, value] : added) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options,
                                                  std::string* error) {
  if (argv.empty()) {
    *error = "no program";
    return nullptr;
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  // The child starts with the default signal dispositions and mask, whatever the caller blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = Environment(options.environment);
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->name_ = argv[0];
  child->stopThroughChild_ = options.stopThroughChild;
  const int failed = posix_spawnp(&child->pid_, argv[0].c_str(), &actions, &attributes, Pointers(arguments).data(),
                                  Pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  child->input_ = in[1];
  if (failed) {
    *error = argv[0] + ": " + std::strerror(failed);
    close(out[0]);
    close(err[0]);
    child->pid_ = -1;
    return nullptr;
  }
  child->pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, child->pid_, 0));
  child->changed_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ChildProcess* self = child.get();
  child->outReader_ = std::thread([self, fd = out[0]] { self->Drain(fd, true); });
  child->errReader_ = std::thread([self, fd = err[0]] { self->Drain(fd, false); });
  return child;
}

ChildProcess::~ChildProcess() {
  Stop();
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  if (pidFd_ >= 0) close(pidFd_);
  if (changed_) CloseHandle(changed_);
}

void ChildProcess::Drain(int fd, bool isOutput) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard guard(lock_);
    if (n <= 0) {
      (isOutput ? outputOpen_ : errorsOpen_) = false;
      break;
    }
    (isOutput ? output_ : errors_).append(buffer, static_cast<std::size_t>(n));
    SetEvent(changed_);
  }
  close(fd);
  SetEvent(changed_);
}

bool ChildProcess::WaitChange(std::uint64_t deadline) {
  const DWORD left = platform::clock::RemainingMs(deadline);
  return left != 0 && WaitForSingleObject(changed_, left) == WAIT_OBJECT_0;
}

std::optional<std::string> ChildProcess::WaitLine(const std::string& prefix, DWORD timeoutMs) {
  const std::uint64_t deadline = platform::clock::DeadlineAfter(timeoutMs);
  for (;;) {
    {
      std::lock_guard guard(lock_);
      for (;;) {
        const std::size_t end = output_.find('\n', taken_);
        if (end == std::string::npos) break;
        std::string line = output_.substr(taken_, end - taken_);
        taken_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      }
      if (!outputOpen_) return std::nullopt;
    }
    if (!WaitChange(deadline)) return std::nullopt;
  }
}

bool ChildProcess::OutputEnded() const {
  std::lock_guard guard(lock_);
  return !outputOpen_;
}

bool ChildProcess::WaitOutputEnd(DWORD timeoutMs) {
  const std::uint64_t deadline = platform::clock::DeadlineAfter(timeoutMs);
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (!outputOpen_ && !errorsOpen_) return true;
    }
    if (!WaitChange(deadline)) return false;
  }
}

std::optional<int> ChildProcess::WaitExit(DWORD timeoutMs) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  if (pidFd_ >= 0) {
    // The pidfd turns readable when the program ends; waitpid then reaps it at once.
    pollfd ended{pidFd_, POLLIN, 0};
    const std::uint64_t deadline = platform::clock::DeadlineAfter(timeoutMs);
    while (poll(&ended, 1, static_cast<int>(platform::clock::RemainingMs(deadline))) < 0 && errno == EINTR) {
    }
  }
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, pidFd_ >= 0 ? WNOHANG : 0);
  if (reaped != pid_) return std::nullopt;
  std::lock_guard guard(lock_);
  status_ = status;
  return status_;
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (input_ < 0) return false;
  // A program that has gone raises SIGPIPE on the write: held back here, and the write fails.
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(input_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (written < text.size()) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);  // the signal the failed write raised, if any
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written == text.size();
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void ChildProcess::Stop(DWORD timeoutMs) {
  CloseInput();
  if (pid_ <= 0 || status_) return;
  pid_t target = pid_;
  if (stopThroughChild_) {
    const std::string path = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    std::ifstream children(path);
    pid_t first = 0;
    if (children >> first && first > 0) target = first;
  }
  kill(target, SIGTERM);
  if (WaitExit(timeoutMs)) return;
  kill(pid_, SIGKILL);
  WaitExit(INFINITE);
}

std::string ChildProcess::Output() const {
  std::lock_guard guard(lock_);
  return output_;
}

std::string ChildProcess::Errors() const {
  std::lock_guard guard(lock_);
  return errors_;
}

std::string ChildProcess::Describe() const {
  std::lock_guard guard(lock_);
  std::string text = name_;
  if (status_) {
    text += WIFEXITED(*status_) ? " exited with " + std::to_string(WEXITSTATUS(*status_))
                                : " ended by signal " + std::to_string(WTERMSIG(*status_));
  }
  text += "\n--- its errors:\n" + errors_ + "\n--- its output:\n" + output_;
  return text;
}

}  // namespace platform::testing
