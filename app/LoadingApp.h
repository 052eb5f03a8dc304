#pragma once
// The application object: single-instance guard, launch argument, self-update
// and the loading window, run in that order by InitInstance on the main thread.
//
// Its collaborators come in by reference so the sequence can run over fakes.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/InstanceGuard.h"

// Brings the program up to date before anything is shown. True means a newer
// copy has been started and this process must end.
class ISelfUpdater {
 public:
  virtual ~ISelfUpdater() = default;
  virtual bool SelfUpdate(const std::wstring& updateBase, std::wstring commandLine) = 0;
};

// The loading window as start-up sees it.
class ILoadingWindow {
 public:
  virtual ~ILoadingWindow() = default;
  virtual void SetLaunchFields(const std::wstring& gameCode, const std::wstring& processName,
                               std::int32_t timeout) = 0;
  // Runs the window until it closes itself; returns its end code.
  virtual int DoModal() = 0;
};

// The user-interface side of start-up.
class ILoadingUi {
 public:
  virtual ~ILoadingUi() = default;
  // The platform's user-interface initialisation (the display connection).
  // False when there is no user interface to show anything on.
  virtual bool InitUserInterface() = 0;
  virtual std::unique_ptr<ILoadingWindow> CreateLoadingWindow() = 0;
  // Clean-up after the window has closed.
  virtual void ShutdownUserInterface() = 0;
};

class CLoadingApp {
 public:
  static constexpr const wchar_t* kInstanceGuardName = L"__QX_STARTER__LOADING__";
  static constexpr const wchar_t* kLaunchTag = L"-env=TarnGameStarter,";

  // `commandLine` is the text after the program path; `updateHost` the built-in
  // content-delivery host.
  CLoadingApp(platform::IInstanceGuard& guard, std::wstring commandLine, std::wstring updateHost,
              ISelfUpdater& updater, ILoadingUi& ui);

  // The whole run. Returns false on every path, as the process then ends.
  bool InitInstance();

  // Applies the launch-argument grammar to its own copy of `text`; stores the
  // game code and process name (also when not accepted, once the tag is found)
  // and the time-out. True when the argument is accepted.
  bool ParseLaunchArgument(std::wstring text);

  bool SelfUpdate(std::wstring commandLine);

  platform::GuardHandle m_instanceMutex = 0;
  std::wstring m_gameCode;
  std::wstring m_processName;
  std::int32_t m_timeout = 0;
  std::wstring m_updateBase;

 private:
  bool EndEarly();

  platform::IInstanceGuard& m_guard;
  std::wstring m_commandLine;
  std::wstring m_updateHost;
  ISelfUpdater& m_updater;
  ILoadingUi& m_ui;
};
