#include "update/SelfUpdate.h"

#include <utility>

#include "platform/Text.h"
#include "text/CoreText.h"
#include "update/ProgramLauncher.h"
#include "update/VersionReader.h"
#include "update/VersionText.h"

namespace {

std::wstring ReadProductVersion(platform::IVersionInfo& versionInfo, const std::wstring& path) {
  std::wstring version = GetFileVersionString(versionInfo, path, L"ProductVersion");
  NormalizeVersionText(version);
  return version;
}

// The refused-version file holds the published text, trimmed, in UTF-8.
std::string RefusalText(const std::wstring& publishedVersion) {
  return platform::ToUtf8(TrimWhiteSpace(publishedVersion));
}

// Larger than any version text the file is meant to hold.
constexpr std::size_t kRefusalFileLimit = 256;

// " (cause)" after a failed transfer's result, when the cause lay on this
// machine: the result code alone may be the one a network fault gives.
std::string CauseText(const ITransfer& transfer) {
  std::string cause = transfer.FailureCause();
  if (cause.empty()) return {};
  if (cause.size() > 200) cause.resize(200);
  for (char& c : cause) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return " (" + cause + ")";
}

}  // namespace

UpdatePaths DeriveUpdatePaths(const std::wstring& modulePath, wchar_t separator) {
  UpdatePaths paths;
  const std::size_t last = modulePath.rfind(separator);
  if (last == std::wstring::npos) {
    paths.folder.clear();
  } else if (last == 0) {
    paths.folder = modulePath.substr(0, 1);  // the root keeps its separator
  } else {
    paths.folder = modulePath.substr(0, last);
  }
  // Only the leading folder goes: the same text further on is part of the name.
  paths.stem = modulePath.substr(paths.folder.size());
  paths.stem = RemoveAll(paths.stem, L".exe");
  paths.oldCopy = paths.folder + paths.stem + L".e__";
  paths.newCopy = paths.folder + paths.stem + L".ex_";
  paths.refused = paths.folder + paths.stem + L".refused";
  return paths;
}

bool IsSameMachineType(const platform::ExecutableHeader& running,
                       const platform::ExecutableHeader& copy) {
  return running.format == copy.format && running.machine == copy.machine &&
         running.wordBits == copy.wordBits && running.bigEndian == copy.bigEndian;
}

bool CSelfUpdater::VerifyAndPrepareNewCopy(const std::wstring& modulePath, const UpdatePaths& paths,
                                           const std::wstring& localVersion,
                                           const std::wstring& publishedVersion) {
  IDiagnosticLog& log = m_services.log;
  if (!m_services.signature.IsSignedBySamePublisher(paths.newCopy, modulePath)) {
    log.Write(
        "update: signature refused: the download is not validly signed by this program's "
        "publisher; the download is deleted");
    // Whole but not genuine (or spliced): nothing of it may be continued.
    std::uint32_t error = 0;
    m_services.fileSystem.RemoveFile(paths.newCopy, error);
    return false;
  }
  // A copy built for another machine is as genuine as any, and would leave a
  // program at the path that cannot start here.
  platform::ExecutableHeader running;
  platform::ExecutableHeader copy;
  if (!m_services.executableHeaders.ReadExecutableHeader(modulePath, running) ||
      !m_services.executableHeaders.ReadExecutableHeader(paths.newCopy, copy) ||
      !IsSameMachineType(running, copy)) {
    log.Write(
        "update: download refused: signed, but not a program for this machine type; "
        "nothing moved");
    return false;
  }
  // Read only after the signature has vouched for the bytes.
  const std::wstring copyVersion = ReadProductVersion(m_services.versionInfo, paths.newCopy);
  if (IsNewerVersion(copyVersion, localVersion) != 1) {  // no downgrade, no loop
    LogPrintf(log, "update: download refused: its version %s is not newer than the running %s",
              LogQuoted(copyVersion).c_str(), LogQuoted(localVersion).c_str());
    return false;
  }
  if (IsNewerVersion(publishedVersion, copyVersion) == 1) {  // stale copy
    LogPrintf(log, "update: download refused: its version %s is older than the published %s",
              LogQuoted(copyVersion).c_str(), LogQuoted(publishedVersion).c_str());
    return false;
  }
  std::uint32_t error = 0;
  if (!m_services.fileSystem.MakeExecutableLike(paths.newCopy, modulePath, error)) {
    LogPrintf(log, "update: download refused: it cannot be made runnable (error %u)", error);
    return false;
  }
  LogPrintf(log,
            "update: signature accepted: signed by this program's publisher, version %s, built "
            "for this machine",
            LogQuoted(copyVersion).c_str());
  return true;
}

