// posix_spawn of the command line's program (SpawnProgram, Spawn.h: the
// backend's one way to start a program), with the text after the program
// token as its one argument (none when the text is empty), so that the
// program's CommandLineText() is that text exactly. Every descriptor above
// standard error is closed in the child, whatever its close-on-exec flag. A
// detached thread with a small stack reaps the child so a long-lived caller
// never collects zombies; the caller itself never waits. When no thread can be
// made, the child still counts as started: it is reaped when the caller ends.
//
// The caller watches the child through a pidfd taken before the reaper can
// run, so it names this child even after the reaper has collected it and its
// process ID has gone to another process.
//
// A tied child is forked, not spawned, so that it can set up before its exec:
// a process group of its own (End() kills the group, so what it started goes
// with it) and SIGKILL as its parent-death signal. The kernel sends that
// signal when the thread that forked ends, so only a thread that lives as long
// as the process (the main thread) may start tied children. A pipe closed on
// exec tells the caller whether the exec itself failed.
#include "platform/ProcessLauncher.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/Text.h"
#include "platform/linux/Arguments.h"
#include "platform/linux/Pidfd.h"
#include "platform/linux/Spawn.h"
#include "platform/linux/UniqueFd.h"

extern char** environ;

namespace platform {
namespace {

class SpawnActions {
 public:
  SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnActions() {
    if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

// Waiting needs next to no stack; a default thread stack (8 MB of address
// space) is what fails first when memory is short.
constexpr std::size_t kReaperStackBytes = 64 * 1024;

void* Reap(void* child) {
  const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(child));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Starts the reaper; errors are returned, never thrown (std::thread would
// throw std::system_error into the caller).
void StartReaper(pid_t pid) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kReaperStackBytes);
  pthread_t thread;
  pthread_create(&thread, &attributes, Reap,
                 reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
  pthread_attr_destroy(&attributes);
}

// A killed process may sit in an uninterruptible wait for a while; the caller
// is not held up for ever by one.
constexpr int kEndWaitMs = 10000;

class SpawnedChild final : public IChildProcess {
 public:
  SpawnedChild(pid_t pid, UniqueFd pidfd, bool tied = false)
      : m_pid(pid), m_pidfd(std::move(pidfd)), m_tied(tied) {}
  std::uint32_t Id() const override { return static_cast<std::uint32_t>(m_pid); }
  std::intptr_t WaitHandle() const override { return m_pidfd.Get(); }
  void End() override {
    // The group outlives its leader while any member runs, so its ID is
    // still ours to signal whether or not the child itself has ended.
    if (m_tied) kill(-m_pid, SIGKILL);
    // Without a pidfd (a kernel before 5.3) the ID is all there is; the
    // reaper has not collected the child while it has not ended.
    if (!m_pidfd.Valid()) {
      kill(m_pid, SIGKILL);
      return;
    }
    if (SignalPidfd(m_pidfd.Get(), SIGKILL) != 0 && errno != ESRCH) return;
    pollfd ended{m_pidfd.Get(), POLLIN, 0};
    while (poll(&ended, 1, kEndWaitMs) < 0 && errno == EINTR) {
    }
  }

  void Release() override { m_tied = false; }

 private:
  pid_t m_pid;
  UniqueFd m_pidfd;
  bool m_tied;
};

// Closes every descriptor from 3 on but `keep`.
void CloseAllBut(int keep) {
  if (keep > 3) close_range(3, static_cast<unsigned>(keep - 1), 0);
  close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
}

// What /proc says of process `pid`: its state letter and process group; false
// when it cannot be read (it has ended, or it is another user's).
bool ReadStat(pid_t pid, char& state, pid_t& group) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  char text[512];
  const ssize_t got = read(fd.Get(), text, sizeof text - 1);
  if (got <= 0) return false;
  text[got] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold anything but ends at
  // the last ')'.
  const char* rest = std::strrchr(text, ')');
  int parent = 0;
  int pgrp = 0;
  if (rest == nullptr || std::sscanf(rest + 1, " %c %d %d", &state, &parent, &pgrp) != 3) {
    return false;
  }
  group = pgrp;
  return true;
}

// The file process `pid` runs, as the system names it (a removed file's name
// with " (deleted)" taken off); empty when it cannot be read.
std::string ImageOf(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t got = readlink(link.c_str(), target.data(), target.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(got));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

// A process that no longer runs: gone, or a zombie nobody has collected.
bool HasEnded(pid_t pid) {
  char state = 0;
  pid_t group = 0;
  return !ReadStat(pid, state, group) || state == 'Z';
}

}  // namespace

pid_t SpawnProgram(const char* path, char* const argv[], int channel, int& error) {
  SpawnActions actions;
  error = actions.ok() ? 0 : ENOMEM;
  // The channel goes to 3 from a number above it, so that placing it closes
  // nothing it needs; everything from 4 on is then closed.
  if (error == 0 && channel == 3) error = EINVAL;
  if (error == 0 && channel >= 0) {
    error = posix_spawn_file_actions_adddup2(actions.get(), channel, 3);
  }
  if (error == 0) {
    error = posix_spawn_file_actions_addclosefrom_np(actions.get(), channel >= 0 ? 4 : 3);
  }
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, path, actions.get(), nullptr, argv, environ);
  return error == 0 ? pid : -1;
}

namespace {

class SpawnLauncher final : public IProcessLauncher {
 public:
  std::uint32_t EndStrays(const std::wstring& file) override {
    const std::string image = ToUtf8(file);
    std::vector<UniqueFd> ended;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long number = std::strtol(entry->d_name, &end, 10);
      if (number <= 0 || *end != '\0') continue;
      const auto pid = static_cast<pid_t>(number);
      char state = 0;
      pid_t group = 0;
      if (!ReadStat(pid, state, group) || state == 'Z' || group == pid || !HasEnded(group)) {
        continue;
      }
      if (ImageOf(pid) != image) continue;
      // Named by its descriptor from here, and checked again through it, so
      // that a process ID gone to another process is never signalled.
      UniqueFd pidfd(OpenPidfd(pid));
      if (!pidfd.Valid() || ImageOf(pid) != image) continue;
      if (SignalPidfd(pidfd.Get(), SIGKILL) == 0) ended.push_back(std::move(pidfd));
    }
    closedir(proc);
    for (const UniqueFd& pidfd : ended) {
      pollfd gone{pidfd.Get(), POLLIN, 0};
      while (poll(&gone, 1, kEndWaitMs) < 0 && errno == EINTR) {
      }
    }
    return static_cast<std::uint32_t>(ended.size());
  }

