#include "window/GameWindowDetection.h"

#include <algorithm>
#include <optional>

#include "text/CoreText.h"

namespace {

struct TitleRule {
  const wchar_t* gameCode;
  const wchar_t* titleFragment;
};

// Games whose launcher shows a window before the game's own: only the game's
// titled window counts for them.
constexpr TitleRule kTitleRules[] = {
    {L"vorn", L"HOLLOWMARCH'S IRON FRONTLINES"},
    {L"quill", L"Quill Game Launcher"},
};

}  // namespace

CGameWindowDetection::CGameWindowDetection(platform::IProcessList& processes,
                                           platform::IWindowList& windows, IDiagnosticLog& log)
    : m_processes(processes), m_windows(windows), m_log(log) {}

bool CGameWindowDetection::DetectGameWindow(const std::wstring& gameCode, std::wstring wantedName,
                                            std::vector<platform::ProcessEntry>& found) {
  MakeUpperAscii(wantedName);
  return Detect(gameCode, wantedName, found);
}

void CGameWindowDetection::SetGame(const std::wstring& gameCode, std::wstring processName) {
  MakeUpperAscii(processName);
  m_gameCode = gameCode;
  m_upperName = std::move(processName);
}

bool CGameWindowDetection::GameWindowShown() {
  std::vector<platform::ProcessEntry> found;
  return Detect(m_gameCode, m_upperName, found) && !found.empty();
}

bool CGameWindowDetection::Detect(const std::wstring& gameCode, const std::wstring& upperName,
                                  std::vector<platform::ProcessEntry>& found) {
  // Only a process that owns a top-level window can be recorded, so the window
  // list comes first and names are asked for its owners alone: where a system
  // keeps each process's name apart, reading them all costs more than the rest
  // of the tick. The one list serves every matching process, so a crowd of
  // processes by the game's name adds no round trips to the window system.
  std::vector<platform::TopLevelWindow> windows;
  if (!m_windows.Snapshot(windows)) windows.clear();
  std::vector<std::uint32_t> owners;
  owners.reserve(windows.size());
  for (const platform::TopLevelWindow& window : windows) {
    if (window.processId != 0) owners.push_back(window.processId);
  }
  std::sort(owners.begin(), owners.end());
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());

  std::vector<platform::ProcessEntry> snapshot;
  if (!m_processes.SnapshotOf(owners, snapshot)) return false;

  // The first entry is never examined.
  for (std::size_t i = 1; i < snapshot.size(); ++i) {
    const platform::ProcessEntry& entry = snapshot[i];
    std::wstring name = entry.exeFile;
    MakeUpperAscii(name);
    if (name != upperName) continue;

    // The walk goes top first and stops at the process's first parentless window.
    std::optional<platform::WindowId> picked;
    for (const platform::TopLevelWindow& window : windows) {
      if (window.processId != entry.processId) continue;
      if (m_windows.HasOwner(window.id)) continue;
      picked = window.id;
      break;
    }
    std::string rule;
    if (picked && WindowCounts(gameCode, *picked, rule)) {
      LogPrintf(m_log, "window: game window found: process %s, pid %u, by the rule: %s",
                LogQuoted(entry.exeFile).c_str(), entry.processId, rule.c_str());
      found.push_back(entry);
    }
  }
  return true;
}

bool CGameWindowDetection::WindowCounts(const std::wstring& gameCode, platform::WindowId window,
                                        std::string& rule) {
  for (const TitleRule& titleRule : kTitleRules) {
    if (!EqualsIgnoringAsciiCase(gameCode, titleRule.gameCode)) continue;
    const std::wstring title = m_windows.Title(window, kTitleBufferChars - 1);
    rule = "game code " + LogQuoted(titleRule.gameCode) + " needs a title with " +
           LogQuoted(titleRule.titleFragment);
    return title.find(titleRule.titleFragment) != std::wstring::npos;
  }
  rule = "game code " + LogQuoted(gameCode) + " takes any window";
  return true;
}
