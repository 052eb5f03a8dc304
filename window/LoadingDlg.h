#pragma once
// The loading window: a borderless 410 x 230 tool window with a background
// picture, a 48 x 48 animation, one status line and a thin progress bar along
// its bottom edge. It ticks once a second (CLoadingTick) and closes itself when
// the game's main window is up or the time-out has passed; the user cannot
// close it.
//
// Painting composes the background and the controls into one off-screen
// frame and presents the changed part with one copy. The animation's loop is
// composed once, before it plays, into pictures the window keeps
// (IWindowFrames): its playback thread then shows each frame itself, with one
// copy, and the UI thread is not woken for it. Where the window keeps none
// (or not that many), the thread only asks for a repaint (an atomic flag and
// the window's wake-up) and the frame is composed and presented as above.
// Everything else runs on the UI thread inside DoModal.
//
// A missing background, animation or font leaves the rest working; nothing is
// ever shown as an error.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controls/gif/GifPicture.h"
#include "controls/progress/GradientProgressCtrl.h"
#include "platform/Clock.h"
#include "platform/Drawing.h"
#include "platform/ProcessList.h"
#include "platform/Resources.h"
#include "platform/Window.h"
#include "platform/WindowList.h"
#include "window/GameWindowDetection.h"
#include "window/LoadingTick.h"
#include "window/LoadingWindow.h"
#include "window/StaticText.h"

// The pictures the window carries. Each lookup fails on its own (false, empty).
class ILoadingResources {
 public:
  virtual ~ILoadingResources() = default;
  // Bitmap resource `id` into `bitmap`.
  virtual bool LoadBitmap(int id, platform::CBitmap& bitmap) = 0;
  // The bytes of resource `id` of `type`; empty when there is none.
  virtual std::span<const std::uint8_t> FindResource(const std::wstring& type, int id) = 0;
  // The images of icon `id`, largest first.
  virtual std::vector<platform::IconImage> LoadIcon(int id) = 0;
};

class CLoadingDlg final : public ILoadingWindow,
                          private platform::IWindowHandler,
                          private ILoadingTickTarget {
 public:
  static constexpr int kWidth = 410;
  static constexpr int kHeight = 230;
  static constexpr const wchar_t* kTitle = L"Tarn Game Starter";
  static constexpr const wchar_t* kStatusText = L"설치 준비 중입니다. 잠시만 기다려주세요.";
  static constexpr platform::COLORREF kStatusColor = 0xF2F2F2;
  // The status line's font at `dpi` (96 and above).
  static platform::CFontSpec StatusFont(int dpi);
  // Draws the status line once on a memory surface at 96 dpi, so that what
  // drawing text loads on its first use (the platform's font configuration,
  // the face) is loaded without any window; the window later draws sooner.
  static void PrepareDrawing();

  CLoadingDlg(platform::IUserInterface& ui, ILoadingResources& resources, platform::IClock& clock,
              platform::IProcessList& processes, platform::IWindowList& windows,
              IDiagnosticLog& log = NoDiagnosticLog());
  ~CLoadingDlg() override;
  CLoadingDlg(const CLoadingDlg&) = delete;
  CLoadingDlg& operator=(const CLoadingDlg&) = delete;

  void SetLaunchFields(const std::wstring& gameCode, const std::wstring& processName,
                       std::int32_t timeout) override;
  // Creates the window, sets it up, runs it until a closing rule ends it and
  // destroys it. IDOK, or -1 when the window could not be created.
  int DoModal() override;
  void SetShownHook(std::function<void()> shown) override { m_shownHook = std::move(shown); }

  bool OnInitDialog();
  void SetupLayout();
  bool OnEraseBkgnd(platform::CDC& dc);
  CBrushChoice OnCtlColor(platform::CDC& dc, const CControlWnd& control);
  bool GameWindowShown() override;

  // The dialog's own members; the tick's values live in m_tick.
  std::vector<platform::IconImage> m_hIcon;
  platform::CFontSpec m_statusLogFont;
  std::optional<platform::CFontSpec> m_statusFont;
  platform::CBitmap m_backgroundBitmap;
  CGifPicture m_animation;
  CStaticText m_statusText;
  CGradientProgressCtrl m_progressBar;
  CLoadingTick m_tick;

  // The last composed frame, for tests that read pixels back.
  const platform::CBitmap& Frame() const { return m_frame; }

  // A length of the layout above in device pixels: on a dense monitor (more
  // than 96 pixels per inch) everything is drawn at dpi / 96 of its size, the
  // dpi lowered as far as the window needs to fit its work area.
  int Scale(int length) const;
  platform::CRect Scale(const platform::CRect& rect) const;

 private:
  // platform::IWindowHandler
  void OnPaint(bool exposed) override;
  void OnTimer(unsigned timerId) override;
  void OnClose() override;
  bool PreTranslateKey(unsigned virtualKey, bool alt) override;
  void OnDpiChanged(const platform::MonitorInfo& monitor,
                    const platform::MonitorArea& suggested) override;

  // ILoadingTickTarget
  void SetBarPosition(int position) override;
  void HideAnimation() override;
  void KillTimer(unsigned timerId) override;
  void EndDialog(int result) override;

  void DoDataExchange();
  // The density the window is drawn at on `monitor`: its own, lowered as far
  // as the window needs to fit the monitor's work area.
  static int FitDpi(const platform::MonitorInfo& monitor);
  // The bar's place and value, as a screen reader reads them.
  void TellReadersOfTheBar();
  // Composes `dirty` (client coordinates) of the frame and presents it.
  void PaintArea(const platform::CRect& dirty);
  // Composes `dirty` (client coordinates) of the frame.
  void ComposeArea(const platform::CRect& dirty);
  // The animation's pictures for the window, before playback starts.
  void PrepareAnimationFrames();
  // Stops the animation and lets its pictures go, before the window goes.
  void DestroyAnimation();
  void PaintControl(platform::CDC& dc, CControlWnd& control, const platform::CRect& dirty);
  // The animation at its own size, stretched smoothly over its scaled rectangle.
  void PaintScaledAnimation(platform::CDC& dc);
  void PaintMinimized();

  // Bits of controls that asked for a repaint, set from any thread.
  enum : unsigned { kDirtyAnimation = 1, kDirtyStatus = 2, kDirtyBar = 4, kDirtyAll = 8 };
  void MarkDirty(unsigned bits);

  platform::IUserInterface& m_ui;
  ILoadingResources& m_resources;
  CGameWindowDetection m_detection;
  std::unique_ptr<platform::IWindow> m_window;
  std::function<void()> m_shownHook;  // runs once, right after the first Show
  std::atomic<unsigned> m_dirty{0};
  int m_dpi = 96;
  int m_clientWidth = kWidth;
  int m_clientHeight = kHeight;
  platform::CBitmap m_frame;
  platform::CBitmap m_animationFrame;
  // The animation's loop kept by the window; null when it is drawn and presented.
  std::unique_ptr<platform::IWindowFrames> m_animationFrames;
};
