#pragma once
// The self-update run at every start, before anything is shown: compare the
// running executable's "ProductVersion" with the published version text,
// and when the published one is newer download the new copy next to the
// executable, check it, swap the two files by renaming and start the new copy
// with this process's command line. The program's path holds a whole program
// at every moment of the swap, so a process killed during an update leaves a
// runnable installation.
//
// A download cut short (the transfers' deadline on a slow link, a dropped
// connection) is kept with its validator and continued by a later start while
// the same file stays published; a whole copy that fails the signature check
// is deleted, so that nothing of it is ever continued.
//
// The new copy has to say, within a few seconds, that it has taken the
// single-instance guard over and accepted its launch text. A copy that cannot
// be started, ends first or stays silent (it is then ended) is undone: this
// copy takes the program's path back and the new copy is gone. A release that
// started but never said so is remembered as refused and not downloaded again
// while the published version text stays the same.
//
// SelfUpdate returns true only when the new copy has been installed, started
// and has taken over; this process must then end. False on every other path (no
// update due, or any step failed, undone); nothing is reported. Main thread; it
// blocks for the transfers, the fixed 100 ms pauses and the new copy's word.
// Every step's outcome, and why an update did not happen, goes to the
// diagnostic log.
#include <functional>
#include <string>

#include "log/DiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/CodeSignature.h"
#include "platform/ExecutableHeader.h"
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
                         // that did not start here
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
  static constexpr std::uint32_t kTakeOverWaitMs = 8000;
  // How long the undo of a swap is tried again while the new copy's file is
  // still held.
  static constexpr std::uint32_t kPutBackWaitMs = 10000;

  explicit CSelfUpdater(SelfUpdateServices services) : m_services(std::move(services)) {}

  bool SelfUpdate(const std::wstring& updateBase, std::wstring commandLine) override;

 private:
  // Checks the downloaded copy and, when it is trusted, gives it the running
  // program's file mode so that it can run in its place. Trusted only when it
  // is signed by the running executable's publisher, carries a version that is
  // newer than the running one and not older than the published text, and is
  // built for the running program's machine type. False when it is not
  // trusted or cannot be made runnable.
  bool VerifyAndPrepareNewCopy(const std::wstring& modulePath, const UpdatePaths& paths,
                               const std::wstring& localVersion,
                               const std::wstring& publishedVersion);

  // The started copy took over (true), or the swap is undone.
  bool HandOver(const std::wstring& modulePath, const UpdatePaths& paths,
                const std::wstring& publishedVersion, std::wstring commandLine);
  // Undoes the swap, trying again in pauses for a while.
  void PutBack(const std::wstring& modulePath, const UpdatePaths& paths);
  bool IsRefused(const UpdatePaths& paths, const std::wstring& publishedVersion);
  void Refuse(const UpdatePaths& paths, const std::wstring& publishedVersion);

  SelfUpdateServices m_services;
};
