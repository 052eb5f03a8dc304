#include "window/LoadingDlg.h"

#include <algorithm>
#include <utility>

namespace {

using platform::CDC;
using platform::CRect;
using platform::Intersection;

// An empty operand is left out, not merged. OnPaint starts from the zero rectangle, and merging
// that with a bar at {0, 227, 410, 237} would stretch the area up to the top edge.
CRect Union(const CRect& a, const CRect& b) {
  if (a.IsRectEmpty()) return b;
  if (b.IsRectEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The stock DEFAULT_GUI_FONT as a description: "MS Shell Dlg", 8 points at
// 96 dpi (an em of 11 pixels), regular.
platform::CFontSpec DefaultGuiFont() {
  platform::CFontSpec font;
  font.faceName = L"MS Shell Dlg";
  font.height = -11;
  font.bold = false;
  return font;
}

// A positive LOGFONT height: the cell height (ascent plus descent).
constexpr int kStatusCellHeight = 17;

// Pixels per inch of the layout's sizes, and the densest scale drawn (500 %).
constexpr int kBaseDpi = 96;
constexpr int kMaxDpi = 480;

// The controls' places in the window at 96 dpi.
constexpr CRect kAnimationRect{181, 75, 181 + 48, 75 + 48};
constexpr CRect kBarRect{0, 227, 410, 237};
constexpr CRect kStatusRect{80, 140, 380, 170};

constexpr int kDialogBaseBrush = platform::kColorBtnFace;

// What the animation's pictures may take in the window system, at four bytes
// a pixel: the loading GIF's 18 frames even at 500 %, with room to spare.
constexpr std::int64_t kMaxAnimationPictureBytes = std::int64_t{8} << 20;

}  // namespace

CLoadingDlg::CLoadingDlg(platform::IUserInterface& ui, ILoadingResources& resources,
                         platform::IClock& clock, platform::IProcessList& processes,
                         platform::IWindowList& windows, IDiagnosticLog& log)
    : m_hIcon(resources.LoadIcon(platform::IDI_MAINFRAME)),
      m_tick(clock, *this, log),
      m_ui(ui),
      m_resources(resources),
      m_detection(processes, windows, log) {}

CLoadingDlg::~CLoadingDlg() {
  // The playback thread may still call the repaint hook until it has ended.
  DestroyAnimation();
  m_window.reset();
}

void CLoadingDlg::DestroyAnimation() {
  m_animation.OnDestroy();
  m_animationFrames.reset();
}

void CLoadingDlg::SetLaunchFields(const std::wstring& gameCode, const std::wstring& processName,
                                  std::int32_t timeout) {
  m_detection.SetGame(gameCode, processName);
  m_tick.m_timeout = timeout;
}

platform::CFontSpec CLoadingDlg::StatusFont(int dpi) {
  platform::CFontSpec font = DefaultGuiFont();
  font.faceName = L"맑은 고딕";
  font.bold = true;
  font.height =
      dpi <= kBaseDpi ? kStatusCellHeight : platform::MulDiv(kStatusCellHeight, dpi, kBaseDpi);
  // Where the face is missing, fontconfig picks one that covers Korean.
  font.language = "ko";
  return font;
}

void CLoadingDlg::PrepareDrawing() {
  platform::CBitmap surface;
  if (!surface.CreateBitmap(kWidth, kStatusCellHeight * 2)) return;
  platform::CDC dc(surface);
  dc.SelectFont(StatusFont(kBaseDpi));
  dc.SetBkMode(platform::kBkTransparent);
  dc.SetTextColor(kStatusColor);
  dc.DrawTextLine(kStatusText, {0, 0, kWidth, kStatusCellHeight * 2},
                  platform::kDtLeft | platform::kDtTop | platform::kDtSingleLine);
}

// Sizes are written for 96 dpi. At 144 dpi a length of 410 becomes 615; at 96 dpi it stays as it
// is.
int CLoadingDlg::Scale(int length) const {
  return m_dpi <= kBaseDpi ? length : platform::MulDiv(length, m_dpi, kBaseDpi);
}

CRect CLoadingDlg::Scale(const CRect& rect) const {
  // Each edge on its own, so that neighbouring rectangles stay neighbours.
  return {Scale(rect.left), Scale(rect.top), Scale(rect.right), Scale(rect.bottom)};
}

int CLoadingDlg::FitDpi(const platform::MonitorInfo& monitor) {
  int dpi = std::clamp(monitor.dpi, kBaseDpi, kMaxDpi);
  // The whole window shows on the work area it is on: the largest scale at
  // which it fits there, never below today's size. An area of no size is one
  // the desktop did not tell.
  const platform::MonitorArea& area = monitor.workArea;
  if (area.width > 0 && area.height > 0) {
    while (dpi > kBaseDpi && (platform::MulDiv(kWidth, dpi, kBaseDpi) > area.width ||
                              platform::MulDiv(kHeight, dpi, kBaseDpi) > area.height)) {
      --dpi;
    }
  }
  return dpi;
}

int CLoadingDlg::DoModal() {
  m_dpi = FitDpi(m_ui.PrimaryMonitor());
  m_clientWidth = Scale(kWidth);
  m_clientHeight = Scale(kHeight);
  platform::WindowOptions options;
  options.width = m_clientWidth;
  options.height = m_clientHeight;
  options.undecorated = true;
  options.splash = true;
  m_window = m_ui.CreateTopLevelWindow(options, *this);
  if (!m_window) return -1;
  if (!m_frame.CreateBitmap(m_clientWidth, m_clientHeight)) {
    m_window.reset();
    return -1;
  }
  OnInitDialog();
  m_window->Show();
  if (m_shownHook) std::exchange(m_shownHook, nullptr)();
  const int result = m_window->RunModal();
  // Destroying the window stops the animation first: its thread may ask for
  // repaints, or show its pictures, until then.
  DestroyAnimation();
  m_window.reset();
  return result;
}

// Gives each control its own dirty bit, so that OnPaint can tell which one asked. The hooks must
// be in place before SetupLayout starts playback, or the first frames would request no repaint.
void CLoadingDlg::DoDataExchange() {
  m_animation.SetInvalidateHook([this] { MarkDirty(kDirtyAnimation); });
  m_statusText.SetInvalidateHook([this] { MarkDirty(kDirtyStatus); });
  m_progressBar.SetInvalidateHook([this] { MarkDirty(kDirtyBar); });
}

bool CLoadingDlg::OnInitDialog() {
  DoDataExchange();
  std::vector<platform::PixelImage> icons;
  for (const platform::IconImage& image : m_hIcon) {
    // The entry points at the pixels held in m_hIcon and copies none. A row is width * 4 bytes,
    // one 32-bit value per pixel.
    icons.push_back({reinterpret_cast<const std::uint8_t*>(image.argb.data()), image.width,
                     image.height, image.width * 4});
  }
  m_window->SetIcon(icons);
  m_window->SetTitle(kTitle);
  SetupLayout();
  m_window->SetToolWindow(true);
  m_window->SetTimer(CLoadingTick::kTimerId, CLoadingTick::kPeriodMs);
  return true;
}

void CLoadingDlg::SetupLayout() {
  if (!m_resources.LoadBitmap(platform::IDB_BACKGROUND, m_backgroundBitmap))
    m_backgroundBitmap.DeleteObject();

  m_window->Move(0, 0, m_clientWidth, m_clientHeight);
  m_window->CenterWindow();

  // The control takes a copy of the bytes; the resource stays untouched.
  const std::span<const std::uint8_t> gif =
      m_resources.FindResource(std::wstring(platform::kResourceGif), platform::IDR_LOADING_GIF);
  bool play = false;
  if (!gif.empty()) {
    const std::vector<std::uint8_t> block(gif.begin(), gif.end());
    play = m_animation.LoadFromMemory(block.data(), block.size()) && m_animation.IsLoaded();
  }
  m_animation.MoveWindow(Scale(kAnimationRect));
  m_animation.ShowWindow(true);

  m_progressBar.m_lower = 0;
  m_progressBar.m_upper = 100;
  m_progressBar.m_position = 0;
  m_progressBar.SetRange(0, 100);
  m_progressBar.m_textColor = 0xFFFFFF;
  m_progressBar.m_startColor = 0x2DD4FE;
  m_progressBar.m_endColor = 0x242221;
  m_progressBar.m_backColor = 0x242221;
  m_progressBar.m_position = m_tick.m_progress;
  m_progressBar.SetPos(m_tick.m_progress);
  m_progressBar.MoveWindow(Scale(kBarRect));

  m_statusLogFont = StatusFont(m_dpi);
  m_statusFont = m_statusLogFont;
  m_statusText.SetFont(*m_statusFont, true);
  m_statusText.MoveWindow(Scale(kStatusRect));
  m_statusText.SetWindowText(kStatusText);
  // A screen reader reads the window by the status line and the bar.
  m_window->SetAccessibleText(kStatusText);
  TellReadersOfTheBar();

  // Started once the layout is whole: its pictures are composed from it.
  if (play) {
    PrepareAnimationFrames();
    m_animation.StartPlayback();
  }

  m_tick.Start();
  m_window->BringToFrontOnce();
}

// The status text is drawn in transparent mode, so the picture painted by OnEraseBkgnd stays
// visible between the letters. PaintControl asks for the status text only; the face colour is the
// answer for any other control.
CBrushChoice CLoadingDlg::OnCtlColor(CDC& dc, const CControlWnd& control) {
  const CBrushChoice base{false, platform::GetSysColor(kDialogBaseBrush)};
  if (&control != &m_statusText) return base;
  dc.SetBkMode(platform::kBkTransparent);
  dc.SetTextColor(kStatusColor);
  return CBrushChoice{true, 0};
}

bool CLoadingDlg::OnEraseBkgnd(CDC& dc) {
  if (!m_backgroundBitmap.IsValid()) return true;
  const CRect client{0, 0, m_window ? m_window->Width() : m_clientWidth,
                     m_window ? m_window->Height() : m_clientHeight};
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  // A picture stretched to a dense monitor is filtered, not pixel-doubled.
  const int oldMode = dc.SetStretchBltMode(client.Width() == m_backgroundBitmap.Width() &&
                                                   client.Height() == m_backgroundBitmap.Height()
                                               ? platform::kStretchColorOnColor
                                               : platform::kStretchHalftone);
  platform::CBitmap* old = memory.SelectObject(&m_backgroundBitmap);
  // The whole picture is mapped to the whole client area even for a partial repaint. The clip set
  // by PaintArea limits what changes, so the repainted part lines up with the rest.
  dc.StretchBlt(0, 0, client.Width(), client.Height(), memory, 0, 0, m_backgroundBitmap.Width(),
                m_backgroundBitmap.Height());
  dc.SetStretchBltMode(oldMode);
  // The picture is taken out of the memory DC before that DC is destroyed, since the bitmap
  // outlives it and is selected again at the next paint.
  memory.SelectObject(old);
  return true;
}

void CLoadingDlg::OnPaint(bool exposed) {
  const bool minimized = m_window->IsMinimized();
  // The pictures show only where the animation would be drawn.
  if (m_animationFrames) m_animationFrames->SetShown(!minimized && m_animation.IsWindowVisible());
  if (minimized) {
    PaintMinimized();
    return;
  }
  const unsigned dirty = m_dirty.exchange(0);
  CRect area;
  if (exposed || dirty == 0 || (dirty & kDirtyAll) != 0) {
    // An exposure (or a wake-up of unknown origin): the whole window.
    area = {0, 0, m_clientWidth, m_clientHeight};
  } else {
    if (dirty & kDirtyAnimation) area = Union(area, m_animation.GetWindowRect());
    if (dirty & kDirtyStatus) area = Union(area, m_statusText.GetWindowRect());
    if (dirty & kDirtyBar) area = Union(area, m_progressBar.GetWindowRect());
  }
  PaintArea(Intersection(area, {0, 0, m_clientWidth, m_clientHeight}));
}

void CLoadingDlg::ComposeArea(const CRect& dirty) {
  CDC dc(m_frame);
  dc.SetClipRect(dirty);
  OnEraseBkgnd(dc);
  PaintControl(dc, m_animation, dirty);
  PaintControl(dc, m_statusText, dirty);
  PaintControl(dc, m_progressBar, dirty);
}

// Each step of the loop is composed as a repaint would compose it, so the
// window shows the same pixels either way. Only an animation that nothing else
// draws over has fixed pictures.
void CLoadingDlg::PrepareAnimationFrames() {
  const CRect rect =
      Intersection(m_animation.GetWindowRect(), {0, 0, m_clientWidth, m_clientHeight});
  if (rect.IsRectEmpty() || !m_frame.IsValid() || !m_animation.IsWindowVisible()) return;
  for (const CControlWnd* other : {static_cast<const CControlWnd*>(&m_statusText),
                                   static_cast<const CControlWnd*>(&m_progressBar)}) {
    if (other->IsWindowVisible() && !Intersection(other->GetWindowRect(), rect).IsRectEmpty())
      return;
  }
  std::unique_ptr<platform::IWindowFrames> frames =
      m_window->CreateFrames(rect.left, rect.top, rect.Width(), rect.Height());
  if (!frames) return;
  platform::IWindowFrames* const pictures = frames.get();
  const std::size_t maxPictures = static_cast<std::size_t>(
      kMaxAnimationPictureBytes / (std::int64_t{rect.Width()} * rect.Height() * 4));
  const bool kept = m_animation.ComposeAhead(
      maxPictures,
      [&] {
        ComposeArea(rect);
        const auto* bits = reinterpret_cast<const std::uint8_t*>(m_frame.Bits());
        const platform::PixelImage image{
            bits + static_cast<std::ptrdiff_t>(rect.top) * m_frame.Stride() + rect.left * 4,
            rect.Width(), rect.Height(), m_frame.Stride()};
        return pictures->Add(image);
      },
      [pictures](std::size_t picture) { pictures->Show(picture); });
  if (kept) m_animationFrames = std::move(frames);
}

void CLoadingDlg::PaintArea(const CRect& dirty) {
  if (dirty.IsRectEmpty() || !m_frame.IsValid()) return;
  ComposeArea(dirty);
  const platform::PixelImage image{reinterpret_cast<const std::uint8_t*>(m_frame.Bits()),
                                   m_frame.Width(), m_frame.Height(), m_frame.Stride()};
  m_window->Present(image, dirty.left, dirty.top, dirty.Width(), dirty.Height());
}

void CLoadingDlg::PaintControl(CDC& dc, CControlWnd& control, const CRect& dirty) {
  if (!control.IsWindowVisible()) return;
  const CRect rect = control.GetWindowRect();
  const CRect clip = Intersection(rect, dirty);
  if (clip.IsRectEmpty()) return;
  dc.SetViewportOrg(rect.left, rect.top);
  dc.SetClipRect(clip);
  if (&control == &m_statusText) {
    const CBrushChoice brush = OnCtlColor(dc, control);
    m_statusText.Paint(dc, brush);
  } else if (&control == &m_animation && m_dpi > kBaseDpi) {
    PaintScaledAnimation(dc);
  } else {
    control.OnEraseBkgnd(&dc);
    control.OnPaint(dc);
  }
  dc.SetViewportOrg(0, 0);
  dc.SetClipRect(dirty);
}

// Draws the current frame unscaled into m_animationFrame, then stretches it over the control's
// client area. The bitmap is kept between calls and recreated only when the picture size changes,
// so it has to be erased before each frame.
void CLoadingDlg::PaintScaledAnimation(CDC& dc) {
  // The control draws its frames at the picture's own size.
  const int width = m_animation.Width();
  const int height = m_animation.Height();
  if (width <= 0 || height <= 0) return;
  if (m_animationFrame.Width() != width || m_animationFrame.Height() != height) {
    if (!m_animationFrame.CreateBitmap(width, height)) return;
  }
  CDC own(m_animationFrame);
  m_animation.OnEraseBkgnd(&own);
  m_animation.OnPaint(own);
  const CRect client = m_animation.GetClientRect();
  const int oldMode = dc.SetStretchBltMode(platform::kStretchHalftone);
  dc.StretchBlt(0, 0, client.Width(), client.Height(), own, 0, 0, width, height);
  dc.SetStretchBltMode(oldMode);
}

// A minimised window shows its icon centred, as the framework's dialogs do.
void CLoadingDlg::PaintMinimized() {
  if (!m_frame.IsValid()) return;
  CDC dc(m_frame);
  const platform::COLORREF face = platform::GetSysColor(kDialogBaseBrush);
  dc.FillSolidRect({0, 0, m_clientWidth, m_clientHeight}, face);
  // The first (large) icon image, blended over the face colour at the centre.
  if (!m_hIcon.empty() &&
      m_hIcon[0].argb.size() == static_cast<std::size_t>(m_hIcon[0].width) *
                                    static_cast<std::size_t>(m_hIcon[0].height)) {
    const platform::IconImage& icon = m_hIcon[0];
    // The added 1 rounds an odd remainder up: 5 spare pixels put the icon at 3, and 4 put it at 2.
    const int left = (m_clientWidth - icon.width + 1) / 2;
    const int top = (m_clientHeight - icon.height + 1) / 2;
    for (int y = 0; y < icon.height; ++y) {
      for (int x = 0; x < icon.width; ++x) {
        const std::uint32_t argb =
            icon.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(icon.width) +
                      static_cast<std::size_t>(x)];
        const std::uint32_t alpha = argb >> 24;
        // Fully transparent pixels keep the face colour filled in above.
        if (alpha == 0) continue;
        auto blend = [alpha](std::uint32_t over, std::uint32_t under) {
          // Adding 127 rounds to the nearest value: colour 10 at alpha 200 over 0 is 2000 / 255,
          // about 7.8, and gives 8 instead of 7.
          return static_cast<std::uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
        };
        const platform::COLORREF pixel =
            platform::MakeRgb(blend((argb >> 16) & 0xFF, platform::RedOf(face)),
                              blend((argb >> 8) & 0xFF, platform::GreenOf(face)),
                              blend(argb & 0xFF, platform::BlueOf(face)));
        dc.FillSolidRect({left + x, top + y, left + x + 1, top + y + 1}, pixel);
      }
    }
  }
  const platform::PixelImage image{reinterpret_cast<const std::uint8_t*>(m_frame.Bits()),
                                   m_frame.Width(), m_frame.Height(), m_frame.Stride()};
  m_window->Present(image, 0, 0, m_clientWidth, m_clientHeight);
}

void CLoadingDlg::OnTimer(unsigned timerId) { m_tick.OnTimer(timerId); }

// The layout drawn anew at the monitor's density, the window at the place
// suggested and kept on that monitor's work area. The animation's kept
// pictures are of the old scale and are shown by its thread as it plays, so a
// window with them keeps its scale and only moves.
void CLoadingDlg::OnDpiChanged(const platform::MonitorInfo& monitor,
                               const platform::MonitorArea& suggested) {
  if (!m_window) return;
  const int dpi = m_animationFrames ? m_dpi : FitDpi(monitor);
  if (dpi != m_dpi) {
    const int width = platform::MulDiv(kWidth, dpi, kBaseDpi);
    const int height = platform::MulDiv(kHeight, dpi, kBaseDpi);
    platform::CBitmap frame;
    // Without memory for the new frame the window stays as it was drawn.
    if (frame.CreateBitmap(width, height)) {
      m_frame = std::move(frame);
      m_dpi = dpi;
      m_clientWidth = Scale(kWidth);
      m_clientHeight = Scale(kHeight);
      m_animation.MoveWindow(Scale(kAnimationRect));
      m_progressBar.MoveWindow(Scale(kBarRect));
      m_statusLogFont.height = Scale(kStatusCellHeight);
      m_statusFont = m_statusLogFont;
      m_statusText.SetFont(*m_statusFont, true);
      m_statusText.MoveWindow(Scale(kStatusRect));
    }
  }
  // The top-left corner on the work area, the rest as far as it fits.
  const platform::MonitorArea& area = monitor.workArea;
  int x = suggested.x;
  int y = suggested.y;
  if (area.width > 0 && area.height > 0) {
    x = std::max(area.x, std::min(x, area.x + area.width - m_clientWidth));
    y = std::max(area.y, std::min(y, area.y + area.height - m_clientHeight));
  }
  m_window->Move(x, y, m_clientWidth, m_clientHeight);
  TellReadersOfTheBar();
  MarkDirty(kDirtyAll);
}

// Close requests (the window manager's close, Alt+F4, another program) are
// ignored: only the tick ends the window.
void CLoadingDlg::OnClose() {}

bool CLoadingDlg::PreTranslateKey(unsigned virtualKey, bool) {
  // Enter and Escape would reach the dialog's default OK and Cancel.
  return virtualKey == platform::kVkReturn || virtualKey == platform::kVkEscape;
}

bool CLoadingDlg::GameWindowShown() { return m_detection.GameWindowShown(); }

void CLoadingDlg::SetBarPosition(int position) {
  // A progress control repaints on PBM_SETPOS only when the position moves:
  // the capped bar of the later ticks costs no repaint.
  const bool moves = position != m_progressBar.GetPos() || position != m_progressBar.m_position;
  m_progressBar.m_position = position;
  if (moves) {
    m_progressBar.SetPos(position);
    TellReadersOfTheBar();
  }
}

void CLoadingDlg::TellReadersOfTheBar() {
  const int lower = m_progressBar.m_lower;
  const int upper = m_progressBar.m_upper;
  const int percent =
      upper > lower ? std::clamp(static_cast<int>((std::int64_t{m_progressBar.m_position} - lower) *
                                                  100 / (std::int64_t{upper} - lower)),
                                 0, 100)
                    : 0;
  // Only the part inside the window shows.
  const CRect bar =
      Intersection(m_progressBar.GetWindowRect(), {0, 0, m_clientWidth, m_clientHeight});
  m_window->SetAccessibleProgress(bar.left, bar.top, bar.Width(), bar.Height(), percent);
}

void CLoadingDlg::HideAnimation() {
  if (m_animationFrames) m_animationFrames->SetShown(false);
  m_animation.ShowWindow(false);
}

void CLoadingDlg::KillTimer(unsigned timerId) { m_window->KillTimer(timerId); }

// Like KillTimer, uses m_window unchecked, so it may be called only while DoModal has the window
// open.
void CLoadingDlg::EndDialog(int result) { m_window->EndModal(result); }

// The bit is set before the repaint is requested. In the reverse order a paint could run in
// between, find no bit and redraw the whole window.
void CLoadingDlg::MarkDirty(unsigned bits) {
  m_dirty.fetch_or(bits);
  if (m_window) m_window->Invalidate();
}
