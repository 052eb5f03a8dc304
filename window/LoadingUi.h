#pragma once
// The user-interface side of start-up on the real platform: the display
// connection, and loading windows over the embedded pictures, the system clock
// and the system's process and window lists.
//
// Main thread only.
#include <memory>

#include "app/LoadingApp.h"
#include "platform/Window.h"
#include "window/LoadingDlg.h"

// The pictures linked into the executable.
class CEmbeddedResources final : public ILoadingResources {
 public:
  bool LoadBitmap(int id, platform::CBitmap& bitmap) override;
  std::span<const std::uint8_t> FindResource(const std::wstring& type, int id) override;
  std::vector<platform::IconImage> LoadIcon(int id) override;
};

class CLoadingUi final : public ILoadingUi {
 public:
  // False when there is no display to show the window on.
  bool InitUserInterface() override;
  std::unique_ptr<ILoadingWindow> CreateLoadingWindow() override;
  void ShutdownUserInterface() override;

 private:
  std::unique_ptr<platform::IUserInterface> m_ui;
  CEmbeddedResources m_resources;
};
