#include "window/LoadingUi.h"

#include "platform/Clock.h"
#include "platform/ProcessList.h"
#include "platform/Resources.h"
#include "platform/WindowList.h"

bool CEmbeddedResources::LoadBitmap(int id, platform::CBitmap& bitmap) {
  return platform::LoadBitmapResource(id, bitmap);
}

std::span<const std::uint8_t> CEmbeddedResources::FindResource(const std::wstring& type, int id) {
  const platform::ResourceBytes bytes = platform::FindResourceBytes(type, id);
  if (bytes.empty()) return {};
  return {bytes.data, bytes.size};
}

std::vector<platform::IconImage> CEmbeddedResources::LoadIcon(int id) {
  return platform::LoadIconImages(id);
}

bool CLoadingUi::InitUserInterface() {
  m_ui = platform::OpenUserInterface();
  return m_ui != nullptr;
}

std::unique_ptr<ILoadingWindow> CLoadingUi::CreateLoadingWindow() {
  if (!m_ui) return nullptr;
  return std::make_unique<CLoadingDlg>(*m_ui, m_resources, platform::SystemClock(),
                                       platform::SystemProcessList(),
                                       platform::SystemWindowList());
}

void CLoadingUi::ShutdownUserInterface() { m_ui.reset(); }
