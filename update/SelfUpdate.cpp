#include "update/SelfUpdate.h"

#include <algorithm>
#include <utility>

#include "platform/Text.h"
#include "text/CoreText.h"
#include "transfer/HeldFile.h"
#include "update/ProgramLauncher.h"
#include "update/VersionReader.h"
#include "update/VersionText.h"

namespace {

std::wstring ReadProductVersion(platform::IVersionInfo& versionInfo, const std::wstring& path) {
  std::wstring version = GetFileVersionString(versionInfo, path, L"ProductVersion");
  NormalizeVersionText(version);
  return version;
}

// The refusal file holds the published text, trimmed, in UTF-8, then a line
// with the number of starts that tried that release and saw no word from it.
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
  platform::ExecutableHeader copy;
  // What the download is, before whether it is genuine: each its own words.
  if (!m_services.executableHeaders.ReadExecutableHeader(paths.newCopy, copy)) {
    LogPrintf(log, "update: download refused: %s; nothing moved",
              IsEmptyFile(paths.newCopy)
                  ? "the file is empty"
                  : "not a program (no executable header: a web page or other text?)");
    return false;
  }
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
  if (!m_services.executableHeaders.ReadExecutableHeader(modulePath, running) ||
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
  // A scanner may be reading it still, or the copy that ran from it ending.
  if (RetryWhileHeld(files, clock, HeldFileWaitMs(), error,
                     [&](std::uint32_t& e) { return files.RemoveFile(paths.oldCopy, e); })) {
    log.Write("update: old copy of a previous update removed");
  } else if (files.IsHeldElsewhere(error)) {
    LogPrintf(log, "update: the old copy %s is held by another program (error %u); it stays",
              LogQuoted(paths.oldCopy, 260).c_str(), error);
  }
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
  const Tries earlier = ReadTries(paths, publishedVersion);
  if (!earlier.countable) {
    LogPrintf(log,
              "update: the tries of a release cannot be counted in %s (not a file); no "
              "download",
              LogQuoted(paths.refused, 260).c_str());
    return false;
  }
  if (earlier.count >= kMaxTries) {
    LogPrintf(log, "update: release %s gave no word in %u tries here (refused); no download",
              LogQuoted(publishedVersion).c_str(), earlier.count);
    return false;
  }
  // The swap after the new copy's word must not find its way taken.
  if (files.GetPathKind(paths.oldCopy) != platform::PathKind::Missing) {
    LogPrintf(log, "update: the old copy %s is still there (in use); no update this time",
              LogQuoted(paths.oldCopy, 260).c_str());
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

  clock.Sleep(kPauseMs);
  return TryNewCopy(modulePath, paths, publishedVersion, earlier.count + 1, std::move(commandLine));
}

std::uint32_t CSelfUpdater::HeldFileWaitMs() {
  if (!m_hasDeadline) return kHeldFileWaitMs;
  const auto left = static_cast<std::int32_t>(m_deadline - m_services.clock.GetTickCount());
  return left > 0 ? std::min(kHeldFileWaitMs, static_cast<std::uint32_t>(left)) : 0;
}

std::uint32_t CSelfUpdater::WordWaitMs() {
  if (!m_hasDeadline) return kTakeOverWaitMs;
  const auto left = static_cast<std::int32_t>(m_deadline - m_services.clock.GetTickCount());
  return left > static_cast<std::int32_t>(kWordWaitFloorMs) ? static_cast<std::uint32_t>(left)
                                                            : kWordWaitFloorMs;
}

bool CSelfUpdater::TryNewCopy(const std::wstring& modulePath, const UpdatePaths& paths,
                              const std::wstring& publishedVersion, std::uint32_t tries,
                              std::wstring commandLine) {
  platform::IInstanceGuard& guard = m_services.guard;
  platform::IFileSystem& files = m_services.fileSystem;
  IDiagnosticLog& log = m_services.log;
  std::uint32_t error = 0;
  // Counted before the try: a try that ends with this process (killed, the
  // machine off) counts as one too.
  if (!WriteTries(paths, publishedVersion, tries, error)) {
    LogPrintf(log, "update: the try could not be counted in %s (error %u); not tried",
              LogQuoted(paths.refused, 260).c_str(), error);
    return false;
  }
  // A scanner reads a newly written program first thing.
  if (!RetryWhileHeld(files, m_services.clock, HeldFileWaitMs(), error,
                      [&](std::uint32_t& e) { return files.FlushFile(paths.newCopy, e); })) {
    LogPrintf(log, "update: the new copy could not be written through (error %u); not tried",
              error);
    return false;
  }
  // The new copy runs on trial from its own file while the program's path
  // holds this program; it takes the path only once it has shown its window.
  if (!guard.PrepareHandOver(modulePath)) {
    log.Write("update: relaunch: the guard's hand-over could not be prepared; not started");
    return false;
  }
  const std::unique_ptr<platform::IChildProcess> child =
      StartProgram(m_services.launcher, paths.newCopy, std::move(commandLine), true);
  if (!child) {
    guard.EndHandOver();
    LogPrintf(log, "update: relaunch: the system would not start the new copy (try %u of %u)",
              tries, kMaxTries);
    EndTry(paths, publishedVersion, tries);
    return false;
  }
  const std::uint32_t wait = WordWaitMs();
  LogPrintf(log,
            "update: relaunch: new copy started on trial from %s, pid %u, try %u of %u; "
            "waiting up to %u ms for its window",
            LogQuoted(paths.newCopy, 260).c_str(), child->Id(), tries, kMaxTries, wait);
  const platform::TakeOver word = guard.AwaitTakeOver(*child, wait);
  if (word != platform::TakeOver::Confirmed) {
    LogPrintf(
        log, "update: relaunch: the new copy %s; it is ended, the program stays as it was",
        word == platform::TakeOver::ChildEnded ? "ended without its word" : "gave no word in time");
    // It crashed or hangs: neither it nor anything it started runs on.
    child->End();
    EndTry(paths, publishedVersion, tries);
    return false;
  }
  // From here on it outlives this process.
  child->Release();
  log.Write("update: relaunch: the new copy has shown its window and took over");
  const auto pause = [this] { m_services.clock.Sleep(kPauseMs); };
  // The new copy's window shows already, so the budget does not bound this
  // wait; a held failure has changed nothing, so the swap can be tried again.
  if (!RetryWhileHeld(files, m_services.clock, kHeldFileWaitMs, error, [&](std::uint32_t& e) {
        return files.InstallNewCopy(paths.newCopy, modulePath, paths.oldCopy, pause, e);
      })) {
    LogPrintf(log,
              "update: swap failed (error %u); the new copy runs on, the program's path holds "
              "this program",
              error);
    return true;
  }
  LogPrintf(log, "update: swap done: the new copy is at the program's path, the old one at %s",
            LogQuoted(paths.oldCopy, 260).c_str());
  if (files.RemoveFile(paths.refused, error)) log.Write("update: the count of tries is gone");
  return true;
}

void CSelfUpdater::EndTry(const UpdatePaths& paths, const std::wstring& publishedVersion,
                          std::uint32_t tries) {
  IDiagnosticLog& log = m_services.log;
  // A crash reporter may still hold the crashed copy's file for a while after
  // it has ended, which Windows will then not let go; a later download
  // replaces a file left.
  std::uint32_t error = 0;
  bool removed = false;
  for (std::uint32_t waited = 0;
       !(removed = m_services.fileSystem.RemoveFile(paths.newCopy, error)) &&
       m_services.fileSystem.GetPathKind(paths.newCopy) != platform::PathKind::Missing &&
       waited < kPutBackWaitMs;
       waited += kPauseMs) {
    m_services.clock.Sleep(kPauseMs);
  }
  if (!removed && m_services.fileSystem.GetPathKind(paths.newCopy) != platform::PathKind::Missing) {
    LogPrintf(log, "update: the new copy %s could not be removed (error %u)",
              LogQuoted(paths.newCopy, 260).c_str(), error);
  }
  if (tries >= kMaxTries) {
    LogPrintf(log, "update: release %s remembered as refused in %s after %u tries",
              LogQuoted(publishedVersion).c_str(), LogQuoted(paths.refused, 260).c_str(), tries);
  } else {
    LogPrintf(log, "update: release %s tried %u of %u times; tried again at the next start",
              LogQuoted(publishedVersion).c_str(), tries, kMaxTries);
  }
}

bool CSelfUpdater::IsEmptyFile(const std::wstring& path) {
  std::uint32_t error = 0;
  std::uint64_t size = 0;
  const std::unique_ptr<platform::IFile> file =
      m_services.fileSystem.OpenExclusive(path, platform::OpenMode::OpenExisting, error);
  return file && file->GetSize(size, error) && size == 0;
}

CSelfUpdater::Tries CSelfUpdater::ReadTries(const UpdatePaths& paths,
                                            const std::wstring& publishedVersion) {
  Tries tries;
  platform::IFileSystem& files = m_services.fileSystem;
  std::uint32_t error = 0;
  // A link, FIFO or empty folder in the file's place is no count of ours:
  // it goes, so the count can be kept; what cannot be cleared leaves the
  // tries uncountable.
  if (!files.ClearNonRegular(paths.refused, error)) return (tries.countable = false), tries;
  const platform::PathKind kind = files.GetPathKind(paths.refused);
  if (kind == platform::PathKind::Missing) return tries;
  if (kind != platform::PathKind::File) return (tries.countable = false), tries;
  const std::unique_ptr<platform::IFile> file =
      files.OpenExclusive(paths.refused, platform::OpenMode::OpenExisting, error);
  if (!file) return tries;
  std::string text(kRefusalFileLimit, '\0');
  std::size_t length = 0;
  for (std::size_t got = 1; got != 0 && length < text.size(); length += got) {
    if (!file->Read(text.data() + length, text.size() - length, got, error)) return tries;
  }
  text.resize(length);
  const std::size_t lineEnd = text.find('\n');
  if (text.substr(0, lineEnd) != RefusalText(publishedVersion)) return tries;  // another text
  // A file of the text alone is one written before tries were counted:
  // that release was refused at its first failed try.
  if (lineEnd == std::string::npos) return (tries.count = kMaxTries), tries;
  std::uint32_t count = 0;
  for (std::size_t at = lineEnd + 1;
       at < text.size() && text[at] >= '0' && text[at] <= '9' && count < kMaxTries; ++at) {
    count = count * 10 + static_cast<std::uint32_t>(text[at] - '0');
  }
  tries.count = count;
  return tries;
}

bool CSelfUpdater::WriteTries(const UpdatePaths& paths, const std::wstring& publishedVersion,
                              std::uint32_t tries, std::uint32_t& error) {
  const std::unique_ptr<platform::IFile> file =
      m_services.fileSystem.OpenExclusive(paths.refused, platform::OpenMode::CreateAlways, error);
  if (!file) return false;
  const std::string text = RefusalText(publishedVersion) + "\n" + std::to_string(tries) + "\n";
  return file->Write(text.data(), text.size(), error);
}
