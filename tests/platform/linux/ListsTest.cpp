// The Linux process list (/proc) and window list (X11) under the suites of
// platform/ProcessList.h and platform/WindowList.h (ProcessListSuite.cpp,
// WindowListSuite.cpp): copies of a small program under the names a case
// asks for, the game client on a private X server, and readers with fewer
// rights in processes of their own.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/ProcessList.h"
#include "platform/common/Text.h"
#include "tests/platform/ListsSuite.h"
#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"

// Opening a directory stream fails only when memory runs out; this stand-in
// makes it fail on demand and otherwise passes the call on.
bool g_failDirectoryStreams = false;

extern "C" DIR* fdopendir(int fd) {
  if (g_failDirectoryStreams) {
    errno = ENOMEM;
    return nullptr;
  }
  using Real = DIR* (*)(int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdopendir"));
  return real(fd);
}

namespace listsuite {
namespace {

using testsupport::Child;
using testsupport::TempDir;
using testsupport::XvfbDisplay;

// A copy of `source` under `name` in its own folder, so /proc shows that name
// for what runs it.
class LinuxProgram final : public Program {
 public:
  LinuxProgram(const std::string& source, const std::string& fileName,
               const ProgramOptions& options)
      : m_image(m_dir / fileName), m_announces(options.hidesImage) {
    std::filesystem::copy_file(source, m_image);
    std::filesystem::permissions(m_image, std::filesystem::perms::owner_all);
    if (options.startedAs.empty()) {
      m_child = std::make_unique<Child>(std::vector<std::string>{m_image, "30"});
    } else {
      m_child = std::make_unique<Child>(std::vector<std::string>{
          "bash", "-c", "exec -a '" + options.startedAs + "' '" + m_image + "' 30"});
    }
  }
  std::uint32_t Pid() const override { return static_cast<std::uint32_t>(m_child->pid()); }
  // A program that hides its image says so once it has; of the others, the
  // image is read (bash has exec'd, the spawn is done).
  bool WaitStarted(std::chrono::milliseconds timeout) override {
    const std::string exe = "/proc/" + std::to_string(m_child->pid()) + "/exe";
    return testsupport::WaitUntil(
        [&] {
          if (m_announces) return m_child->Output() == "ready\n";
          std::error_code error;
          return std::filesystem::read_symlink(exe, error) == m_image;
        },
        timeout);
  }
  std::string RemoveImage() override {
    std::filesystem::remove(m_image);
    return "";
  }

 private:
  TempDir m_dir;
  std::string m_image;
  bool m_announces;
  std::unique_ptr<Child> m_child;
};

bool BecomeReader(Reader reader) {
  if (reader == Reader::OtherUser) {
    return setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
  }
  // This user without capabilities may not read the image of a process that
  // has made itself non-dumpable.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capset, &header, none) == 0;
}

class X11Client final : public GameClient {
 public:
  X11Client(const XvfbDisplay& display, const std::vector<WindowSpec>& windows) {
    static const char* const kFlags[] = {"--window", "--hidden", "--owned", "--child"};
    std::vector<std::string> argv{CLIENT_PATH};
    for (const WindowSpec& w : windows) {
      argv.push_back(kFlags[static_cast<int>(w.kind)]);
      argv.push_back(w.title);
    }
    m_child = std::make_unique<Child>(argv, display.Env());
    if (!testsupport::WaitUntil(
            [&] { return m_child->Output().find("ready") != std::string::npos; },
            std::chrono::seconds(10))) {
      return;
    }
    const std::string out = m_child->Output();
    std::size_t at = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      m_ids.push_back(std::stoull(out.substr(at)));
      at = out.find('\n', at) + 1;
    }
  }
  std::uint32_t Pid() const override { return static_cast<std::uint32_t>(m_child->pid()); }
  const std::vector<platform::WindowId>& Windows() const override { return m_ids; }
  void Kill() override {
    m_child->Kill(SIGKILL);
    m_child->Wait(std::chrono::seconds(5));
  }

 private:
  std::unique_ptr<Child> m_child;
  std::vector<platform::WindowId> m_ids;
};

// A private X server, named by DISPLAY while it lives.
class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(bool withWindowManager)
      : m_display(withWindowManager ? XvfbDisplay::WindowManager::Openbox
                                    : XvfbDisplay::WindowManager::NoWm) {
    if (m_display.Ok()) setenv("DISPLAY", m_display.Name().c_str(), 1);
  }
  ~X11Desktop() override { unsetenv("DISPLAY"); }
  bool Ok() const override { return m_display.Ok(); }
  // Without a window manager every child of the root is listed, mapped or not.
  bool ListsWindowsNeverShown() const override { return !m_display.HasWindowManager(); }
  std::unique_ptr<GameClient> StartGame(const std::vector<WindowSpec>& windows) override {
    return std::make_unique<X11Client>(m_display, windows);
  }

 private:
  XvfbDisplay m_display;
};

}  // namespace

ProcessListTraits Traits() { return {true, true}; }

std::uint32_t OwnPid() { return static_cast<std::uint32_t>(getpid()); }

std::wstring OwnFileName() {
  return platform::FromUtf8Escaped(
      std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

std::unique_ptr<Program> StartProgram(const std::string& fileName, const ProgramOptions& options,
                                      std::string& whyNot) {
  whyNot.clear();
  return std::make_unique<LinuxProgram>(options.hidesImage ? HIDDEN_PROCESS_PATH : "/bin/sleep",
                                        fileName, options);
}

std::wstring NameSeenBy(Reader reader, std::uint32_t pid, std::string& whyNot) {
  whyNot.clear();
  if (reader == Reader::OtherUser && geteuid() != 0) {
    whyNot = "only root may become another user";
    return L"";
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return L"<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string name = "<rights kept>";
    if (BecomeReader(reader)) {
      std::vector<platform::ProcessEntry> entries;
      platform::SystemProcessList().Snapshot(entries);
      name = "<missing>";
      for (const auto& e : entries)
        if (e.processId == pid) name = platform::ToUtf8(e.exeFile);
    }
    const ssize_t written = write(pipeFds[1], name.data(), name.size());
    _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string bytes;
  char buffer[512];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return platform::FromUtf8Escaped(bytes);
}

std::string FailListings(bool on) {
  g_failDirectoryStreams = on;
  return "";
}

std::size_t OpenHandles() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

std::unique_ptr<Desktop> MakeDesktop(bool withWindowManager, std::string& whyNot) {
  whyNot.clear();
  return std::make_unique<X11Desktop>(withWindowManager);
}

// The root window's children are numbered from the server's own client
// base; this one is past any the server has given out.
platform::WindowId NoSuchWindow() { return 0x3FFFFFE; }

// An X error ends nothing, but leaves a line on standard output: BadWindow
// on GetProperty.
std::string NoteForNoSuchWindow() { return "X error 3 on request 20"; }

}  // namespace listsuite
