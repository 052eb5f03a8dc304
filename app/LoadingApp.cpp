#include "app/LoadingApp.h"

#include "text/CoreText.h"

namespace {

// Cuts the next field: commas at the position are skipped, then the field runs
// to the next comma or the end. Once the text is used up, fields are empty.
std::wstring NextField(const std::wstring& text, std::size_t& position) {
  while (position < text.size() && text[position] == L',') ++position;
  if (position >= text.size()) return {};
  const std::size_t comma = text.find(L',', position);
  const std::size_t end = comma == std::wstring::npos ? text.size() : comma;
  std::wstring field = text.substr(position, end - position);
  position = comma == std::wstring::npos ? text.size() : comma + 1;
  return field;
}

}  // namespace

CLoadingApp::CLoadingApp(platform::IInstanceGuard& guard, std::wstring commandLine,
                         std::wstring updateHost, ISelfUpdater& updater, ILoadingUi& ui,
                         std::wstring updateFolder)
    : m_guard(guard),
      m_commandLine(std::move(commandLine)),
      m_updateHost(std::move(updateHost)),
      m_updateFolder(std::move(updateFolder)),
      m_updater(updater),
      m_ui(ui) {}

bool CLoadingApp::ParseLaunchArgument(std::wstring text) {
  const std::wstring tag = kLaunchTag;
  if (text.find(tag) == std::wstring::npos) return false;
  const std::wstring rest = RemoveAll(text, tag);
  std::size_t position = 0;
  m_gameCode = NextField(rest, position);
  m_processName = NextField(rest, position);
  std::wstring timeoutField = NextField(rest, position);
  m_gameCode = TrimWhiteSpace(m_gameCode);
  m_processName = TrimWhiteSpace(m_processName);
  timeoutField = TrimWhiteSpace(timeoutField);
  m_timeout = DecimalToInt32(timeoutField);
  return m_timeout != 0;
}

bool CLoadingApp::SelfUpdate(std::wstring commandLine) {
  return m_updater.SelfUpdate(m_updateBase, std::move(commandLine));
}

bool CLoadingApp::EndEarly() {
  if (m_instanceMutex != 0) m_guard.Close(m_instanceMutex);
  m_instanceMutex = 0;
  return false;
}

bool CLoadingApp::InitInstance() {
  const platform::GuardCreate created = m_guard.Create(kInstanceGuardName, m_instanceMutex);
  // Another copy is running: end at once, without closing what we were given.
  if (created == platform::GuardCreate::AlreadyExists) return false;
  // Any other failure to make the guard: go on without it.

  const std::wstring commandLine = m_commandLine;
  if (commandLine.empty()) return EndEarly();
  if (!ParseLaunchArgument(commandLine)) return EndEarly();
  // A copy started by a self-update tells the copy that started it that it
  // runs; without that word the update is undone.
  m_guard.ConfirmTakeOver();

  m_updateBase = m_updateHost + L"/live/";
  if (!m_updateFolder.empty()) m_updateBase += m_updateFolder + L"/";
  if (SelfUpdate(commandLine)) return EndEarly();

  if (!m_ui.InitUserInterface()) return EndEarly();

  std::unique_ptr<ILoadingWindow> window = m_ui.CreateLoadingWindow();
  if (window) {
    window->SetLaunchFields(m_gameCode, m_processName, m_timeout);
    window->DoModal();
  }
  m_ui.ShutdownUserInterface();
  if (m_instanceMutex != 0) m_guard.Close(m_instanceMutex);
  m_instanceMutex = 0;
  window.reset();
  return false;
}