bool CSelfUpdater::SelfUpdate(const std::wstring& updateBase, std::wstring commandLine) {
  platform::IFileSystem& files = m_services.fileSystem;
  platform::IClock& clock = m_services.clock;
  IDiagnosticLog& log = m_services.log;

  const std::wstring modulePath = m_services.modulePath();
  // Without its own path the program cannot tell which files are its own.
  if (modulePath.empty()) {
    log.Write("update: the program's own path cannot be read; no update");
    return false;
  }
  const std::wstring localVersion = ReadProductVersion(m_services.versionInfo, modulePath);
  const UpdatePaths paths = DeriveUpdatePaths(modulePath, files.PathSeparator());
  LogPrintf(log, "update: running version %s at %s", LogQuoted(localVersion).c_str(),
            LogQuoted(modulePath, 260).c_str());

  std::uint32_t error = 0;
  if (files.RemoveFile(paths.oldCopy, error))
    log.Write("update: old copy of a previous update removed");
  clock.Sleep(kPauseMs);

  std::wstring publishedVersion;
  const std::int32_t fetched =
      m_services.transfer.FetchRemoteText(updateBase, kVersionRemoteName, 1, publishedVersion);
  if (fetched != 0) {
    LogPrintf(log, "update: version text %s not read, result %d%s; no update",
              LogQuoted(updateBase + kVersionRemoteName, 260).c_str(), fetched,
              CauseText(m_services.transfer).c_str());
    return false;
  }
  NormalizeVersionText(publishedVersion);
  LogPrintf(log, "update: version text read: %s", LogQuoted(publishedVersion).c_str());
  const int newer = IsNewerVersion(publishedVersion, localVersion);
  if (newer != 1) {
    LogPrintf(log, "update: published %s is not newer than running %s (comparison %d); no update",
              LogQuoted(publishedVersion).c_str(), LogQuoted(localVersion).c_str(), newer);
    return false;
  }
  LogPrintf(log, "update: published %s is newer than running %s",
            LogQuoted(publishedVersion).c_str(), LogQuoted(localVersion).c_str());
  if (IsRefused(paths, publishedVersion)) {
    log.Write("update: that release did not start here before (refused); no download");
    return false;
  }

  // A download cut short (a slow link, the start-up's time budget) is
  // continued by a later start while the same file stays published.
  const std::int32_t downloaded =
      m_services.transfer.ContinueRemoteFile(0, updateBase, kProgramRemoteName, paths.newCopy, 0);
  LogPrintf(log, "update: download of %s to %s, result %d%s",
            LogQuoted(updateBase + kProgramRemoteName, 260).c_str(),
            LogQuoted(paths.newCopy, 260).c_str(), downloaded,
            downloaded != 0 ? CauseText(m_services.transfer).c_str() : "");
  if (downloaded != 0) return false;
  if (!VerifyAndPrepareNewCopy(modulePath, paths, localVersion, publishedVersion)) return false;

  // The layer's swap keeps a whole program at the program's path wherever the
  // platform allows it; on failure the files are as they were.
  clock.Sleep(kPauseMs);
  const auto pause = [&clock] { clock.Sleep(kPauseMs); };
  if (!files.InstallNewCopy(paths.newCopy, modulePath, paths.oldCopy, pause, error)) {
    LogPrintf(log, "update: swap failed (error %u); the program stays as it was", error);
    return false;
  }
  LogPrintf(log, "update: swap done: the new copy is at the program's path, the old one at %s",
            LogQuoted(paths.oldCopy, 260).c_str());

  clock.Sleep(kPauseMs);
  return HandOver(modulePath, paths, publishedVersion, std::move(commandLine));
}

