// Process snapshot from /proc.
#include "platform/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/common/Text.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

// "PID/leaf", relative to /proc, built without allocating: the walk makes
// one for every process on every tick.
class ProcPath {
 public:
  ProcPath(std::uint32_t pid, std::string_view leaf) {
    char* end = std::to_chars(m_text, m_text + 10, pid).ptr;
    *end++ = '/';
    end = std::copy(leaf.begin(), leaf.end(), end);
    *end = '\0';
  }
  const char* c_str() const { return m_text; }

 private:
  char m_text[32];
};

// The kernel keeps this many bytes of a program's file name as its short name.
constexpr std::size_t kShortNameBytes = 15;

std::string_view BaseName(std::string_view path, bool windowsSeparators) {
  const auto cut = path.find_last_of(windowsSeparators ? "/\\" : "/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Reads a small /proc file; empty on failure.
std::string ReadSmall(int procFd, const ProcPath& path) {
  UniqueFd fd(openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return {};
  std::string data;
  char buffer[4096];
  // A short read of a /proc file is its end: one read call for the usual case.
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < sizeof buffer || data.size() > 64 * 1024) break;
  }
  return data;
}

std::string ShortName(int procFd, std::uint32_t pid) {
  std::string comm = ReadSmall(procFd, ProcPath(pid, "comm"));
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

// Wine starts a Windows program through its loader; users know the process
// by the Windows executable, which Wine puts first on the process's arguments.
bool IsWineLoader(std::string_view name) {
  return name == "wine" || name == "wine64" || name == "wine-preloader" ||
         name == "wine64-preloader" || name == "wineserver";
}

std::string WindowsExecutableName(int procFd, std::uint32_t pid) {
  const std::string args = ReadSmall(procFd, ProcPath(pid, "cmdline"));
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

// The image of another user's process, or of one that made itself
// non-dumpable, is hidden, while its arguments are not. The first argument
// names the program as it was started; it is believed when the kernel's short
// name, which is cut from the same file name at exec, is its beginning (a
// program may write anything over its arguments).
std::string NameFromArguments(int procFd, std::uint32_t pid, std::string_view shortName) {
  const std::string args = ReadSmall(procFd, ProcPath(pid, "cmdline"));
  const std::string_view first(args.data(), std::min(args.find('\0'), args.size()));
  const std::string_view base = BaseName(first, false);
  if (base.empty() || base.substr(0, kShortNameBytes) != shortName) return {};
  return std::string(base);
}

// One readlink per process in the common case.
std::string ExecutableName(int procFd, std::uint32_t pid) {
  char target[4096];
  const ssize_t length =
      readlinkat(procFd, ProcPath(pid, "exe").c_str(), target, sizeof target - 1);
  const int linkError = length < 0 ? errno : 0;
  if (length > 0) {
    std::string_view path(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    const std::string_view base = BaseName(path, false);
    if (IsWineLoader(base)) {
      std::string windowsName = WindowsExecutableName(procFd, pid);
      if (!windowsName.empty()) return windowsName;
    }
    if (!base.empty()) return std::string(base);
  }
  // Kernel threads have no image and a process that is ending has lost it:
  // the short name is what is left, as it is for a hidden image whose
  // arguments do not name it.
  std::string shortName = ShortName(procFd, pid);
  if (linkError == EACCES && !shortName.empty()) {
    std::string fromArguments = NameFromArguments(procFd, pid, shortName);
    if (!fromArguments.empty()) return fromArguments;
  }
  return shortName;
}

// The numeric entries of /proc, in ascending order. False when /proc cannot
// be listed.
bool ListProcessIds(int procFd, std::vector<std::uint32_t>& ids) {
  UniqueFd listing(dup(procFd));
  if (listing.Get() < 0) return false;
  DIR* dir = fdopendir(listing.Get());
  if (dir == nullptr) return false;
  listing.Release();  // closedir closes it
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    std::uint32_t id = 0;
    const char* end = name + std::strlen(name);
    const auto [stop, error] = std::from_chars(name, end, id);
    if (error == std::errc() && stop == end) ids.push_back(id);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return true;
}

// The pseudo entry, then each of `ids` that is still running, with its name.
void AddNamed(int procFd, const std::vector<std::uint32_t>& ids,
              std::vector<ProcessEntry>& entries) {
  entries.reserve(ids.size() + 1);
  entries.push_back({0, L"[System Process]"});
  for (const std::uint32_t id : ids) {
    const std::string name = ExecutableName(procFd, id);
    // A process that ended between the listing and the read is left out.
    if (name.empty()) continue;
    std::wstring wide = FromUtf8Escaped(name);
    if (wide.size() > kMaxProcessNameChars) wide.resize(kMaxProcessNameChars);
    entries.push_back({id, std::move(wide)});
  }
}

class ProcProcessList final : public IProcessList {
 public:
  bool Snapshot(std::vector<ProcessEntry>& entries) override {
    entries.clear();
    UniqueFd procFd(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd.Get() < 0) return false;
    std::vector<std::uint32_t> ids;
    if (!ListProcessIds(procFd.Get(), ids)) return false;
    AddNamed(procFd.Get(), ids, entries);
    return true;
  }

  // Each name costs a read of its own here, so only the asked ones are read;
  // an ID that names no running process is left out as one that ended is.
  bool SnapshotOf(const std::vector<std::uint32_t>& ids,
                  std::vector<ProcessEntry>& entries) override {
    entries.clear();
    UniqueFd procFd(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd.Get() < 0) return false;
    AddNamed(procFd.Get(), ids, entries);
    return true;
  }
};

}  // namespace

IProcessList& SystemProcessList() {
  static ProcProcessList list;
  return list;
}

}  // namespace platform
