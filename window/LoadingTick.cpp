#include "window/LoadingTick.h"

CLoadingTick::CLoadingTick(platform::IClock& clock, ILoadingTickTarget& target, IDiagnosticLog& log)
    : m_clock(clock), m_target(target), m_log(log) {}

void CLoadingTick::Start() { m_startTime = m_clock.Time64(); }

void CLoadingTick::OnTimer(unsigned timerId) {
  if (timerId == kTimerId) Tick();
}

void CLoadingTick::Tick() {
  m_progress += kStep;
  if (m_progress >= kCap) m_progress = kCap;
  m_target.SetBarPosition(m_progress);

  if (m_target.GameWindowShown() && !m_closed) {
    m_log.Write("window: closing: the game's window is up");
    Close();
  }

  m_elapsed = m_clock.Time64() - m_startTime;
  // The whole elapsed time, not its seconds part: with the latter a time-out of
  // 59 or more could never be exceeded and the window would stay for good.
  if (m_elapsed > m_timeout && !m_closed) {
    LogPrintf(m_log, "window: closing: time-out, %d s elapsed, time-out %d s",
              static_cast<int>(m_elapsed), static_cast<int>(m_timeout));
    Close();
  }
}

void CLoadingTick::Close() {
  if (m_closed) return;
  m_closed = true;
  m_target.SetBarPosition(kCap);
  m_target.HideAnimation();
  m_target.KillTimer(kTimerId);
  m_target.EndDialog(kIdOk);
}
