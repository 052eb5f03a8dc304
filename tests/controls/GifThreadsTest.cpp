/*
 * Plays the embedded animation on its real thread for 400 ms while the test thread paints the
 * control into a bitmap every few milliseconds. It then checks that drawn frames reached the
 * bitmap, that repaints were requested and that the pixel beside the control stayed untouched.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controls/gif/GifPicture.h"
#include "platform/Resources.h"
#include "tests/support/Process.h"

using namespace std::chrono_literals;

// The real playback thread drawing while the owner copies, as the window does:
// the surface lock keeps them apart (TSan watches this run).
TEST(GifThreads, ThreadDrawsWhileTheOwnerCopies) {
  const auto res = platform::FindResourceBytes(platform::kResourceGif, platform::IDR_LOADING_GIF);
  CGifPicture control;
  // Atomic because the hook runs on the playback thread while this thread owns the counter.
  std::atomic<int> repaints{0};
  control.SetInvalidateHook([&] { ++repaints; });
  ASSERT_TRUE(control.LoadFromMemory(res.data, res.size));
  ASSERT_TRUE(control.StartPlayback());

  platform::CBitmap window;
  window.CreateBitmap(410, 230);
  platform::CDC dc(window);
  dc.SetViewportOrg(181, 75);
  // The clip matches the 48 x 48 control at (181, 75), so x = 180 must keep its initial zero.
  dc.SetClipRect({181, 75, 229, 123});
  int yellowFrames = 0;
  const auto until = std::chrono::steady_clock::now() + 400ms;
  while (std::chrono::steady_clock::now() < until) {
    control.OnPaint(dc);
    bool yellow = false;
    for (int x = 181; x < 229 && !yellow; ++x)
      for (int y = 75; y < 123 && !yellow; ++y) {
        const auto c = window.GetPixel(x, y);
        yellow = platform::RedOf(c) > 200 && platform::BlueOf(c) < 100;  // the spinner's head
      }
    yellowFrames += yellow;
    std::this_thread::sleep_for(2ms);
  }
  control.ShowWindow(false);
  // Stopping first means the counter is read after the last repaint.
  control.StopPlayback();
  EXPECT_FALSE(control.IsWindowVisible());
  EXPECT_GT(repaints.load(), 2);
  EXPECT_GT(yellowFrames, 0);
  EXPECT_EQ(window.GetPixel(180, 75), 0u) << "nothing outside the control";
}