  std::unique_ptr<IChildProcess> Start(const std::wstring& commandLine) override {
    const ProgramAndText parts = SplitProgramToken(commandLine);
    if (parts.program.empty()) return nullptr;
    std::vector<std::string> storage{ToUtf8(parts.program)};
    if (!parts.text.empty()) storage.push_back(ToUtf8(parts.text));
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int error = 0;
    const pid_t pid = SpawnProgram(storage.front().c_str(), argv.data(), -1, error);
    if (pid < 0) return nullptr;
    UniqueFd pidfd(OpenPidfd(pid));
    StartReaper(pid);
    return std::make_unique<SpawnedChild>(pid, std::move(pidfd));
  }

  std::unique_ptr<IChildProcess> StartTied(const std::wstring& commandLine) override {
    const ProgramAndText parts = SplitProgramToken(commandLine);
    if (parts.program.empty()) return nullptr;
    std::vector<std::string> storage{ToUtf8(parts.program)};
    if (!parts.text.empty()) storage.push_back(ToUtf8(parts.text));
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int failed[2] = {-1, -1};
    if (pipe2(failed, O_CLOEXEC) != 0) return nullptr;
    UniqueFd readEnd(failed[0]);
    UniqueFd writeEnd(failed[1]);
    const pid_t starter = getpid();
    const pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      // Only calls that are safe after a fork of a threaded process.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int error = 0;
      if (getppid() == starter) {  // the starter may have ended already
        CloseAllBut(writeEnd.Get());
        execve(argv.front(), argv.data(), environ);
        error = errno;
      }
      if (write(writeEnd.Get(), &error, sizeof error) < 0) {
      }
      _exit(127);
    }
    // Also here, so that End() finds the group even before the child ran.
    setpgid(pid, pid);
    writeEnd.Reset();
    UniqueFd pidfd(OpenPidfd(pid));
    StartReaper(pid);
    int error = 0;
    ssize_t got = -1;
    while ((got = read(readEnd.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got != 0) return nullptr;  // the exec failed, the child has ended
    return std::make_unique<SpawnedChild>(pid, std::move(pidfd), true);
  }
};

}  // namespace

IProcessLauncher& SystemProcessLauncher() {
  static SpawnLauncher launcher;
  return launcher;
}

}  // namespace platform
