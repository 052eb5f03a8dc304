#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

// The flag says whether the event is set; the eventfd is readable exactly
// while it is (Set and Reset change both under one lock), so a wait is one
// poll. The flag's release and acquire carry what the setter did before Set.
class CEventFd final : public ISystemEvent {
 public:
  explicit CEventFd(UniqueFd fd) : m_fd(std::move(fd)) {}

  void Set() override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_set.load(std::memory_order_relaxed)) return;
    m_set.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    while (write(m_fd.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void Reset() override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_set.load(std::memory_order_relaxed)) return;
    m_set.store(false, std::memory_order_relaxed);
    std::uint64_t count = 0;
    while (read(m_fd.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  bool Wait(std::uint32_t milliseconds) override {
    using Clock = std::chrono::steady_clock;
    if (m_set.load(std::memory_order_acquire)) return true;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::int64_t left = milliseconds;
    for (;;) {
      pollfd entry{m_fd.Get(), POLLIN, 0};
      const int ready = poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
      if (m_set.load(std::memory_order_acquire)) return true;
      if (ready < 0 && errno != EINTR) return false;
      // Woken by an interruption, or set and reset again meanwhile: wait on
      // for what is left.
      left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
    }
  }

 private:
  UniqueFd m_fd;
  std::mutex m_lock;  // Set and Reset
  std::atomic<bool> m_set{false};
};

}  // namespace

std::unique_ptr<ISystemEvent> CreateSystemEvent() {
  UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.Valid()) return nullptr;
  return std::make_unique<CEventFd>(std::move(fd));
}

}  // namespace platform
