/*
 * Runs test programs as child processes and gives tests temporary folders and whole-file access. A
 * child's standard output goes to a temporary file, so it can be read at any time and no pipe can
 * fill up and stall the child. Polling for the child's end also reaps it, and the stored status
 * then keeps later calls from signalling a pid that may have been reused.
 */
#include "tests/support/Process.h"
#include "tests/support/SuiteFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

std::string SourceDir() { return DZ_SOURCE_DIR; }
std::string BinaryDir() { return DZ_BINARY_DIR; }
std::string ProgramPath() { return DZ_PROGRAM_PATH; }

bool ReturnsBesideAFifo(const std::string& path, const std::function<void()>& call) {
  if (mkfifo(path.c_str(), 0600) != 0) std::abort();
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread caller([&] {
    call();
    done.set_value();
  });
  const bool inTime = returned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!inTime) {
    // Opening a FIFO for both reading and writing does not wait for a peer on Linux, and it
    // supplies whichever end the stuck call lacks. It is closed only after the call has returned.
    const int peer = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (peer >= 0) {
      const char byte = 'x';
      if (write(peer, &byte, 1) != 1) std::abort();
      returned.wait();
      close(peer);
    }
  }
  caller.join();
  return inTime;
}

bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link,
                      bool /*folder*/) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

std::filesystem::path MakeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dz-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

TempDir::TempDir() : m_path(MakeTempFolder().string()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // The stream is closed by now, so the bytes get written even when `mode` denies writing; chmod
  // also ignores the umask.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  char pattern[] = "/tmp/dz-child-out-XXXXXX";
  const int fd = mkstemp(pattern);
  m_outputPath = pattern;

  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An overridden name must not stay in the list too, as a lookup could find the inherited value
    // first.
    if (env.count(name) == 0) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With m_pid at -1 a failed start counts as not running: Wait returns an empty status at once
  // and Kill does nothing.
  if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
}

Child::~Child() {
  if (m_pid > 0 && !m_status) {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  unlink(m_outputPath.c_str());
}

bool Child::Running() {
  if (m_pid <= 0 || m_status) return false;
  int status = 0;
  if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
    // waitpid gives the status only once, so it is kept. A child ended by SIGKILL, signal 9,
    // yields 128 + 9 = 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  WaitUntil([this] { return !Running(); }, timeout);
  return m_status;
}

void Child::Kill(int signal) {
  if (m_pid > 0 && !m_status) kill(m_pid, signal);
}

std::string Child::Output() const { return ReadFile(m_outputPath); }

}  // namespace testsupport
