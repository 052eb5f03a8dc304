// The guard is an abstract Unix socket bound to a per-user name: binding fails
// while another process holds the name, and the kernel drops the name when the
// last descriptor of the socket is closed, so a crash never leaves a stale
// guard. Nothing touches the file system.
//
// Hand-over: PrepareHandOver() makes the guard socket listen and puts the
// holder's PID into the environment that its next child inherits. A starting
// copy that finds the guard taken accepts the mark only when it names its own
// parent; it then connects to the name, and the holder, once it has checked by
// the connection's credentials that the caller is the child it started, sends
// it a descriptor of the guard socket itself. Both then hold the same socket:
// the name stays bound until the last of them lets go, so there is no moment
// without a holder, and a holder whose new copy fails still holds its guard.
// The new copy's word is one byte on that connection. The mark is removed at
// once so it never reaches further children.
//
// A hand-over on trial adds the install's program path to the mark. The copy
// on trial was started tied to the holder (a parent-death signal, see
// ProcessLauncher.h); it clears that signal itself just before its word, so
// that from the word on it outlives the holder.
//
// A holder that does not answer (a build from before this exchange) leaves the
// new copy to wait, bounded, until the holder lets go of the name.
//
// A socket's abstract name belongs to a network namespace, so a copy in a
// sandbox with a network of its own would not meet one outside it. The holder
// also takes an flock on a file in the user's runtime folder, which every such
// copy sees: a copy that binds the name but finds the file locked ends like
// one that found the name taken. The lock belongs to the open file, so the
// hand-over passes a descriptor of it beside the socket's, and it is released
// with the last of them. Where no runtime folder of the user's own can be
// had, the socket alone is the guard.
#include "platform/InstanceGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/common/Text.h"
#include "platform/linux/Pidfd.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

constexpr const char* kHandOverVariable = "DOZ_GUARD_HANDOVER";
constexpr const char* kTrialVariable = "DOZ_GUARD_TRIAL";
constexpr auto kHandOverWait = std::chrono::seconds(10);
constexpr auto kHandOverPoll = std::chrono::milliseconds(20);
constexpr char kWord = 'H';

enum class BindResult { Bound, InUse, Failed };

socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // Abstract name: a leading zero byte, then the name (not zero-terminated).
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

BindResult TryBind(const std::string& name, int& fd) {
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BindResult::Failed;
  sockaddr_un address{};
  const socklen_t size = AbstractAddress(name, address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return BindResult::Bound;
  const int error = errno;
  close(fd);
  fd = -1;
  return error == EADDRINUSE ? BindResult::InUse : BindResult::Failed;
}

// A folder of this user's alone: no link, no one else's, open to nobody else.
bool IsOwnFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 0077) == 0;
}

// The user's runtime folder ($XDG_RUNTIME_DIR), else one of the user's own
// under /tmp; empty when neither is to be had.
std::string RuntimeFolder(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsOwnFolder(runtime)) return runtime;
  const std::string folder = "/tmp/" + name + "-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  return IsOwnFolder(folder) ? folder : std::string();
}

// The guard's name as a file name.
std::string LockName(const std::wstring& name) {
  std::string file = ToUtf8(name);
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  return file;
}

enum class LockResult { Locked, Held, Unavailable };

// Takes the guard's lock file, which every network namespace sees.
LockResult TakeLock(const std::string& name, UniqueFd& lock) {
  const std::string folder = RuntimeFolder(name);
  if (folder.empty()) return LockResult::Unavailable;
  // Never through a link, never waiting on a FIFO: a regular file of our own
  // (nothing is ever read or written; the descriptor only holds the lock).
  UniqueFd fd(open((folder + "/" + name + ".lock").c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat info {};
  if (!fd.Valid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != getuid()) {
    return LockResult::Unavailable;
  }
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? LockResult::Held : LockResult::Unavailable;
  }
  lock = std::move(fd);
  return LockResult::Locked;
}

// Reads and removes the hand-over mark; our parent's PID when the mark names
// it, otherwise 0.
pid_t TakeHandOverMark(std::string& trialProgram) {
  const char* trial = std::getenv(kTrialVariable);
  trialProgram = trial != nullptr ? trial : "";
  unsetenv(kTrialVariable);
  const char* value = std::getenv(kHandOverVariable);
  if (value == nullptr) return 0;
  char* end = nullptr;
  const long pid = std::strtol(value, &end, 10);
  const bool wellFormed = end != value && *end == '\0' && pid > 1;
  unsetenv(kHandOverVariable);
  return wellFormed && pid == static_cast<long>(getppid()) ? static_cast<pid_t>(pid) : 0;
}

// Asks the holder of `name` for the guard socket. On success `guard` is our
// descriptor of it, `lock` ours of its lock file when it holds one, and `word`
// the connection that carries our word.
bool ReceiveGuard(const std::string& name, int& guard, UniqueFd& lock, UniqueFd& word) {
  UniqueFd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.Valid()) return false;
  sockaddr_un address{};
  const socklen_t size = AbstractAddress(name, address);
  if (connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    return false;
  }
  // The holder answers at once while it waits for us; one that never does is
  // given up on.
  timeval wait{};
  wait.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kHandOverWait).count();
  setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = -1;
  do {
    got = recvmsg(connection.Get(), &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return false;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
    return false;
  }
  int fds[2] = {-1, -1};
  if (header->cmsg_len == CMSG_LEN(2 * sizeof(int))) {
    std::memcpy(fds, CMSG_DATA(header), 2 * sizeof(int));
  } else if (header->cmsg_len == CMSG_LEN(sizeof(int))) {
    std::memcpy(fds, CMSG_DATA(header), sizeof(int));
  } else {
    return false;
  }
  guard = fds[0];
  lock.Reset(fds[1]);
  word = std::move(connection);
  return true;
}

