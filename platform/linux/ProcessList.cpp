// Process snapshot from /proc.
#include "platform/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

std::string_view BaseName(std::string_view path, bool windowsSeparators) {
  const auto cut = path.find_last_of(windowsSeparators ? "/\\" : "/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Reads a small /proc file; empty on failure.
std::string ReadSmall(int procFd, const std::string& path) {
  FileDescriptor fd(openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::string data;
  char buffer[4096];
  // A short read of a /proc file is its end: one read call for the usual case.
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < sizeof buffer || data.size() > 64 * 1024) break;
  }
  return data;
}

// Wine starts a Windows program through its loader; users know the process
// by the Windows executable, which Wine puts first on the process's arguments.
bool IsWineLoader(std::string_view name) {
  return name == "wine" || name == "wine64" || name == "wine-preloader" ||
         name == "wine64-preloader" || name == "wineserver";
}

std::string WindowsExecutableName(int procFd, const std::string& pidText) {
  const std::string args = ReadSmall(procFd, pidText + "/cmdline");
  std::size_t start = 0;
  while (start < args.size()) {
    const std::size_t end = std::min(args.find('\0', start), args.size());
    const std::string_view arg(args.data() + start, end - start);
    const std::string_view base = BaseName(arg, true);
    if (!base.empty() && !IsWineLoader(base)) return std::string(base);
    start = end + 1;
  }
  return {};
}

// One readlink per process in the common case: the tick reads every process.
std::string ExecutableName(int procFd, const std::string& pidText) {
  char target[4096];
  const ssize_t length =
      readlinkat(procFd, (pidText + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string_view path(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    const std::string_view base = BaseName(path, false);
    if (IsWineLoader(base)) {
      std::string windowsName = WindowsExecutableName(procFd, pidText);
      if (!windowsName.empty()) return windowsName;
    }
    if (!base.empty()) return std::string(base);
  }
  // Kernel threads and other users' processes hide their image; the short
  // command name is what is left.
  std::string comm = ReadSmall(procFd, pidText + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

class ProcProcessList final : public IProcessList {
 public:
  bool Snapshot(std::vector<ProcessEntry>& entries) override {
    entries.clear();
    FileDescriptor procFd(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd.get() < 0) return false;
    DIR* dir = fdopendir(dup(procFd.get()));
    if (dir == nullptr) return false;
    std::vector<std::uint32_t> ids;
    while (const dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (*name < '1' || *name > '9') continue;
      std::uint64_t id = 0;
      bool numeric = true;
      for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || id > 0xFFFFFFFFull / 10) {
          numeric = false;
          break;
        }
        id = id * 10 + static_cast<std::uint64_t>(*c - '0');
      }
      if (numeric && id <= 0xFFFFFFFFull) ids.push_back(static_cast<std::uint32_t>(id));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());

    entries.reserve(ids.size() + 1);
    entries.push_back({0, L"[System Process]"});
    for (const std::uint32_t id : ids) {
      const std::string pidText = std::to_string(id);
      std::string name = ExecutableName(procFd.get(), pidText);
      // A process that ended between the listing and the read is left out.
      if (name.empty()) continue;
      std::wstring wide = FromUtf8(name);
      if (wide.size() > kMaxProcessNameChars) wide.resize(kMaxProcessNameChars);
      entries.push_back({id, std::move(wide)});
    }
    return true;
  }
};

}  // namespace

IProcessList& SystemProcessList() {
  static ProcProcessList list;
  return list;
}

}  // namespace platform