bool CSelfUpdater::HandOver(const std::wstring& modulePath, const UpdatePaths& paths,
                            const std::wstring& publishedVersion, std::wstring commandLine) {
  platform::IInstanceGuard& guard = m_services.guard;
  IDiagnosticLog& log = m_services.log;
  // The new copy must get past the single-instance guard this process still
  // holds; one that could not tell us it did is never started.
  if (!guard.PrepareHandOver()) {
    log.Write("update: relaunch: the guard's hand-over could not be prepared; not started");
    PutBack(modulePath, paths);
    return false;
  }
  const std::unique_ptr<platform::IChildProcess> child =
      StartProgram(m_services.launcher, modulePath, std::move(commandLine));
  if (!child) {
    log.Write("update: relaunch: the system would not start the new copy");
    // The system would not load it: the next start must not find it either.
    guard.EndHandOver();
    PutBack(modulePath, paths);
    return false;
  }
  LogPrintf(log, "update: relaunch: new copy started, pid %u; waiting up to %u ms for its word",
            child->Id(), kTakeOverWaitMs);
  const platform::TakeOver word = guard.AwaitTakeOver(*child, kTakeOverWaitMs);
  if (word == platform::TakeOver::Confirmed) {
    log.Write("update: relaunch: the new copy took over; this copy ends");
    return true;
  }
  LogPrintf(
      log, "update: relaunch: the new copy %s; it is ended and the update undone",
      word == platform::TakeOver::ChildEnded ? "ended without its word" : "gave no word in time");
  // It crashed or hangs before it took over: it must not run on, nor run
  // from the program's path at the next start, nor be fetched again.
  child->End();
  PutBack(modulePath, paths);
  Refuse(paths, publishedVersion);
  LogPrintf(log, "update: release %s remembered as refused in %s",
            LogQuoted(publishedVersion).c_str(), LogQuoted(paths.refused, 260).c_str());
  return false;
}

void CSelfUpdater::PutBack(const std::wstring& modulePath, const UpdatePaths& paths) {
  // A crash reporter may still hold the crashed copy's file for a while after
  // it has ended, which Windows will then not let go.
  std::uint32_t error = 0;
  bool undone = false;
  for (std::uint32_t waited = 0; !(undone = m_services.fileSystem.UndoInstall(
                                       paths.newCopy, modulePath, paths.oldCopy, error)) &&
                                 waited < kPutBackWaitMs;
       waited += kPauseMs) {
    m_services.clock.Sleep(kPauseMs);
  }
  if (undone) {
    m_services.log.Write("update: rollback done: the previous program is back at its path");
  } else {
    LogPrintf(m_services.log, "update: rollback failed (error %u); the previous program is at %s",
              error, LogQuoted(paths.oldCopy, 260).c_str());
  }
}

bool CSelfUpdater::IsRefused(const UpdatePaths& paths, const std::wstring& publishedVersion) {
  std::uint32_t error = 0;
  const std::unique_ptr<platform::IFile> file =
      m_services.fileSystem.OpenExclusive(paths.refused, platform::OpenMode::OpenExisting, error);
  if (!file) return false;
  std::string text(kRefusalFileLimit, '\0');
  std::size_t length = 0;
  for (std::size_t got = 1; got != 0 && length < text.size(); length += got) {
    if (!file->Read(text.data() + length, text.size() - length, got, error)) return false;
  }
  text.resize(length);
  return text == RefusalText(publishedVersion);
}

void CSelfUpdater::Refuse(const UpdatePaths& paths, const std::wstring& publishedVersion) {
  std::uint32_t error = 0;
  const std::unique_ptr<platform::IFile> file =
      m_services.fileSystem.OpenExclusive(paths.refused, platform::OpenMode::CreateAlways, error);
  if (!file) return;
  const std::string text = RefusalText(publishedVersion);
  file->Write(text.data(), text.size(), error);
}
