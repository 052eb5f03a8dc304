#pragma once
// The loading window and its user interface as start-up sees them (CLoadingDlg
// and CLoadingUi are the real ones).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The loading window as start-up sees it.
class ILoadingWindow {
 public:
  virtual ~ILoadingWindow() = default;
  virtual void SetLaunchFields(const std::wstring& gameCode, const std::wstring& processName,
                               std::int32_t timeout) = 0;
  // Runs the window until it closes itself; returns its end code.
  virtual int DoModal() = 0;
  // `shown` runs once inside DoModal, on its thread, right after the window
  // has been shown for the first time.
  virtual void SetShownHook(std::function<void()> shown) { (void)shown; }
};

// The user-interface side of start-up. Order of use: InitUserInterface, then
// windows, then ShutdownUserInterface once the window has closed. The window
// object may outlive ShutdownUserInterface (start-up destroys it last): what a
// window holds of the user interface stays valid until the ILoadingUi itself
// goes.
class ILoadingUi {
 public:
  virtual ~ILoadingUi() = default;
  // The platform's user-interface initialisation (the display connection).
  // False when there is no user interface to show anything on.
  virtual bool InitUserInterface() = 0;
  // Loads what the loading window will draw, before there is any window or
  // display connection and without showing anything. Optional.
  virtual void Prepare() {}
  virtual std::unique_ptr<ILoadingWindow> CreateLoadingWindow() = 0;
  // Clean-up after the window has closed.
  virtual void ShutdownUserInterface() = 0;
};
