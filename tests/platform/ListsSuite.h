#pragma once
// The cases of platform/ProcessList.h and platform/WindowList.h, once for
// every backend: ProcessListSuite.cpp and WindowListSuite.cpp hold them, each
// backend's test program compiles them with a file that provides the fixture
// below (tests/platform/linux/ListsTest.cpp on Linux, tests/platform/win32/ListsTest.cpp
// on Windows). The programs and windows are real ones, started from that
// backend's own helpers. A hook that a backend cannot provide says why in
// `whyNot`, and the case that needs it is skipped there with that reason.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WindowList.h"

namespace listsuite {

// What the backend's process list does beyond what every backend must.
struct ProcessListTraits {
  bool ascendingIds;             // the platform's order is by process ID
  bool readsOnlyAskedProcesses;  // SnapshotOf leaves out what was not asked for
};
ProcessListTraits Traits();

// This test program as its process list names it.
std::uint32_t OwnPid();
std::wstring OwnFileName();

struct ProgramOptions {
  // The program makes its own image unreadable to other readers, as protected
  // games do.
  bool hidesImage = false;
  // The name it is started by (its first argument), when not its path; so
  // Wine's loader starts a Windows program.
  std::string startedAs;
};

// A long-running program started from a copy under `fileName` (UTF-8, or any
// bytes where the system allows) in a fresh folder; ended when it goes away.
class Program {
 public:
  virtual ~Program() = default;
  virtual std::uint32_t Pid() const = 0;
  // True once the program runs its own image (or has said it is ready).
  virtual bool WaitStarted(std::chrono::milliseconds timeout) = 0;
  // Deletes the file it runs from while it runs; empty, or why it cannot.
  virtual std::string RemoveImage() = 0;
};
std::unique_ptr<Program> StartProgram(const std::string& fileName, const ProgramOptions& options,
                                      std::string& whyNot);

// Who takes a snapshot, in a process of its own: another user, or this user
// without the rights to read what a process has hidden.
enum class Reader { OtherUser, WithoutPrivileges };
// The name `pid` has in a snapshot that `reader` takes.
std::wstring NameSeenBy(Reader reader, std::uint32_t pid, std::string& whyNot);

// While on, the system refuses the list of processes (as when memory runs out).
std::string FailListings(bool on);
// The handles or descriptors this process holds.
std::size_t OpenHandles();

// The backend's game client and its windows, in the order asked for.
enum class WindowKind {
  Shown,   // a top-level window, shown
  Hidden,  // a top-level window that is never shown
  Owned,   // a top-level window owned by the window before it, shown
  Child,   // a child window inside the window before it, shown
};
struct WindowSpec {
  WindowKind kind;
  std::string title;  // UTF-8
};

class GameClient {
 public:
  virtual ~GameClient() = default;
  virtual std::uint32_t Pid() const = 0;
  // The windows' IDs in the order asked for; empty when the client did not
  // get them up.
  virtual const std::vector<platform::WindowId>& Windows() const = 0;
  // Ends the client as a crash would and waits for it.
  virtual void Kill() = 0;
};

// Where the windows show (Linux: a private X server, named by DISPLAY while it
// lives), with or without a window manager of its own.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual bool Ok() const = 0;  // false when it did not come up
  // Whether a snapshot lists top-level windows that were never shown.
  virtual bool ListsWindowsNeverShown() const = 0;
  virtual std::unique_ptr<GameClient> StartGame(const std::vector<WindowSpec>& windows) = 0;
};
// Null, with `whyNot`, when the backend has no such desktop.
std::unique_ptr<Desktop> MakeDesktop(bool withWindowManager, std::string& whyNot);

// An ID that names no window, and what asking about it leaves on standard
// output (empty: nothing).
platform::WindowId NoSuchWindow();
std::string NoteForNoSuchWindow();

}  // namespace listsuite
