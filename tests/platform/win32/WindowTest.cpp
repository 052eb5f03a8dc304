// The Win32 window: what Present puts on the screen, its icons, and close requests.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/Window.h"

namespace {

struct Handler final : platform::IWindowHandler {
  void OnPaint(bool) override {}
  void OnTimer(unsigned) override {}
  void OnClose() override { ++closeRequests; }
  bool PreTranslateKey(unsigned, bool) override { return false; }
  void OnDpiChanged(const platform::MonitorInfo& monitor,
                    const platform::MonitorArea& suggested) override {
    dpiChanges.push_back({monitor, suggested});
  }
  int closeRequests = 0;
  std::vector<std::pair<platform::MonitorInfo, platform::MonitorArea>> dpiChanges;
};

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = platform::OpenUserInterface();
    ASSERT_TRUE(ui);
    platform::WindowOptions options;
    options.title = L"window test";
    options.width = 64;
    options.height = 64;
    window = ui->CreateTopLevelWindow(options, handler);
    ASSERT_TRUE(window);
    window->Move(0, 0, 64, 64);
    window->Show();
    // The native handle is looked up by class name and title, so the title must match the one in
    // the options above.
    handle = FindWindowW(L"DOZizizoz", L"window test");
    ASSERT_NE(handle, nullptr);
  }

  // Members are destroyed in reverse order: the window goes first, then the interface, and the
  // handler outlives both.
  Handler handler;
  std::unique_ptr<platform::IUserInterface> ui;
  std::unique_ptr<platform::IWindow> window;
  HWND handle = nullptr;
};

// A rectangle near the top lands at its own place with its own rows, however
// GDI counts a top-down image's rows.
TEST_F(Win32WindowTest, PresentCopiesTheRectangleToTheSamePlace) {
  std::vector<std::uint32_t> pixels(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x)
      pixels[static_cast<std::size_t>(y * 64 + x)] = y < 32 ? 0xFF0000 : 0x0000FF;
  }
  // The last value is the row length in bytes: 64 pixels of 4 bytes each.
  const platform::PixelImage image{reinterpret_cast<const std::uint8_t*>(pixels.data()), 64, 64,
                                   256};
  window->Present(image, 0, 0, 64, 64);
  for (int y = 4; y < 12; ++y) {
    for (int x = 4; x < 12; ++x) pixels[static_cast<std::size_t>(y * 64 + x)] = 0x00FF00;
  }
  // Only the green square is presented again. If its source rows were counted from the bottom,
  // rows 4 to 11 would be read as 52 to 59 and blue would appear at (6, 6).
  window->Present(image, 4, 4, 8, 8);
  HDC dc = GetDC(handle);
  const COLORREF inside = GetPixel(dc, 6, 6);
  const COLORREF top = GetPixel(dc, 20, 20);
  const COLORREF bottom = GetPixel(dc, 20, 50);
  ReleaseDC(handle, dc);
  EXPECT_EQ(inside, RGB(0, 255, 0));
  EXPECT_EQ(top, RGB(255, 0, 0));
  EXPECT_EQ(bottom, RGB(0, 0, 255));
}

int IconWidth(HWND window, WPARAM kind) {
  const auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, kind, 0));
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// Each of the two icons gets the image nearest its own size; a single image,
// small or large, serves as both (a lone small image once left no large icon).
TEST_F(Win32WindowTest, EachIconGetsTheImageNearestItsSize) {
  const int large = GetSystemMetrics(SM_CXICON);
  const int small = GetSystemMetrics(SM_CXSMICON);
  ASSERT_GT(large, small);
  struct Row {
    std::vector<int> sizes;  // largest first, as the resources give them
    int expectedLarge;
    int expectedSmall;
  };
  const Row rows[] = {
      {{large, small}, large, small},
      {{small}, small, small},
      {{large * 2, large + small}, large + small, large + small},
      {{large * 2, large, small}, large, small},
  };
  for (const Row& row : rows) {
    std::vector<std::vector<std::uint32_t>> pixels;
    std::vector<platform::PixelImage> images;
    for (const int size : row.sizes) {
      pixels.emplace_back(static_cast<std::size_t>(size * size), 0xFF2080C0u);
    }
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      images.push_back({reinterpret_cast<const std::uint8_t*>(pixels[i].data()), row.sizes[i],
                        row.sizes[i], row.sizes[i] * 4});
    }
    window->SetIcon(images);
    SCOPED_TRACE(row.sizes.size());
    EXPECT_EQ(IconWidth(handle, ICON_BIG), row.expectedLarge);
    EXPECT_EQ(IconWidth(handle, ICON_SMALL), row.expectedSmall);
  }
}

TEST_F(Win32WindowTest, CloseRequestsGoToTheHandlerAndLeaveTheWindow) {
  // SendMessageW returns only after the window has handled the message, so the count is complete
  // when it is checked.
  SendMessageW(handle, WM_CLOSE, 0, 0);
  SendMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);  // Alt+F4 through the system menu
  EXPECT_EQ(handler.closeRequests, 2);
  // The default handling of WM_CLOSE would destroy the window; here the decision is left to the
  // handler, which merely counts.
  EXPECT_TRUE(IsWindow(handle));
}

// What the system sends when the window lands on a monitor of another scale
// reaches the handler with that monitor, the new density and the place the
// system suggests (Wine, with one density for every monitor, never sends it
// itself).
TEST_F(Win32WindowTest, ADensityChangeReachesTheHandlerWithItsMonitorAndPlace) {
  RECT suggested{10, 20, 10 + 96, 20 + 96};
  SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(handler.dpiChanges.size(), 1u);
  const auto& [monitor, place] = handler.dpiChanges[0];
  EXPECT_EQ(monitor.dpi, 144);
  EXPECT_EQ(place, (platform::MonitorArea{10, 20, 96, 96}));
  const platform::MonitorInfo primary = ui->PrimaryMonitor();
  EXPECT_EQ(monitor.monitor, primary.monitor);
  EXPECT_EQ(monitor.workArea, primary.workArea);
}

}  // namespace
