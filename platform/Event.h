#pragma once
// A manual-reset event of the system: once set it stays set, and every wait
// returns at once, until it is reset. A waiting thread costs nothing until the
// event is set or its time is up, and a wait that times out is one system
// call: the animation's playback thread waits on one between frames.
//
// Threads: any; Set, Reset and Wait may be called at the same time from
// several. Everything a thread did before Set is visible to a thread whose
// Wait returned true for it.
//
// A backend provides CreateSystemEvent() over its system's own event
// (Windows: CreateEvent; Linux: an eventfd and poll).
#include <cstdint>
#include <memory>

namespace platform {

class ISystemEvent {
 public:
  virtual ~ISystemEvent() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // True as soon as the event is set (at once if it is), false once
  // `milliseconds` have passed without that.
  virtual bool Wait(std::uint32_t milliseconds) = 0;
};

// A new event, not set. Null when the system has no event to give (out of
// handles); callers then use one of their own.
std::unique_ptr<ISystemEvent> CreateSystemEvent();

}  // namespace platform
