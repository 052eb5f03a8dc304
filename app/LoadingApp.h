#pragma once
// The application object: single-instance guard, launch argument, self-update
// and the loading window, run in that order by InitInstance on the main thread.
//
// Its collaborators come in by reference so the sequence can run over fakes.
// What it decides (the guard, the launch fields as accepted or why they were
// not, the window's end) goes to the diagnostic log; the launch fields hold no
// secret, and the rest of the command line is written only as its length.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "log/DiagnosticLog.h"
#include "platform/InstanceGuard.h"
#include "update/SelfUpdater.h"
#include "window/LoadingWindow.h"

class CLoadingApp {
 public:
  static constexpr const wchar_t* kInstanceGuardName = L"__QX_STARTER__LOADING__";
  static constexpr const wchar_t* kLaunchTag = L"-env=TarnGameStarter,";

  // `commandLine` is the text after the program path; `updateHost` the built-in
  // content-delivery host; `updateFolder` the build's own folder under its
  // "live/" (empty: "live/" itself).
  CLoadingApp(platform::IInstanceGuard& guard, std::wstring commandLine, std::wstring updateHost,
              ISelfUpdater& updater, ILoadingUi& ui, std::wstring updateFolder = {},
              IDiagnosticLog& log = NoDiagnosticLog());

  // The whole run. Returns false on every path, as the process then ends.
  bool InitInstance();

  // Applies the launch-argument grammar to its own copy of `text`; stores the
  // game code and process name (also when not accepted, once the tag is found)
  // and the time-out. True when the argument is accepted.
  bool ParseLaunchArgument(std::wstring text);

  bool SelfUpdate(std::wstring commandLine);

  // Milliseconds since the process started, for the log's line when the
  // window shows.
  void SetSinceStart(std::function<std::uint32_t()> sinceStart) {
    m_sinceStart = std::move(sinceStart);
  }

  platform::GuardHandle m_instanceMutex = 0;
  std::wstring m_gameCode;
  std::wstring m_processName;
  std::int32_t m_timeout = 0;
  std::wstring m_updateBase;

 private:
  bool EndEarly();
  // On trial: tells the copy that started this one that it runs, once.
  void GiveWord();

  platform::IInstanceGuard& m_guard;
  std::wstring m_commandLine;
  std::wstring m_updateHost;
  std::wstring m_updateFolder;
  ISelfUpdater& m_updater;
  ILoadingUi& m_ui;
  IDiagnosticLog& m_log;
  std::function<std::uint32_t()> m_sinceStart;
  bool m_onTrial = false;
  bool m_wordGiven = false;
};
