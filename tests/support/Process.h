#pragma once
// Helpers for tests that work with real files and processes.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Wait.h"

namespace testsupport {

std::string SourceDir();
std::string BinaryDir();
// The built program under test.
std::string ProgramPath();

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path);

// Makes a FIFO at `path` and runs `call`, which may meet it; true when the
// call returned by itself within a generous deadline. Past it, the test opens
// the FIFO's other end and writes to it, which lets any open or read that waits
// on it go on, so the call returns and the test ends either way.
bool ReturnsBesideAFifo(const std::string& path, const std::function<void()>& call);
void WriteFile(const std::string& path, const std::string& bytes, int mode = 0644);

// A child process with its standard output collected to a file.
class Child {
 public:
  // Starts argv[0] (searched in PATH) with the extra environment entries.
  explicit Child(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {});
  ~Child();  // kills and reaps a child that is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return m_pid; }
  bool Running();
  // Exit status (or 128 + signal) once ended within `timeout`; nullopt otherwise.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Kill(int signal);
  std::string Output() const;  // standard output so far

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::string m_outputPath;
};

}  // namespace testsupport
