#pragma once
// The self-update run at every start, before anything is shown: compare the
// running executable's "ProductVersion" with the published version text,
// and when the published one is newer download the new copy next to the
// executable, check it, start it with this process's command line and, once it
// has shown its window, swap the two files by renaming. The program's path
// holds a whole program at every moment of the swap, so a process killed
// during an update leaves a runnable installation.
//
// A download cut short (the transfers' deadline on a slow link, a dropped
// connection) is kept with its validator and continued by a later start while
// the same file stays published; a whole copy that fails the signature check
// is deleted, so that nothing of it is ever continued.
//
// The new copy runs on trial from the file it was downloaded to, tied to this
// process (it ends when this one ends, with all it started), while the
// program's path still holds this program. It takes the single-instance guard
// over and gives its word once it has shown its window; only then are the
// files swapped (the running new copy renamed to the program's path) and the
// new copy let go. So whichever process is ended at any moment, the program's
// path holds a program that has shown its window on this machine. The wait for
// the word counts against the update's time budget, with a floor of a few
// seconds. A copy that cannot be started, ends first or stays silent is ended
// and its file removed. Each try is counted beforehand in the refusal file
// with the published text (so a try cut short by a kill counts too); after
// kMaxTries tries of one text the release is not downloaded again while that
// text is published. A download refused for what it is (its signature, its
// machine type, its version) is remembered so too. Both refusals hold only
// while the same file is published: the refusal file keeps the identity that
// the size probe gave (size and validator), and a start whose probe finds
// another file under the same text fetches it afresh, its earlier tries
// forgotten. A refusal without a known identity holds for the text alone. A
// successful update removes the file.
//
// SelfUpdate returns true only when the new copy has been started and has
// given its word; this process must then end. False on every other path (no
// update due, or any step failed, undone); nothing is reported. Main thread; it
// blocks for the transfers, the fixed 100 ms pauses and the new copy's word.
// Every step's outcome, and why an update did not happen, goes to the
// diagnostic log.
#include <functional>
#include <string>

#include "log/DiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/CodeSignature.h"
#include "platform/ExecutableHeaderReader.h"
#include "platform/FileSystem.h"
#include "platform/InstanceGuard.h"
#include "platform/ProcessLauncher.h"
#include "platform/VersionInfo.h"
#include "transfer/Transfer.h"
#include "update/SelfUpdater.h"

// The files next to the running executable that an update works with.
struct UpdatePaths {
  std::wstring folder;  // the module path without its last element
  std::wstring stem;    // the module path with the leading folder and ".exe" removed
  std::wstring
      oldCopy;  // folder + stem + ".e__": the replaced executable, kept until the next start
  std::wstring newCopy;  // folder + stem + ".ex_": the downloaded copy
  std::wstring refused;  // folder + stem + ".refused": the version text of a release
                         // being tried or refused, the count of its tries, the
                         // published file's identity and why it was refused
};

// Derives the update paths from the executable's full path. A program in the
// root folder keeps the separator in `folder` ("/" gives "/DOZizizoz.e__").
UpdatePaths DeriveUpdatePaths(const std::wstring& modulePath, wchar_t separator);

struct SelfUpdateServices {
  std::function<std::wstring()> modulePath;
  platform::IVersionInfo& versionInfo;
  ITransfer& transfer;
  platform::ICodeSignature& signature;
  platform::IFileSystem& fileSystem;
  platform::IClock& clock;
  platform::IProcessLauncher& launcher;
  platform::IInstanceGuard& guard;
  platform::IExecutableHeaderReader& executableHeaders;
  // Each step's outcome, one line each.
  IDiagnosticLog& log = NoDiagnosticLog();
};

// Why a download's signature was refused, in the log's words.
const char* SignatureRefusalText(platform::SignatureVerdict verdict);

// True when an executable with header `copy` runs where the one with header
// `running` runs: the same format, machine, word size and byte order.
bool IsSameMachineType(const platform::ExecutableHeader& running,
                       const platform::ExecutableHeader& copy);

