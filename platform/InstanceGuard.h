#pragma once
// The single-instance guard: a named, per-user token that exists while some
// process holds it and disappears when that process closes it or dies (the
// kernel releases it, so a crash never leaves a stale guard).
//
// Hand-over: a copy started by PrepareHandOver()'s caller gets past the guard
// while the caller still holds it. Create() in that copy waits, bounded, for the
// old holder to let go instead of reporting the guard taken. A copy started any
// other way is turned away as usual.
//
// Main thread only.
//
// A backend provides SystemInstanceGuard(): a guard the system releases when
// its holder dies (a named mutex on Windows), and the hand-over above.
#include <cstdint>
#include <string>

namespace platform {

using GuardHandle = std::intptr_t;  // 0 means none

enum class GuardCreate {
  Created,        // this process now holds the guard
  AlreadyExists,  // another live process holds it
  Failed,         // the guard could not be made for another reason
};

class IInstanceGuard {
 public:
  virtual ~IInstanceGuard() = default;
  // Creates or opens the guard called `name`. `handle` is non-zero for Created
  // and also for AlreadyExists when the system hands out a handle anyway (as the
  // Windows mutex does); it is 0 for Failed.
  virtual GuardCreate Create(const std::wstring& name, GuardHandle& handle) = 0;
  // Releases a handle from Create. Closing 0 does nothing.
  virtual void Close(GuardHandle handle) = 0;
  // Marks the environment so that the next program this process starts may take
  // the guard over from it. Returns false when the mark cannot be set.
  virtual bool PrepareHandOver() = 0;
};

// The real guard of this system.
IInstanceGuard& SystemInstanceGuard();

}  // namespace platform
