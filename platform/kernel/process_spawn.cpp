/*
 * Starts a host program and ties it to a record in the machine's process table. SpawnProcess
 * reserves the record under the machine lock, releases the lock while it builds arguments and
 * environment and spawns, then locks again to complete the record or give it back. The child
 * learns its slot and generation from the environment and may take over the record before the
 * parent returns to it, so the second phase looks at the state first. The helpers prepare what
 * posix_spawn needs, and their results must live until that call returns.
 */
#include "platform/kernel/process_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/base/machine.h"
#include "platform/kernel/host_process.h"
#include "platform/kernel/machine_records.h"
#include "platform/kernel/own_process.h"

extern char** environ;

namespace platform::kernel {

namespace {

using namespace machine;

DWORD ErrorOfSpawn(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// With no "=" in the string, find gives npos and the whole string counts as the name.
std::string NameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

// The caller's host environment with the request's variables and the machine's own in place.
std::vector<std::string> ChildEnvironment(const SpawnRequest& request, std::uint32_t slot, std::uint32_t generation) {
  std::vector<std::string> set = request.environment;
  set.push_back("PLATFORM_ROOT=" + MachineRoot().string());
  // Slot 3 of generation 7 is passed as PLATFORM_PROCESS=3.7.
  set.push_back(std::string(kProcessSlotVariable) + "=" + std::to_string(slot) + "." + std::to_string(generation));
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string variable = *e;
    bool replaced = false;
    // Whole names are compared, so a request that sets PATH drops the caller's PATH but leaves
    // PATHEXT alone.
    for (const auto& s : set) replaced = replaced || NameOf(s) == NameOf(variable);
    if (!replaced) all.push_back(std::move(variable));
  }
  all.insert(all.end(), set.begin(), set.end());
  return all;
}

// Owns the two posix_spawn structures for one start. Copying is deleted since a second destructor
// would destroy them again.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    // A program starts as a fresh one would: nothing blocked (the server blocks its stop signals
    // in every thread), the usual signals at their defaults.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
      sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set given above.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  void ChangeDirectory(const std::filesystem::path& folder) {
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
  }
  // Standard input from /dev/null, output and errors appended to the log (the path is kept until
  // the spawn). Without the log, both go to /dev/null too.
  void DetachStandardDescriptors(const std::filesystem::path& log) {
    log_ = log.string();
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, log_.empty() ? "/dev/null" : log_.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so this must come after standard output is
    // opened. Both descriptors then share one open file, and their output is appended to the same
    // place.
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  }
  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  std::string log_;
};

// The log of the machine's detached processes; empty when its folder cannot be made.
std::filesystem::path DetachedLog() {
  const std::filesystem::path folder = MachineRoot() / "logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An empty path is a normal result here: DetachStandardDescriptors turns it into /dev/null, so a
  // missing log folder does not stop the start.
  if (ec || !std::filesystem::is_directory(folder, ec)) return {};
  return folder / "detached.log";
}

// The pointers lead into the strings themselves, so the vector passed in must neither change nor
// go away while they are in use. The closing null is how posix_spawn finds the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::shared_ptr<ProcessObject> SpawnProcess(const SpawnRequest& request) {
  auto link = MachineLink::Current();
  if (!link) return nullptr;
  std::uint32_t slot, generation;
  {
    MachineLockGuard lock(*link);
    Segment& s = link->segment();
    // Reserved before the program exists, because its environment has to carry the slot and
    // generation.
    slot = AllocateProcess(s);
    if (slot == kNoSlot) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    ProcessRecord& p = s.processes[slot];
    generation = p.generation;
    p.state = ProcessState::kStarting;
    p.parentSlot = link->selfSlot();
    p.parentPid = static_cast<std::uint32_t>(getpid());
    SetImage(p, request.image);
    // The starter's hold keeps the record (and the exit code) until its handle is closed.
    p.holders.Add(link->selfSlot());
  }

  std::vector<std::string> arguments = request.arguments;
  if (arguments.empty()) arguments.push_back(request.program.string());
  std::vector<std::string> environment = ChildEnvironment(request, slot, generation);
  std::vector<char*> argv = Pointers(arguments), envp = Pointers(environment);
  SpawnAttributes spawn;
  spawn.ChangeDirectory(request.workingDirectory);
  if (request.detached) spawn.DetachStandardDescriptors(DetachedLog());

  pid_t pid = 0;
  int rc;
  {
    // Covers both the spawn and AddChild, so whoever takes this lock next finds the child already
    // registered, however quickly it ends.
    std::lock_guard<std::mutex> children(link->childrenLock());
    rc = posix_spawn(&pid, request.program.c_str(), spawn.actions(), spawn.attributes(), argv.data(), envp.data());
    if (rc == 0) {
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      link->AddChild(slot, generation, pidfd);
    }
  }
  // Objects lock first, then machine lock, the same order as in OpenProcess; BindProcess needs
  // both, and swapping them here could deadlock.
  std::lock_guard<std::mutex> objects(link->objectsLock());
  std::shared_ptr<ProcessObject> process;
  {
    MachineLockGuard lock(*link);
    Segment& s = link->segment();
    ProcessRecord& p = s.processes[slot];
    if (rc != 0) {
      // Nothing was started, so the starter's hold is dropped and the slot goes back to the table;
      // otherwise each failed start would use one up.
      p.holders.Clear();
      p.state = ProcessState::kFree;
    } else {
      // The child may have taken its record already; until it does, the record is this one's.
      if (p.state == ProcessState::kStarting) {
        p.pid = static_cast<std::uint32_t>(pid);
        // Pid and start time together identify the process; RunningProcesses leaves out a record
        // whose start time differs from the host's.
        if (auto stat = host::ReadProcessStat(p.pid)) p.startTime = stat->startTime;
        p.state = ProcessState::kRunning;
      }
      __atomic_fetch_add(&s.tableChanges, 1, __ATOMIC_SEQ_CST);
      process = BindProcess(link, slot);
    }
  }
  if (rc != 0) {
    // posix_spawn returns its error code instead of setting errno, so rc is what gets translated.
    SetLastError(ErrorOfSpawn(rc));
    return nullptr;
  }
  link->mapped().Ring();
  return process;
}

}  // namespace platform::kernel
