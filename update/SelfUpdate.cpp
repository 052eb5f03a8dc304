#include "update/SelfUpdate.h"

#include <utility>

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
  return paths;
}

bool IsSameMachineType(const platform::ExecutableHeader& running,
                       const platform::ExecutableHeader& copy) {
  return running.format == copy.format && running.machine == copy.machine &&
         running.wordBits == copy.wordBits && running.bigEndian == copy.bigEndian;
}

bool CSelfUpdater::AcceptNewCopy(const std::wstring& modulePath, const UpdatePaths& paths,
                                 const std::wstring& localVersion,
                                 const std::wstring& publishedVersion) {
  if (!m_services.signature.IsSignedBySamePublisher(paths.newCopy, modulePath)) return false;
  // A copy built for another machine is as genuine as any, and would leave a
  // program at the path that cannot start here.
  platform::ExecutableHeader running;
  platform::ExecutableHeader copy;
  if (!m_services.executableHeaders.ReadExecutableHeader(modulePath, running) ||
      !m_services.executableHeaders.ReadExecutableHeader(paths.newCopy, copy) ||
      !IsSameMachineType(running, copy)) {
    return false;
  }
  // Read only after the signature has vouched for the bytes.
  const std::wstring copyVersion = ReadProductVersion(m_services.versionInfo, paths.newCopy);
  if (IsNewerVersion(copyVersion, localVersion) != 1) return false;      // no downgrade, no loop
  if (IsNewerVersion(publishedVersion, copyVersion) == 1) return false;  // stale copy
  std::uint32_t error = 0;
  return m_services.fileSystem.MakeExecutableLike(paths.newCopy, modulePath, error);
}

bool CSelfUpdater::SelfUpdate(const std::wstring& updateBase, std::wstring commandLine) {
  platform::IFileSystem& files = m_services.fileSystem;
  platform::IClock& clock = m_services.clock;

  const std::wstring modulePath = m_services.modulePath();
  // Without its own path the program cannot tell which files are its own.
  if (modulePath.empty()) return false;
  const std::wstring localVersion = ReadProductVersion(m_services.versionInfo, modulePath);
  const UpdatePaths paths = DeriveUpdatePaths(modulePath, files.PathSeparator());

  std::uint32_t error = 0;
  files.RemoveFile(paths.oldCopy, error);
  clock.Sleep(kPauseMs);

  std::wstring publishedVersion;
  if (m_services.transfer.FetchRemoteText(updateBase, kVersionRemoteName, 1, publishedVersion) !=
      0) {
    return false;
  }
  NormalizeVersionText(publishedVersion);
  if (IsNewerVersion(publishedVersion, localVersion) != 1) return false;

  if (m_services.transfer.DownloadRemoteFile(0, 0, updateBase, kProgramRemoteName, paths.newCopy,
                                             0) != 0) {
    return false;
  }
  if (!AcceptNewCopy(modulePath, paths, localVersion, publishedVersion)) return false;

  // The layer's swap keeps a whole program at the program's path wherever the
  // platform allows it; on failure the files are as they were.
  clock.Sleep(kPauseMs);
  const auto pause = [&clock] { clock.Sleep(kPauseMs); };
  if (!files.InstallNewCopy(paths.newCopy, modulePath, paths.oldCopy, pause, error)) return false;

  clock.Sleep(kPauseMs);
  // The new copy must get past the single-instance guard this process still holds.
  m_services.guard.PrepareHandOver();
  return ExecuteProgram(m_services.launcher, modulePath, std::move(commandLine));
}
