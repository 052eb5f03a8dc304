#include "window/LoadingUi.h"

#include <utility>

#include "platform/Resources.h"

bool CEmbeddedResources::LoadBitmap(int id, platform::CBitmap& bitmap) {
  return platform::LoadBitmapResource(id, bitmap);
}

std::span<const std::uint8_t> CEmbeddedResources::FindResource(const std::wstring& type, int id) {
  const platform::ResourceBytes bytes = platform::FindResourceBytes(type, id);
  // The span returned below points at the resource's own bytes; nothing is copied here.
  if (bytes.empty()) return {};
  return {bytes.data, bytes.size};
}

std::vector<platform::IconImage> CEmbeddedResources::LoadIcon(int id) {
  return platform::LoadIconImages(id);
}

CLoadingUi::CLoadingUi(std::function<std::unique_ptr<platform::IUserInterface>()> openUserInterface,
                       platform::IClock& clock, platform::IProcessList& processes,
                       platform::IWindowList& windows, IDiagnosticLog& log)
    : m_openUserInterface(std::move(openUserInterface)),
      m_clock(clock),
      m_processes(processes),
      m_windows(windows),
      m_log(log) {}

bool CLoadingUi::InitUserInterface() {
  // Calling an empty std::function would throw, so it counts as having no display. Assigning m_ui
  // destroys an earlier connection, so repeat this only when no window still refers to it.
  m_ui = m_openUserInterface ? m_openUserInterface() : nullptr;
  return m_ui != nullptr;
}

void CLoadingUi::Prepare() { CLoadingDlg::PrepareDrawing(); }

std::unique_ptr<ILoadingWindow> CLoadingUi::CreateLoadingWindow() {
  if (!m_ui) return nullptr;
  return std::make_unique<CLoadingDlg>(*m_ui, m_resources, m_clock, m_processes, m_windows, m_log);
}

// The framework's clean-up has no counterpart here; the connection closes
// with this object, after every window made from it.
void CLoadingUi::ShutdownUserInterface() {}
