#include "update/SelfUpdate.h"

#include <algorithm>
#include <utility>

#include "platform/common/Text.h"
#include "text/CoreText.h"
#include "transfer/HeldFile.h"
#include "update/PackedDownload.h"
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
// with the number of starts that tried that release and saw no word from it,
// then, when known, the published file's identity (RemoteFileFacts) and, for
// a copy refused by its check rather than its tries, a line saying why.
std::string RefusalText(const std::wstring& publishedVersion) {
  return platform::ToUtf8(TrimWhiteSpace(publishedVersion));
}

// Larger than any version text, identity and reason the file is meant to hold.
constexpr std::size_t kRefusalFileLimit = 2048;

// The identity as a log's text: its bytes past printable ASCII as "?".
std::string IdentityText(const std::string& identity) {
  std::string text = identity.size() > 200 ? identity.substr(0, 200) : identity;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return text;
}

// The line at `at` of `text` (without its end), moving `at` past it; empty
// past the text's end.
std::string NextLine(const std::string& text, std::size_t& at) {
  if (at >= text.size()) return {};
  const std::size_t end = text.find('\n', at);
  std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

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

const char* SignatureRefusalText(platform::SignatureVerdict verdict) {
  using platform::SignatureVerdict;
  switch (verdict) {
    case SignatureVerdict::Accepted:
      return "accepted";
    case SignatureVerdict::Unreadable:
      return "the download cannot be read";
    case SignatureVerdict::NotSigned:
      return "the download carries no signature";
    case SignatureVerdict::ChangedBytes:
      return "the signature does not match the download's bytes (changed after signing)";
    case SignatureVerdict::AnotherPublisher:
      return "signed by another publisher (a key that is neither this program's nor reached "
             "from it by a key chain)";
    case SignatureVerdict::BrokenChain:
      return "its key chain does not lead from this program's key to its signer (broken chain)";
    case SignatureVerdict::RunningNotTrusted:
      return "this program's own signature is not valid, so no download can be trusted";
  }
  return "the signature was not accepted";
}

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
                                           const std::wstring& publishedVersion,
                                           std::string& refusedFor) {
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
  const platform::SignatureVerdict verdict = m_services.signature.Verify(paths.newCopy, modulePath);
  if (verdict != platform::SignatureVerdict::Accepted) {
    LogPrintf(log, "update: signature refused: %s; the download is deleted",
              SignatureRefusalText(verdict));
    // Whole but not genuine (or spliced): nothing of it may be continued.
    std::uint32_t error = 0;
    m_services.fileSystem.RemoveFile(paths.newCopy, error);
    refusedFor = "its signature";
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
    refusedFor = "not for this machine type";
    return false;
  }
  // Read only after the signature has vouched for the bytes.
  const std::wstring copyVersion = ReadProductVersion(m_services.versionInfo, paths.newCopy);
  if (IsNewerVersion(copyVersion, localVersion) != 1) {  // no downgrade, no loop
    LogPrintf(log, "update: download refused: its version %s is not newer than the running %s",
              LogQuoted(copyVersion).c_str(), LogQuoted(localVersion).c_str());
    refusedFor = "its version";
    return false;
  }
  if (IsNewerVersion(publishedVersion, copyVersion) == 1) {  // stale copy
    LogPrintf(log, "update: download refused: its version %s is older than the published %s",
              LogQuoted(copyVersion).c_str(), LogQuoted(publishedVersion).c_str());
    refusedFor = "its version";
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
  const std::uint32_t pauseStart = clock.GetTickCount();
  if (m_prepare) m_prepare();
  const std::uint32_t prepared = clock.GetTickCount() - pauseStart;
  if (prepared < kPauseMs) clock.Sleep(kPauseMs - prepared);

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
  Tries earlier = ReadTries(paths, publishedVersion);
  if (!earlier.countable) {
    LogPrintf(log,
              "update: the tries of a release cannot be counted in %s (not a file); no "
              "download",
              LogQuoted(paths.refused, 260).c_str());
    return false;
  }
  // Refused before the file's identity was kept: for as long as the text stays.
  if (earlier.count >= kMaxTries && earlier.identity.empty()) {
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

  // The size probe tells which file is published under the text: a refusal
  // and the tries hold for that file only.
  RemoteFileFacts published;
  const std::int32_t probed =
      m_services.transfer.ProbeRemoteFile(updateBase, kProgramRemoteName, published);
  if (probed == 0 && !earlier.identity.empty() && published.identity != earlier.identity) {
    LogPrintf(log,
              "update: release %s: another file is published under that text (%s, was %s); "
              "its earlier tries no longer count",
              LogQuoted(publishedVersion).c_str(), IdentityText(published.identity).c_str(),
              IdentityText(earlier.identity).c_str());
    earlier = Tries{};
  }
  if (earlier.count >= kMaxTries) {
    if (probed != 0) {
      LogPrintf(log,
                "update: release %s is refused here and the published file could not be probed "
                "(result %d%s); no download",
                LogQuoted(publishedVersion).c_str(), probed,
                CauseText(m_services.transfer).c_str());
    } else if (earlier.reason.empty()) {
      LogPrintf(log,
                "update: release %s gave no word in %u tries here (refused) and the same file "
                "is still published; no download",
                LogQuoted(publishedVersion).c_str(), earlier.count);
    } else {
      LogPrintf(log,
                "update: release %s was refused here for %s and the same file is still "
                "published; no download",
                LogQuoted(publishedVersion).c_str(), earlier.reason.c_str());
    }
    return false;
  }
  // Without a probe the file is taken for the one tried before: should it be
  // another, the next start's probe tells, and it is fetched then.
  if (probed == 0) earlier.identity = published.identity;

  // A download cut short (a slow link, the start-up's time budget) is
  // continued by a later start while the same file stays published. A probe
  // that failed is made again by the download, with its retries. The smallest
  // published form that works: a delta from this program, the program
  // compressed, or the plain file.
  const PackedFetch fetchedProgram =
      CPackedDownload({m_services.transfer, m_services.signature, files, log})
          .Fetch(updateBase, kProgramRemoteName, modulePath, paths.newCopy,
                 probed == 0 ? published.size : 0);
  const std::int32_t downloaded = fetchedProgram.result;
  LogPrintf(log, "update: download of %s to %s, result %d%s",
            LogQuoted(updateBase + fetchedProgram.remoteName, 260).c_str(),
            LogQuoted(paths.newCopy, 260).c_str(), downloaded,
            downloaded != 0 ? CauseText(m_services.transfer).c_str() : "");
  if (downloaded != 0) return false;
  std::string refusedFor;
  if (!VerifyAndPrepareNewCopy(modulePath, paths, localVersion, publishedVersion, refusedFor)) {
    // The same file would be refused again: it is not fetched again while it
    // stays published. Without its identity it is fetched at each start.
    if (!refusedFor.empty() && !earlier.identity.empty()) {
      Tries refusal;
      refusal.count = kMaxTries;
      refusal.identity = earlier.identity;
      refusal.reason = refusedFor;
      if (WriteTries(paths, publishedVersion, refusal, error)) {
        LogPrintf(log,
                  "update: release %s remembered as refused in %s for %s; not downloaded again "
                  "while this file (%s) is published",
                  LogQuoted(publishedVersion).c_str(), LogQuoted(paths.refused, 260).c_str(),
                  refusedFor.c_str(), IdentityText(earlier.identity).c_str());
      } else {
        LogPrintf(log, "update: the refusal could not be kept in %s (error %u)",
                  LogQuoted(paths.refused, 260).c_str(), error);
      }
    }
    return false;
  }

  clock.Sleep(kPauseMs);
  earlier.count += 1;
  return TryNewCopy(modulePath, paths, publishedVersion, earlier, std::move(commandLine));
}

void CSelfUpdater::EndLeftoversOfATry() {
  const std::wstring modulePath = m_services.modulePath();
  if (modulePath.empty()) return;
  const UpdatePaths paths = DeriveUpdatePaths(modulePath, m_services.fileSystem.PathSeparator());
  if (m_services.fileSystem.GetPathKind(paths.refused) == platform::PathKind::Missing) return;
  const std::uint32_t ended = m_services.launcher.EndStrays(paths.newCopy);
  if (ended != 0) {
    LogPrintf(m_services.log, "start: %u processes left running by a new copy on trial ended",
              ended);
  }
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
                              const std::wstring& publishedVersion, const Tries& tried,
                              std::wstring commandLine) {
  const std::uint32_t tries = tried.count;
  platform::IInstanceGuard& guard = m_services.guard;
  platform::IFileSystem& files = m_services.fileSystem;
  IDiagnosticLog& log = m_services.log;
  std::uint32_t error = 0;
  // Counted before the try: a try that ends with this process (killed, the
  // machine off) counts as one too.
  if (!WriteTries(paths, publishedVersion, tried, error)) {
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
  std::size_t at = 0;
  if (NextLine(text, at) != RefusalText(publishedVersion)) return tries;  // another text
  // A file of the text alone is one written before tries were counted:
  // that release was refused at its first failed try.
  if (text.find('\n') == std::string::npos) return (tries.count = kMaxTries), tries;
  const std::string count = NextLine(text, at);
  for (std::size_t digit = 0; digit < count.size() && count[digit] >= '0' && count[digit] <= '9' &&
                              tries.count < kMaxTries;
       ++digit) {
    tries.count = tries.count * 10 + static_cast<std::uint32_t>(count[digit] - '0');
  }
  // Written before the file's identity was kept: none, so unknown.
  tries.identity = NextLine(text, at);
  tries.reason = tries.identity.empty() ? std::string() : NextLine(text, at);
  return tries;
}

bool CSelfUpdater::WriteTries(const UpdatePaths& paths, const std::wstring& publishedVersion,
                              const Tries& tries, std::uint32_t& error) {
  const std::unique_ptr<platform::IFile> file =
      m_services.fileSystem.OpenExclusive(paths.refused, platform::OpenMode::CreateAlways, error);
  if (!file) return false;
  std::string text = RefusalText(publishedVersion) + "\n" + std::to_string(tries.count) + "\n";
  if (!tries.identity.empty()) {
    text += tries.identity + "\n";
    if (!tries.reason.empty()) text += tries.reason + "\n";
  }
  return file->Write(text.data(), text.size(), error);
}
