#include "app/LoadingApp.h"

#include <cwctype>
#include <limits>

namespace {

bool IsSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

std::wstring Trim(const std::wstring& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// One left-to-right pass, as a string's replace-all does: text that the
// removal joins into a new tag stays.
std::wstring RemoveAll(const std::wstring& text, const std::wstring& tag) {
  std::wstring out;
  std::size_t from = 0;
  for (std::size_t at = text.find(tag); at != std::wstring::npos; at = text.find(tag, from)) {
    out.append(text, from, at - from);
    from = at + tag.size();
  }
  out.append(text, from, std::wstring::npos);
  return out;
}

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

std::int32_t ConvertTimeout(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::int64_t limit = negative ? -kMin : kMax;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (value < limit) value = std::min(limit, value * 10 + (text[i] - L'0'));
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

CLoadingApp::CLoadingApp(platform::IInstanceGuard& guard, std::wstring commandLine,
                         std::wstring updateHost, ISelfUpdater& updater, ILoadingUi& ui)
    : m_guard(guard),
      m_commandLine(std::move(commandLine)),
      m_updateHost(std::move(updateHost)),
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
  m_gameCode = Trim(m_gameCode);
  m_processName = Trim(m_processName);
  timeoutField = Trim(timeoutField);
  m_timeout = ConvertTimeout(timeoutField);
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

  m_updateBase = m_updateHost + L"/live/";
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
