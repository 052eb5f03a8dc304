#include "platform/Event.h"

#include <windows.h>

#include <utility>

#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

class CWin32Event final : public ISystemEvent {
 public:
  explicit CWin32Event(win32::UniqueHandle event) : m_event(std::move(event)) {}
  void Set() override { SetEvent(m_event.Get()); }
  void Reset() override { ResetEvent(m_event.Get()); }
  bool Wait(std::uint32_t milliseconds) override {
    // INFINITE is 0xFFFFFFFF: the longest wait asked for stays finite.
    const DWORD wait = milliseconds == INFINITE ? INFINITE - 1 : milliseconds;
    return WaitForSingleObject(m_event.Get(), wait) == WAIT_OBJECT_0;
  }

 private:
  win32::UniqueHandle m_event;
};

}  // namespace

std::unique_ptr<ISystemEvent> CreateSystemEvent() {
  win32::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return nullptr;
  return std::make_unique<CWin32Event>(std::move(event));
}

}  // namespace platform
