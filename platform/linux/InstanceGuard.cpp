// The guard is an abstract Unix socket bound to a per-user name: binding fails
// while another process holds the name, and the kernel drops the name when the
// holder closes it or dies. Nothing touches the file system.
//
// Hand-over: PrepareHandOver() puts the holder's PID into the environment that
// its next child inherits. A starting copy that finds the guard taken accepts
// the mark only when it names its own parent, and then waits for the parent to
// let go. The mark is removed at once so it never reaches further children.
#include "platform/InstanceGuard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Text.h"

namespace platform {
namespace {

constexpr const char* kHandOverVariable = "DOZ_GUARD_HANDOVER";
constexpr auto kHandOverWait = std::chrono::seconds(10);
constexpr auto kHandOverPoll = std::chrono::milliseconds(20);

enum class BindResult { Bound, InUse, Failed };

BindResult TryBind(const std::string& name, int& fd) {
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BindResult::Failed;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract name: a leading zero byte, then the name (not zero-terminated).
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return BindResult::Bound;
  const int error = errno;
  close(fd);
  fd = -1;
  return error == EADDRINUSE ? BindResult::InUse : BindResult::Failed;
}

// Reads and removes the hand-over mark; true when it names our parent.
bool TakeHandOverMark() {
  const char* value = std::getenv(kHandOverVariable);
  if (value == nullptr) return false;
  char* end = nullptr;
  const long pid = std::strtol(value, &end, 10);
  const bool wellFormed = end != value && *end == '\0' && pid > 1;
  unsetenv(kHandOverVariable);
  return wellFormed && pid == static_cast<long>(getppid());
}

class LinuxInstanceGuard final : public IInstanceGuard {
 public:
  GuardCreate Create(const std::wstring& name, GuardHandle& handle) override {
    handle = 0;
    const std::string socketName = ToUtf8(name) + "/" + std::to_string(getuid());
    const bool handedOver = TakeHandOverMark();
    int fd = -1;
    BindResult result = TryBind(socketName, fd);
    if (result == BindResult::InUse && handedOver) {
      const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
      while (result == BindResult::InUse && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kHandOverPoll);
        result = TryBind(socketName, fd);
      }
    }
    switch (result) {
      case BindResult::Bound:
        handle = fd;
        return GuardCreate::Created;
      case BindResult::InUse:
        return GuardCreate::AlreadyExists;
      case BindResult::Failed:
        break;
    }
    return GuardCreate::Failed;
  }

  void Close(GuardHandle handle) override {
    if (handle > 0) close(static_cast<int>(handle));
  }

  bool PrepareHandOver() override {
    return setenv(kHandOverVariable, std::to_string(getpid()).c_str(), 1) == 0;
  }
};

}  // namespace

IInstanceGuard& SystemInstanceGuard() {
  static LinuxInstanceGuard guard;
  return guard;
}

}  // namespace platform
