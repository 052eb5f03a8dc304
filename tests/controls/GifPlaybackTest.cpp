#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "controls/gif/GifPicture.h"
#include "tests/controls/GifBuilder.h"
#include "tests/support/Process.h"

namespace {

using namespace std::chrono_literals;

// An exit event whose waits return at once (as if each delay had passed) until
// `blockAfter` waits have been made; later waits block until Set, as a real
// event does. Each wait first calls `onWait`, which sees the surface as the
// frame left it.
class FakeEvent final : public IPlaybackEvent {
 public:
  explicit FakeEvent(std::size_t blockAfter) : m_blockAfter(blockAfter) {}
  void Set() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_set = true;
    m_changed.notify_all();
  }
  void Reset() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_set = false;
  }
  bool Wait(std::uint32_t milliseconds) override {
    if (onWait) onWait();
    std::unique_lock<std::mutex> lock(m_lock);
    m_waits.push_back(milliseconds);
    if (m_waits.size() > m_blockAfter) m_changed.wait(lock, [this] { return m_set; });
    return m_set;
  }
  std::vector<std::uint32_t> Waits() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waits;
  }
  std::function<void()> onWait;

 private:
  std::size_t m_blockAfter;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_set = false;
  std::vector<std::uint32_t> m_waits;
};

constexpr std::uint32_t kGrey = 0xF0F0F0;  // the control's background after a load
const giftest::Palette kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
constexpr std::uint32_t kRed = 0x0000FF;  // as COLORREF
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0xFF0000;
constexpr std::uint32_t kWhite = 0xFFFFFF;

}  // namespace

TEST(GifPlayback, DrawsDisposesWaitsAndWrapsInStreamOrder) {
  const auto gif = giftest::GifBuilder(8, 8, kColours)
                       .GraphicControl(1, 5)  // stays
                       .SolidImage(0, 0, 4, 4, 0)
                       .GraphicControl(3, 0)  // restore to previous
                       .SolidImage(2, 2, 4, 4, 1)
                       .GraphicControl(2, 10)  // restore to background
                       .SolidImage(0, 0, 2, 2, 2)
                       .GraphicControl(0, 4)  // stays
                       .SolidImage(7, 7, 1, 1, 3)
                       .Trailer()
                       .Bytes();
  auto owned = std::make_unique<FakeEvent>(5);
  FakeEvent& event = *owned;
  CGifPicture control(std::move(owned));
  std::atomic<int> repaints{0};
  control.SetInvalidateHook([&] { ++repaints; });
  ASSERT_TRUE(control.LoadFromMemory(gif.data(), gif.size()));
  ASSERT_EQ(control.FrameCount(), 4u);

  struct Seen {
    std::uint32_t at00, at11, at33, at55, at77;
  };
  std::vector<Seen> seen;
  event.onWait = [&] {
    seen.push_back({control.SurfacePixel(0, 0), control.SurfacePixel(1, 1),
                    control.SurfacePixel(3, 3), control.SurfacePixel(5, 5),
                    control.SurfacePixel(7, 7)});
  };
  ASSERT_TRUE(control.StartPlayback());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return event.Waits().size() == 6; }, 10s));
  control.StopPlayback();
  EXPECT_FALSE(control.IsPlaying());

  // Delays 5 -> 50 ms; 0, 10 and 4 -> 100 ms.
  EXPECT_EQ(event.Waits(), (std::vector<std::uint32_t>{50, 100, 100, 100, 50, 100}));
  ASSERT_GE(seen.size(), 5u);
  // Frame 0: red square.
  EXPECT_EQ(seen[0].at00, kRed);
  EXPECT_EQ(seen[0].at33, kRed);
  EXPECT_EQ(seen[0].at55, kGrey);
  // Frame 1 over frame 0, which stays.
  EXPECT_EQ(seen[1].at00, kRed);
  EXPECT_EQ(seen[1].at33, kGreen);
  EXPECT_EQ(seen[1].at55, kGreen);
  // Frame 1 restored what was under it; frame 2 drawn.
  EXPECT_EQ(seen[2].at00, kBlue);
  EXPECT_EQ(seen[2].at33, kRed);
  EXPECT_EQ(seen[2].at55, kGrey);
  // Frame 2 cleared to the background; frame 3 drawn.
  EXPECT_EQ(seen[3].at00, kGrey);
  EXPECT_EQ(seen[3].at11, kGrey);
  EXPECT_EQ(seen[3].at33, kRed);
  EXPECT_EQ(seen[3].at77, kWhite);
  // After the last frame the whole surface was cleared, then frame 0 again.
  EXPECT_EQ(seen[4].at00, kRed);
  EXPECT_EQ(seen[4].at77, kGrey);
  EXPECT_GE(repaints.load(), 5);
}