class CSelfUpdater final : public ISelfUpdater {
 public:
  static constexpr const wchar_t* kVersionRemoteName = L"DOZizizoz_v2.version";
  static constexpr const wchar_t* kProgramRemoteName = L"DOZizizoz_v2.ex_";
  static constexpr std::uint32_t kPauseMs = 100;
  // How long a started new copy has to take the guard over. It does so first
  // thing, before it reads the network or shows anything.
  // Without a time budget.
  static constexpr std::uint32_t kTakeOverWaitMs = 8000;
  // With a budget, the wait is what is left of it, but at least this.
  static constexpr std::uint32_t kWordWaitFloorMs = 3000;
  // Starts that try one published release before it is refused.
  static constexpr std::uint32_t kMaxTries = 3;
  // How long the removal of a new copy that gave no word is tried again while
  // its file is still held (a crash reporter).
  static constexpr std::uint32_t kPutBackWaitMs = 10000;

  explicit CSelfUpdater(SelfUpdateServices services) : m_services(std::move(services)) {}

  bool SelfUpdate(const std::wstring& updateBase, std::wstring commandLine) override;
  // Only after a counted try (the count of tries is there) can anything be
  // left: then processes that the new copy's file runs, in the group of a
  // tied copy that has ended, are ended (platform/ProcessLauncher.h).
  void EndLeftoversOfATry() override;
  // The end of the update's time budget, as a tick of the clock.
  void SetDeadline(std::uint32_t tick) {
    m_deadline = tick;
    m_hasDeadline = true;
  }
  // Work that shows nothing and opens no window (starting the HTTP client's
  // helper, loading libraries), done at the start of the fixed pause before
  // the version fetch; the pause then sleeps only what is left of it.
  void SetPreparation(std::function<void()> prepare) { m_prepare = std::move(prepare); }

 private:
  // Checks the downloaded copy and, when it is trusted, gives it the running
  // program's file mode so that it can run in its place. Trusted only when it
  // is signed by the running executable's publisher, carries a version that is
  // newer than the running one and not older than the published text, and is
  // built for the running program's machine type. False when it is not
  // trusted or cannot be made runnable.
  // `refusedFor` is set to the reason when the copy itself is refused (not
  // genuine, another machine type, an unfit version), which holds for as long
  // as the same file is published.
  bool VerifyAndPrepareNewCopy(const std::wstring& modulePath, const UpdatePaths& paths,
                               const std::wstring& localVersion,
                               const std::wstring& publishedVersion, std::string& refusedFor);

  struct Tries {
    std::uint32_t count = 0;  // earlier tries of the published text
    bool countable = true;    // false: something other than a file is in the way
    std::string identity;     // of the file tried or refused; empty when unknown
    std::string reason;       // why the copy was refused, when not for its tries
  };

  // Runs the new copy on trial; true once it gave its word (the files are
  // then swapped where the system allows it).
  bool TryNewCopy(const std::wstring& modulePath, const UpdatePaths& paths,
                  const std::wstring& publishedVersion, const Tries& tries,
                  std::wstring commandLine);
  // After a try without the word: the new copy's file goes.
  void EndTry(const UpdatePaths& paths, const std::wstring& publishedVersion, std::uint32_t tries);
  std::uint32_t WordWaitMs();
  // How long a step before the new copy's window waits for a file another
  // program holds: transfer/HeldFile.h's bound, within the time budget.
  std::uint32_t HeldFileWaitMs();
  bool IsEmptyFile(const std::wstring& path);
  Tries ReadTries(const UpdatePaths& paths, const std::wstring& publishedVersion);
  bool WriteTries(const UpdatePaths& paths, const std::wstring& publishedVersion,
                  const Tries& tries, std::uint32_t& error);

  SelfUpdateServices m_services;
  std::uint32_t m_deadline = 0;
  bool m_hasDeadline = false;
  std::function<void()> m_prepare;
};
