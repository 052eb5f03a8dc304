#pragma once
// The single-instance guard: a named, per-user token that exists while some
// process holds it and disappears when that process closes it or dies (the
// kernel releases it, so a crash never leaves a stale guard).
//
// Hand-over: a copy started by PrepareHandOver()'s caller gets past the guard
// while the caller still holds it: Create() in that copy takes the guard over
// (both hold it for a while), and once the new copy has shown that it runs it
// says so with ConfirmTakeOver(). The old holder waits for that word with
// AwaitTakeOver() and keeps the guard whatever the outcome, so when the new
// copy never says it, the old one goes on as the only holder. A copy started
// any other way is turned away as usual.
//
// A hand-over may put the new copy on trial: it runs from a file of its own
// while the program's path still holds the old program, and the mark tells it
// that path (TrialProgramPath()). It never ends with the holder's end once it
// has given its word.
//
// Main thread only.
//
// A backend provides SystemInstanceGuard(): a guard the system releases when
// its holder dies (a named mutex on Windows), and the hand-over above.
#include <cstdint>
#include <string>

#include "platform/ProcessLauncher.h"

namespace platform {

using GuardHandle = std::intptr_t;  // 0 means none

enum class GuardCreate {
  Created,        // this process now holds the guard
  AlreadyExists,  // another live process holds it
  Failed,         // the guard could not be made for another reason
};

// How a hand-over ended, as the old holder sees it.
enum class TakeOver {
  Confirmed,   // the new copy holds the guard and has accepted its launch text
  ChildEnded,  // the new copy ended without saying so
  Silent,      // the new copy said nothing within the wait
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
  // the guard over from it. A non-empty `trialProgramPath` puts that program on
  // trial: the install's program path, which it is to take once it has given
  // its word. Returns false when the mark cannot be set or this process holds
  // no guard to hand over.
  virtual bool PrepareHandOver(const std::wstring& trialProgramPath) = 0;
  // After PrepareHandOver and the start of `child`: waits at most `timeoutMs`
  // for the child's ConfirmTakeOver, and returns early when the child ends. The
  // mark is gone afterwards; this process still holds its guard either way.
  virtual TakeOver AwaitTakeOver(IChildProcess& child, std::uint32_t timeoutMs) = 0;
  // After PrepareHandOver when no child could be started: the mark is gone.
  virtual void EndHandOver() = 0;
  // In a copy that took the guard over: tells the copy that handed it over that
  // this one holds it and goes on. Off trial it then waits, bounded, for that
  // copy to end, so the two never work on the program's files at once; on
  // trial it returns at once (a copy on trial never works on them) and from
  // then on outlives the copy that started it. Does nothing in a copy that
  // made the guard itself, or a second time.
  virtual void ConfirmTakeOver() = 0;
  // In a copy that took the guard over on trial: the install's program path
  // from the hand-over's mark. Empty otherwise.
  virtual std::wstring TrialProgramPath() const { return {}; }
};

// The real guard of this system.
IInstanceGuard& SystemInstanceGuard();

}  // namespace platform