TEST(GifPlayback, StopEndsALongDelayAtOnceAndCanStartAgain) {
  const auto gif = giftest::GifBuilder(4, 4, kColours)
                       .GraphicControl(0, 65535)
                       .SolidImage(0, 0, 4, 4, 0)
                       .GraphicControl(0, 65535)
                       .SolidImage(0, 0, 4, 4, 1)
                       .Trailer()
                       .Bytes();
  auto owned = std::make_unique<FakeEvent>(0);  // every wait blocks until Set
  FakeEvent& event = *owned;
  CGifPicture control(std::move(owned));
  ASSERT_TRUE(control.LoadFromMemory(gif.data(), gif.size()));
  ASSERT_TRUE(control.StartPlayback());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return event.Waits().size() == 1; }, 10s));
  EXPECT_EQ(event.Waits()[0], 655350u);
  control.StopPlayback();  // would hang here if the wait were a sleep
  EXPECT_FALSE(control.IsPlaying());
  EXPECT_EQ(control.SurfacePixel(0, 0), kRed);

  // The frame index is kept; the next start goes on with the same frame.
  ASSERT_TRUE(control.StartPlayback());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return event.Waits().size() == 2; }, 10s));
  control.OnDestroy();
  EXPECT_FALSE(control.IsPlaying());
}

TEST(GifPlayback, NoThreadWhenOnlyOneFrameDecoded) {
  const std::vector<std::uint8_t> junk = {0x2C, 0, 0,    0,    0,    4,    0,    4,
                                          0,    0, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x00};
  const auto gif = giftest::GifBuilder(4, 4, kColours)
                       .GraphicControl(0, 5)
                       .SolidImage(0, 0, 4, 4, 0)
                       .GraphicControl(0, 5)
                       .Raw(junk)
                       .Trailer()
                       .Bytes();
  CGifPicture control(std::make_unique<FakeEvent>(0));
  ASSERT_TRUE(control.LoadFromMemory(gif.data(), gif.size()));
  EXPECT_EQ(control.FrameCount(), 1u);
  EXPECT_FALSE(control.StartPlayback());
  EXPECT_FALSE(control.IsPlaying());
  EXPECT_EQ(control.SurfacePixel(0, 0), kGrey) << "nothing drawn";
  control.StopPlayback();  // no thread: only the flag and the event
}

TEST(GifPlayback, DestroyingAPlayingControlStopsItsThread) {
  const auto gif = giftest::GifBuilder(4, 4, kColours)
                       .GraphicControl(2, 5)
                       .SolidImage(0, 0, 4, 4, 0)
                       .GraphicControl(2, 5)
                       .SolidImage(0, 0, 4, 4, 1)
                       .Trailer()
                       .Bytes();
  auto owned = std::make_unique<FakeEvent>(3);
  FakeEvent& event = *owned;
  {
    CGifPicture control(std::move(owned));
    ASSERT_TRUE(control.LoadFromMemory(gif.data(), gif.size()));
    ASSERT_TRUE(control.StartPlayback());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return event.Waits().size() == 4; }, 10s));
  }  // the destructor stops and joins before anything is freed
  SUCCEED();
}
