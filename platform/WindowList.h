#pragma once
// The top-level windows of the desktop, as the game detection walks them.
//
// A snapshot lists the top-level (client) windows in stacking order, top first,
// each with the ID of the process that owns it (0 when unknown). Whether a
// window has a parent or transient owner, and its title, are asked only for
// the windows the caller picks, because every question is a round trip to the
// window system.
//
// A window may vanish at any moment: questions about a vanished window give the
// failure values below and never end the process.
// Threading: one object is used by one thread at a time (the UI thread in the program).
//
// A backend provides SystemWindowList() and CreateWindowList() over its window
// system.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using WindowId = std::uint64_t;

struct TopLevelWindow {
  WindowId id = 0;
  std::uint32_t processId = 0;
};

class IWindowList {
 public:
  virtual ~IWindowList() = default;
  // Replaces `windows` with the current top-level windows, top first. False
  // (and empty) when the window system cannot be asked.
  virtual bool Snapshot(std::vector<TopLevelWindow>& windows) = 0;
  // The parent-or-owner test: true when the window has a parent or is owned
  // by another window (a transient or owned pop-up), so it is no main window.
  // A window that cannot be asked counts as having an owner, so it is skipped.
  virtual bool HasOwner(WindowId window) = 0;
  // The title, at most `maxChars` characters; empty when it cannot be read.
  virtual std::wstring Title(WindowId window, std::size_t maxChars) = 0;
};

// The windows of the user's desktop (on Linux the X display named by DISPLAY,
// through a connection of its own opened on first use; on Windows the
// desktop's top-level windows). Without a desktop every snapshot fails.
IWindowList& SystemWindowList();
// A list of its own, with its own connection (opened on first use), closed
// when it is destroyed.
std::unique_ptr<IWindowList> CreateWindowList();

}  // namespace platform
