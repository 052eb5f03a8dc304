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
                         std::wstring updateFolder, IDiagnosticLog& log)
    : m_guard(guard),
      m_commandLine(std::move(commandLine)),
      m_updateHost(std::move(updateHost)),
      m_updateFolder(std::move(updateFolder)),
      m_updater(updater),
      m_ui(ui),
      m_log(log) {}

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

void CLoadingApp::GiveWord() {
  if (!m_onTrial || m_wordGiven) return;
  m_wordGiven = true;
  m_guard.ConfirmTakeOver();
}

bool CLoadingApp::EndEarly() {
  // A normal end: a copy on trial that gets here has run as it should.
  GiveWord();
  if (m_instanceMutex != 0) m_guard.Close(m_instanceMutex);
  m_instanceMutex = 0;
  return false;
}

bool CLoadingApp::InitInstance() {
  m_updater.EndLeftoversOfATry();
  const platform::GuardCreate created = m_guard.Create(kInstanceGuardName, m_instanceMutex);
  // Another copy is running: end at once, without closing what we were given.
  if (created == platform::GuardCreate::AlreadyExists) {
    m_log.Write("start: another copy is running; this one ends");
    return false;
  }
  // Any other failure to make the guard: go on without it.
  if (created == platform::GuardCreate::Failed) {
    m_log.Write("start: the single-instance guard could not be made; going on without it");
  }

  const std::wstring commandLine = m_commandLine;
  if (commandLine.empty()) {
    m_log.Write("start: launch argument refused: the command line is empty");
    return EndEarly();
  }
  if (!ParseLaunchArgument(commandLine)) {
    if (commandLine.find(kLaunchTag) == std::wstring::npos) {
      LogPrintf(m_log, "start: launch argument refused: no %s in its %u characters",
                LogQuoted(kLaunchTag).c_str(), static_cast<unsigned>(commandLine.size()));
    } else {
      LogPrintf(m_log,
                "start: launch argument refused: time-out 0 or missing (game code %s, process "
                "name %s)",
                LogQuoted(m_gameCode).c_str(), LogQuoted(m_processName).c_str());
    }
    return EndEarly();
  }
  LogPrintf(m_log,
            "start: launch argument accepted: game code %s, process name %s, time-out %d (%u "
            "characters in all)",
            LogQuoted(m_gameCode).c_str(), LogQuoted(m_processName).c_str(),
            static_cast<int>(m_timeout), static_cast<unsigned>(commandLine.size()));
  // A copy on trial runs from the file its update downloaded; the program's
  // path is another file, and the copy that started it is updating that. Its
  // word comes with its window (or its normal end).
  const std::wstring trialProgram = m_guard.TrialProgramPath();
  m_onTrial = !trialProgram.empty();
  if (!m_onTrial) {
    // A copy started by an update of the kind that swaps first says at once
    // that it runs; without that word that update is undone.
    m_guard.ConfirmTakeOver();
    m_updateBase = m_updateHost + L"/live/";
    if (!m_updateFolder.empty()) m_updateBase += m_updateFolder + L"/";
    if (SelfUpdate(commandLine)) return EndEarly();
  } else {
    LogPrintf(m_log,
              "start: on trial for the program at %s; no update check, the word comes with the "
              "window",
              LogQuoted(trialProgram, 260).c_str());
  }

  if (!m_ui.InitUserInterface()) {
    m_log.Write("window: no user interface to show the loading window on; ending");
    return EndEarly();
  }

  std::unique_ptr<ILoadingWindow> window = m_ui.CreateLoadingWindow();
  if (window) {
    window->SetLaunchFields(m_gameCode, m_processName, m_timeout);
    window->SetShownHook([this] {
      if (m_sinceStart) {
        LogPrintf(m_log, "window: shown, %u ms after the start",
                  static_cast<unsigned>(m_sinceStart()));
      } else {
        m_log.Write("window: shown");
      }
      GiveWord();  // on trial: the copy that started this one may go on
    });
    const int result = window->DoModal();
    LogPrintf(m_log, "window: closed, end code %d", result);
  } else {
    m_log.Write("window: the loading window could not be made");
  }
  GiveWord();  // a normal end without a window
  m_ui.ShutdownUserInterface();
  if (m_instanceMutex != 0) m_guard.Close(m_instanceMutex);
  m_instanceMutex = 0;
  window.reset();
  return false;
}
