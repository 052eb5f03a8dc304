#pragma once
// The loading window's once-a-second tick and its two closing rules: the bar
// advances by 10 up to 100, the game window detection runs, then the time-out
// rule; either rule runs the closing sequence (bar to 100, animation hidden,
// timer stopped, dialog ended with IDOK) once.
//
// The time-out rule compares the whole elapsed time with the time-out, so a
// time-out of 59 s or more closes the window too (about time-out + 1 s after
// set-up); a negative time-out closes it on the first tick.
//
// Which rule closed the window goes to the diagnostic log.
//
// UI thread only. The window's side comes in as ILoadingTickTarget so the
// rules run over fakes.
#include <cstdint>

#include "log/DiagnosticLog.h"
#include "platform/Clock.h"

class ILoadingTickTarget {
 public:
  virtual ~ILoadingTickTarget() = default;
  // Shows `position` on the bar (0 to 100).
  virtual void SetBarPosition(int position) = 0;
  // Whether the launch's game shows its window; see
  // CGameWindowDetection::GameWindowShown.
  virtual bool GameWindowShown() = 0;
  virtual void HideAnimation() = 0;
  virtual void KillTimer(unsigned timerId) = 0;
  virtual void EndDialog(int result) = 0;
};

class CLoadingTick {
 public:
  static constexpr unsigned kTimerId = 10;
  static constexpr unsigned kPeriodMs = 1000;
  static constexpr int kStep = 10;
  static constexpr int kCap = 100;
  static constexpr int kIdOk = 1;

  CLoadingTick(platform::IClock& clock, ILoadingTickTarget& target,
               IDiagnosticLog& log = NoDiagnosticLog());

  // Set-up: notes the wall-clock start of the elapsed time.
  void Start();
  // The timer handler; ticks for timer 10 and ignores any other.
  void OnTimer(unsigned timerId);
  bool Closed() const { return m_closed; }

  int m_progress = 0;
  std::int32_t m_timeout = 0;
  std::int64_t m_startTime = 0;
  std::int64_t m_elapsed = 0;

 private:
  void Tick();
  void Close();

  platform::IClock& m_clock;
  ILoadingTickTarget& m_target;
  IDiagnosticLog& m_log;
  bool m_closed = false;
};
