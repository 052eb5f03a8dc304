#pragma once
// The user-interface side of start-up on the real platform: the display
// connection, and loading windows over the embedded pictures and the clock and
// lists it is given (main() wires the real ones).
//
// Main thread only.
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/ProcessList.h"
#include "platform/Window.h"
#include "platform/WindowList.h"
#include "window/LoadingDlg.h"
#include "window/LoadingWindow.h"

// The pictures linked into the executable.
class CEmbeddedResources final : public ILoadingResources {
 public:
  bool LoadBitmap(int id, platform::CBitmap& bitmap) override;
  std::span<const std::uint8_t> FindResource(const std::wstring& type, int id) override;
  std::vector<platform::IconImage> LoadIcon(int id) override;
};

class CLoadingUi final : public ILoadingUi {
 public:
  // `openUserInterface` connects to the window system when start-up asks for
  // it (after the self-update); null when there is none.
  CLoadingUi(std::function<std::unique_ptr<platform::IUserInterface>()> openUserInterface,
             platform::IClock& clock, platform::IProcessList& processes,
             platform::IWindowList& windows, IDiagnosticLog& log = NoDiagnosticLog());

  // False when there is no display to show the window on.
  bool InitUserInterface() override;
  // The status line's font, drawn once off screen (CLoadingDlg::PrepareDrawing).
  void Prepare() override;
  std::unique_ptr<ILoadingWindow> CreateLoadingWindow() override;
  // The display connection stays open until this object goes, so that a
  // window destroyed after this call still holds a live connection.
  void ShutdownUserInterface() override;

 private:
  std::function<std::unique_ptr<platform::IUserInterface>()> m_openUserInterface;
  platform::IClock& m_clock;
  platform::IProcessList& m_processes;
  platform::IWindowList& m_windows;
  IDiagnosticLog& m_log;
  CEmbeddedResources m_resources;
  std::unique_ptr<platform::IUserInterface> m_ui;
};