// Sends the guard socket, and its lock file when there is one (-1: none).
bool SendGuard(int connection, int guard, int lock) {
  char byte = kWord;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  const int fds[2] = {guard, lock};
  const std::size_t count = lock >= 0 ? 2 : 1;
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
  return sendmsg(connection, &message, MSG_NOSIGNAL) == 1;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class LinuxInstanceGuard final : public IInstanceGuard {
 public:
  GuardCreate Create(const std::wstring& name, GuardHandle& handle) override {
    handle = 0;
    const std::string socketName = ToUtf8(name) + "/" + std::to_string(getuid());
    std::string trialProgram;
    const pid_t parent = TakeHandOverMark(trialProgram);
    int fd = -1;
    BindResult result = TryBind(socketName, fd);
    bool handedOver = false;
    if (result == BindResult::InUse && parent != 0) {
      // Opened before the parent can end, so the descriptor names the parent.
      m_parent.Reset(OpenPidfd(parent));
      if (ReceiveGuard(socketName, fd, m_lock, m_word)) {
        result = BindResult::Bound;
        handedOver = true;
        // Only a mark that named our parent, whose guard we now hold, counts.
        if (!trialProgram.empty()) m_trialProgram = FromUtf8Escaped(trialProgram);
      } else {
        const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
        while (result == BindResult::InUse && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(kHandOverPoll);
          result = TryBind(socketName, fd);
        }
      }
    }
    // A copy given the guard has whatever lock its holder had.
    if (result == BindResult::Bound && !handedOver &&
        TakeLock(LockName(name), m_lock) == LockResult::Held) {
      close(fd);
      return GuardCreate::AlreadyExists;
    }
    switch (result) {
      case BindResult::Bound:
        handle = fd;
        m_held = fd;
        return GuardCreate::Created;
      case BindResult::InUse:
        return GuardCreate::AlreadyExists;
      case BindResult::Failed:
        break;
    }
    return GuardCreate::Failed;
  }

  void Close(GuardHandle handle) override {
    if (handle <= 0) return;
    if (handle == m_held) {
      m_held = -1;
      m_lock.Reset();
    }
    close(static_cast<int>(handle));
  }

  bool PrepareHandOver(const std::wstring& trialProgramPath) override {
    if (m_held < 0 || listen(m_held, 4) != 0) return false;
    if (!trialProgramPath.empty() &&
        setenv(kTrialVariable, ToUtf8(trialProgramPath).c_str(), 1) != 0) {
      return false;
    }
    if (setenv(kHandOverVariable, std::to_string(getpid()).c_str(), 1) != 0) {
      EndHandOver();
      return false;
    }
    return true;
  }

  TakeOver AwaitTakeOver(IChildProcess& child, std::uint32_t timeoutMs) override {
    EndHandOver();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto ended = static_cast<int>(child.WaitHandle());
    UniqueFd connection;
    for (;;) {
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return TakeOver::Silent;
      pollfd watched[2] = {{connection.Valid() ? connection.Get() : m_held, POLLIN, 0},
                           {ended, POLLIN, 0}};
      const int ready = poll(watched, 2, left);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return TakeOver::Silent;
      }
      // The word counts even when the child has ended right after saying it.
      if (watched[0].revents != 0) {
        if (connection.Valid()) {
          char byte = 0;
          const ssize_t got = recv(connection.Get(), &byte, 1, 0);
          if (got < 0 && errno == EINTR) continue;
          return got == 1 && byte == kWord ? TakeOver::Confirmed : TakeOver::ChildEnded;
        }
        UniqueFd caller(accept4(m_held, nullptr, nullptr, SOCK_CLOEXEC));
        ucred credentials{};
        socklen_t size = sizeof credentials;
        // Only the child we started is given the guard.
        if (caller.Valid() &&
            getsockopt(caller.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
            static_cast<std::uint32_t>(credentials.pid) == child.Id() &&
            SendGuard(caller.Get(), m_held, m_lock.Valid() ? m_lock.Get() : -1)) {
          connection = std::move(caller);
        }
        continue;
      }
      if (watched[1].revents != 0) return TakeOver::ChildEnded;
    }
  }

  void EndHandOver() override {
    unsetenv(kHandOverVariable);
    unsetenv(kTrialVariable);
  }

  void ConfirmTakeOver() override {
    if (!m_word.Valid()) return;
    // Before the word: once the holder has it, it swaps the files and ends,
    // and this copy must not end with it.
    if (!m_trialProgram.empty()) prctl(PR_SET_PDEATHSIG, 0);
    const char word = kWord;
    send(m_word.Get(), &word, 1, MSG_NOSIGNAL);
    m_word.Reset();
    if (m_trialProgram.empty() && m_parent.Valid()) {
      pollfd ended{m_parent.Get(), POLLIN, 0};
      const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
      int left = 0;
      while ((left = MillisecondsLeft(deadline)) > 0 && poll(&ended, 1, left) < 0 &&
             errno == EINTR) {
      }
    }
    m_parent.Reset();
  }

  std::wstring TrialProgramPath() const override { return m_trialProgram; }

 private:
  std::wstring m_trialProgram;  // new copy on trial: the install's program path
  int m_held = -1;              // the guard socket this process holds (the caller owns it)
  UniqueFd m_lock;              // the lock file held with it, when there is one
  UniqueFd m_word;              // new copy: the connection its word goes out on
  UniqueFd m_parent;            // new copy: the copy that handed the guard over
};

}  // namespace

IInstanceGuard& SystemInstanceGuard() {
  static LinuxInstanceGuard guard;
  return guard;
}

}  // namespace platform
