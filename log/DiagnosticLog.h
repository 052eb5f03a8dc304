#pragma once
// The diagnostic log that support asks a player for: one file per user in the
// platform's folder for program state, under TarnGames/DOZizizoz/, whose lines
// say what start-up, the self-update, the transfers and the loading window
// decided and why. Each line is UTF-8: a UTC time stamp, the program's
// version, the process id and the message, for example
//   2027-01-02T16:03:02.123Z 1.0.1.0 pid 4242: version text read: "1.0.2.0"
// The log holds no secret and no response body: callers pass only what they
// decided and the short texts that explain it.
//
// Bounded: once the file grows past the bound it becomes the one older file
// (DOZizizoz.old.log, replacing the previous one) and a new file starts, so at
// most about twice the bound is kept.
//
// Never fails the program: a folder that cannot be made or written means no
// log and nothing else. Write may be called from any thread, the window's
// included (it writes only as the window closes). The call itself does the
// work, kept short so that it cannot hold the window up: it formats the line
// and makes one append to a local file (open, one write, close); the
// rotation's lock is only tried, never waited for, and an append waits for
// another process's one write at most 50 ms (Windows) before it drops its
// line. A line that cannot be written is dropped; the next one is tried
// afresh (a full disk may have room again).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/LogFile.h"

class IDiagnosticLog {
 public:
  virtual ~IDiagnosticLog() = default;
  // One line; line ends and other control characters in `message` are
  // written escaped (\x0a), so a line is always one line.
  virtual void Write(std::string_view message) = 0;
};

// A log that writes nothing, for code given none.
IDiagnosticLog& NoDiagnosticLog();

// Formats printf-style into one line of `log`.
[[gnu::format(printf, 2, 3)]] void LogPrintf(IDiagnosticLog& log, const char* format, ...);

// `text` in double quotes as UTF-8, cut after `limit` characters (marked with
// "..."), for names and short texts from outside.
std::string LogQuoted(std::wstring_view text, std::size_t limit = 80);

class CDiagnosticLog final : public IDiagnosticLog {
 public:
  static constexpr const wchar_t* kPortalFolder = L"TarnGames";
  static constexpr const wchar_t* kProgramFolder = L"DOZizizoz";
  static constexpr const wchar_t* kFileName = L"DOZizizoz.log";
  static constexpr const wchar_t* kOlderFileName = L"DOZizizoz.old.log";
  static constexpr const wchar_t* kLockFileName = L"DOZizizoz.log.lock";
  static constexpr std::uint64_t kDefaultBound = 200 * 1024;
  // Longer messages are cut.
  static constexpr std::size_t kMessageLimit = 2000;

  // `separator` is the file system's; `version` the running program's.
  CDiagnosticLog(platform::ILogFile& system, wchar_t separator, std::string version,
                 std::uint64_t bound = kDefaultBound);

  // Finds and makes the log's folder. False when there is none: every Write
  // then does nothing.
  bool Open();
  // The log file's path; empty when there is no log.
  const std::wstring& Path() const { return m_path; }

  void Write(std::string_view message) override;

  // The line Write appends for `message` at `nowMs` by process `processId`.
  static std::string FormatLine(std::int64_t nowMs, std::string_view version,
                                std::uint32_t processId, std::string_view message);

 private:
  platform::ILogFile& m_system;
  wchar_t m_separator;
  std::string m_version;
  std::uint64_t m_bound;
  std::wstring m_folder;
  std::wstring m_path;
};
