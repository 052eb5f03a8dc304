#pragma once
// Helpers for the Windows backend's tests: temporary folders, child processes
// with their standard output collected, and polling with a deadline.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/Wait.h"

namespace testsupport::win32 {

// The folder of the running test program, with a trailing backslash; helper
// programs are built next to it.
std::wstring ProgramFolder();

// A fresh folder under the temporary folder, of a name no other process has;
// the caller removes it.
std::wstring NewTempFolder();

// A fresh folder under the temporary folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return m_path; }
  std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

 private:
  std::wstring m_path;
};

std::string ReadFile(const std::wstring& path);
bool WriteFile(const std::wstring& path, const std::string& bytes);

// A child started from a whole command line, its standard output going to a
// file of its own. Killed and waited for when it goes away.
class Child {
 public:
  explicit Child(const std::wstring& commandLine);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return m_process != nullptr; }
  DWORD pid() const { return m_pid; }
  bool Running() const;
  // Exit code once ended within `timeout`; nullopt otherwise.
  std::optional<DWORD> Wait(std::chrono::milliseconds timeout);
  void Kill();
  std::string Output() const;

 private:
  HANDLE m_process = nullptr;
  DWORD m_pid = 0;
  TempDir m_folder;
};

using testsupport::WaitUntil;

}  // namespace testsupport::win32
