#include "log/DiagnosticLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/common/Text.h"

namespace {

class CNoDiagnosticLog final : public IDiagnosticLog {
 public:
  void Write(std::string_view /*message*/) override {}
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days).
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void AppendEscaped(std::string& line, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    } else {
      line += c;
    }
  }
}

}  // namespace

IDiagnosticLog& NoDiagnosticLog() {
  static CNoDiagnosticLog log;
  return log;
}

void LogPrintf(IDiagnosticLog& log, const char* format, ...) {
  char buffer[CDiagnosticLog::kMessageLimit + 1];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  const std::string_view text(buffer);
  // A cut message may end inside a character: that character goes.
  log.Write(static_cast<std::size_t>(length) < sizeof buffer ? text
                                                             : CutUtf8(text, text.size() - 1));
}

std::string LogQuoted(std::wstring_view text, std::size_t limit) {
  const bool cut = text.size() > limit;
  std::string quoted = "\"";
  quoted += platform::ToUtf8(cut ? text.substr(0, limit) : text);
  quoted += cut ? "...\"" : "\"";
  return quoted;
}

CDiagnosticLog::CDiagnosticLog(platform::ILogFile& system, wchar_t separator, std::string version,
                               std::uint64_t bound)
    : m_system(system), m_separator(separator), m_version(std::move(version)), m_bound(bound) {}

bool CDiagnosticLog::Open() {
  std::wstring base = m_system.UserStateFolder();
  if (base.empty()) return false;
  if (base.back() != m_separator) base += m_separator;
  m_folder = base + kPortalFolder + m_separator + kProgramFolder;
  if (!m_system.CreateFolders(m_folder)) {
    m_folder.clear();
    return false;
  }
  m_path = m_folder + m_separator + kFileName;
  return true;
}

std::string CDiagnosticLog::FormatLine(std::int64_t nowMs, std::string_view version,
                                       std::uint32_t processId, std::string_view message) {
  std::int64_t days = nowMs / 86400000;
  std::int64_t msOfDay = nowMs % 86400000;
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ", static_cast<int>(year),
                month, day, static_cast<int>(msOfDay / 3600000),
                static_cast<int>(msOfDay / 60000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                static_cast<int>(msOfDay % 1000));
  std::string line = stamp;
  AppendEscaped(line, version);
  line += " pid " + std::to_string(processId) + ": ";
  AppendEscaped(line, CutUtf8(message, kMessageLimit));
  line += '\n';
  return line;
}

void CDiagnosticLog::Write(std::string_view message) {
  if (m_path.empty()) return;
  const std::string line =
      FormatLine(m_system.NowMilliseconds(), m_version, m_system.CurrentProcessId(), message);
  std::uint64_t size = 0;
  if (!m_system.AppendWhole(m_path, line, size)) return;
  if (size > m_bound) {
    m_system.RotateIfLarger(m_path, m_folder + m_separator + kOlderFileName,
                            m_folder + m_separator + kLockFileName, m_bound);
  }
}
