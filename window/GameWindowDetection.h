#pragma once
// Decides, once a tick, whether the game has put up its main window: running
// processes whose executable file name is the wanted one, each with the first
// parentless top-level window it owns, checked against the rule of the game
// code ("vorn" and "quill" need a title fragment, any other code takes any
// window).
//
// Works over the two platform lists, so it runs the same over fakes and over
// every system's lists. UI thread; no state is kept between calls. Each process
// found is written to the diagnostic log with the rule its window passed.
#include <cstddef>
#include <string>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/ProcessList.h"
#include "platform/WindowList.h"

// Titles are read into a buffer of this many characters, terminator included.
inline constexpr std::size_t kTitleBufferChars = 2600;

class CGameWindowDetection {
 public:
  CGameWindowDetection(platform::IProcessList& processes, platform::IWindowList& windows,
                       IDiagnosticLog& log = NoDiagnosticLog());

  // Appends one record per process (after the snapshot's first entry) named
  // `wantedName` whose first parentless top-level window passes the rule of
  // `gameCode`. False only when no process snapshot could be taken (nothing is
  // appended then); true otherwise, found or not.
  bool DetectGameWindow(const std::wstring& gameCode, std::wstring wantedName,
                        std::vector<platform::ProcessEntry>& found);

  // The game the launch named: its code and its process's file name, kept
  // here, the one place that uses them (the name upper-cased once).
  void SetGame(const std::wstring& gameCode, std::wstring processName);
  // True when a process of that game shows a window that passes its rule:
  // DetectGameWindow over the game set, false too when no snapshot could be
  // taken.
  bool GameWindowShown();

 private:
  bool Detect(const std::wstring& gameCode, const std::wstring& upperName,
              std::vector<platform::ProcessEntry>& found);
  // `rule` says which rule passed it, for the log.
  bool WindowCounts(const std::wstring& gameCode, platform::WindowId window, std::string& rule);

  platform::IProcessList& m_processes;
  platform::IWindowList& m_windows;
  IDiagnosticLog& m_log;
  std::wstring m_gameCode;
  std::wstring m_upperName;
};
