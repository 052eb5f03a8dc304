// Toolhelp's process list and the top-level window walk under the suites of
// platform/ProcessList.h and platform/WindowList.h (ProcessListSuite.cpp,
// WindowListSuite.cpp), with a small Win32 program playing the game (Wine
// lists only its own processes and windows).
#include <windows.h>

#include <sstream>

#include "platform/common/Text.h"
#include "tests/platform/ListsSuite.h"
#include "tests/support/win32/Win32Process.h"

namespace listsuite {
namespace {

using namespace std::chrono_literals;
using testsupport::win32::Child;
using testsupport::win32::TempDir;
using testsupport::win32::WaitUntil;

std::wstring GameClientPath() {
  return testsupport::win32::ProgramFolder() + L"game_client_win32.exe";
}

// A copy of the game client under the asked name, in a folder of its own.
class Win32Program final : public Program {
 public:
  explicit Win32Program(const std::wstring& fileName) : m_image(m_dir / fileName) {
    if (CopyFileW(GameClientPath().c_str(), m_image.c_str(), TRUE)) {
      m_child = std::make_unique<Child>(L"\"" + m_image + L"\" program");
    }
  }
  std::uint32_t Pid() const override { return m_child ? m_child->pid() : 0; }
  bool WaitStarted(std::chrono::milliseconds timeout) override {
    return m_child && WaitUntil([&] { return m_child->Output().rfind("ready", 0) == 0; }, timeout);
  }
  std::string RemoveImage() override {
    return "Windows keeps the file of a running program: it cannot be deleted";
  }

 private:
  TempDir m_dir;
  std::wstring m_image;
  std::unique_ptr<Child> m_child;
};

class Win32Client final : public GameClient {
 public:
  explicit Win32Client(const std::vector<WindowSpec>& windows) {
    static const wchar_t* const kFlags[] = {L"--window", L"--hidden", L"--owned", L"--child"};
    std::wstring commandLine = L"\"" + GameClientPath() + L"\"";
    for (const WindowSpec& w : windows) {
      commandLine += L" " + std::wstring(kFlags[static_cast<int>(w.kind)]) + L" \"" +
                     platform::FromUtf8(w.title) + L"\"";
    }
    m_child = std::make_unique<Child>(commandLine);
    if (!WaitUntil([&] { return m_child->Output().find("ready\n") != std::string::npos; }, 20s)) {
      return;
    }
    std::istringstream lines(m_child->Output());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      platform::WindowId id = 0;
      lines >> id;
      m_ids.push_back(id);
    }
  }
  std::uint32_t Pid() const override { return m_child->pid(); }
  const std::vector<platform::WindowId>& Windows() const override { return m_ids; }
  void Kill() override {
    m_child->Kill();
    m_child->Wait(5s);
  }

 private:
  std::unique_ptr<Child> m_child;
  std::vector<platform::WindowId> m_ids;
};

// The one desktop of the session; Windows lists hidden top-level windows too.
class Win32Desktop final : public Desktop {
 public:
  bool Ok() const override { return true; }
  bool ListsWindowsNeverShown() const override { return true; }
  std::unique_ptr<GameClient> StartGame(const std::vector<WindowSpec>& windows) override {
    return std::make_unique<Win32Client>(windows);
  }
};

}  // namespace

// Toolhelp lists in the system's own order, and every name at once.
ProcessListTraits Traits() { return {false, false}; }

std::uint32_t OwnPid() { return GetCurrentProcessId(); }

std::wstring OwnFileName() {
  wchar_t path[MAX_PATH] = {};
  const std::wstring whole(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return whole.substr(whole.find_last_of(L"\\/") + 1);
}

std::unique_ptr<Program> StartProgram(const std::string& fileName, const ProgramOptions& options,
                                      std::string& whyNot) {
  whyNot.clear();
  if (platform::ToUtf8(platform::FromUtf8(fileName)) != fileName) {
    whyNot = "file names are UTF-16 text here: no name is bytes that are not text";
  } else if (options.hidesImage) {
    whyNot = "Toolhelp names a process from the system's record of its image: none is hidden";
  } else if (!options.startedAs.empty()) {
    whyNot = "Windows runs a program itself, never through a loader started under its name";
  }
  if (!whyNot.empty()) return nullptr;
  return std::make_unique<Win32Program>(platform::FromUtf8(fileName));
}

std::wstring NameSeenBy(Reader, std::uint32_t, std::string& whyNot) {
  whyNot = "Toolhelp names every process from the system's own record, whoever asks";
  return L"";
}

std::string FailListings(bool) {
  return "a Toolhelp snapshot cannot be made to fail from outside the system";
}

std::size_t OpenHandles() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

std::unique_ptr<Desktop> MakeDesktop(bool withWindowManager, std::string& whyNot) {
  whyNot.clear();
  if (withWindowManager) {
    whyNot = "Windows frames and stacks its windows itself: there is no window manager to add";
    return nullptr;
  }
  return std::make_unique<Win32Desktop>();
}

// Window handles are small numbers; this one is past any the session gives out.
platform::WindowId NoSuchWindow() { return 0x3FFFFFE; }

// Asking about a handle that names no window fails quietly.
std::string NoteForNoSuchWindow() { return ""; }

}  // namespace listsuite
