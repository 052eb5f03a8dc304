// The loading window itself on the Win32 backend when the density under it
// changes: what the system sends (WM_DPICHANGED) lays it out anew, drawn whole
// at the new size at the suggested place. Wine has one density for every
// monitor and never sends it, so the test sends it as the system would.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/ProcessList.h"
#include "platform/WindowList.h"
#include "window/LoadingUi.h"

namespace {

COLORREF Colour(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

TEST(LoadingWindowOnWin32, ANewDensityDrawsTheWholeWindowAnewWhereSuggested) {
  CLoadingUi ui(platform::OpenUserInterface, platform::SystemClock(), platform::SystemProcessList(),
                platform::SystemWindowList());
  ASSERT_TRUE(ui.InitUserInterface());
  std::unique_ptr<ILoadingWindow> dialog = ui.CreateLoadingWindow();
  ASSERT_TRUE(dialog);
  dialog->SetLaunchFields(L"demo", L"absent.exe", -1);  // closes on its first tick
  RECT placed{};
  std::vector<COLORREF> barRows;
  COLORREF aboveTheBar = 0;
  dialog->SetShownHook([&] {
    HWND window = FindWindowW(L"DOZizizoz", L"Tarn Game Starter");
    ASSERT_NE(window, nullptr);
    // 150 %: 615 x 345, suggested partly past the work area's right edge.
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    RECT suggested{work.right - 300, work.top + 10, work.right - 300 + 615, work.top + 10 + 345};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(window, &placed);
    EXPECT_EQ(placed.left, work.right - 615);
    EXPECT_EQ(placed.top, work.top + 10);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(window);
    // Only the bar's top four rows show, along the bottom edge at the right.
    for (int row = 341; row < 345; ++row) barRows.push_back(GetPixel(dc, 610, row));
    aboveTheBar = GetPixel(dc, 610, 339);
    ReleaseDC(window, dc);
  });
  EXPECT_EQ(dialog->DoModal(), 1);
  EXPECT_EQ(placed.right - placed.left, 615);
  EXPECT_EQ(placed.bottom - placed.top, 345);
  const std::vector<COLORREF> bar(4, Colour(0x212224));
  EXPECT_EQ(barRows, bar);
  EXPECT_NE(aboveTheBar, Colour(0x212224));
  ui.ShutdownUserInterface();
}

}  // namespace
