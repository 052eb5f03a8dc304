#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "controls/gif/GifPicture.h"
#include "tests/controls/GifBuilder.h"
#include "tests/controls/GifFixtures.h"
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

namespace {

// The whole surface as the control shows it now.
std::vector<std::uint32_t> SurfaceOf(CGifPicture& control) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < control.Height(); ++y)
    for (int x = 0; x < control.Width(); ++x) pixels.push_back(control.SurfacePixel(x, y));
  return pixels;
}

// What a playing control shows at each wait: the surface, as drawn for the
// frame, and the wait's length; `steps` waits, then it stops.
struct Played {
  std::vector<std::vector<std::uint32_t>> shown;
  std::vector<std::uint32_t> waits;
};

Played PlayByDrawing(const std::vector<std::uint8_t>& gif, std::size_t steps) {
  auto owned = std::make_unique<FakeEvent>(steps);
  FakeEvent& event = *owned;
  CGifPicture control(std::move(owned));
  Played played;
  if (!control.LoadFromMemory(gif.data(), gif.size())) return played;
  event.onWait = [&] { played.shown.push_back(SurfaceOf(control)); };
  if (!control.StartPlayback()) return played;
  testsupport::WaitUntil([&] { return event.Waits().size() > steps; }, 10s);
  control.StopPlayback();
  played.shown.resize(std::min(played.shown.size(), steps));
  played.waits = event.Waits();
  played.waits.resize(std::min(played.waits.size(), steps));
  return played;
}

}  // namespace

// The loop composed ahead shows, step for step, the picture that drawing each
// frame shows, with the same waits: for every fixture that animates, over
// more than two passes.
TEST(GifPlayback, ComposedAheadShowsWhatDrawingShowsWithTheSameWaits) {
  for (const giftest::Fixture& fixture : giftest::GifFixtures()) {
    CGifPicture probe(std::make_unique<FakeEvent>(0));
    if (!probe.LoadFromMemory(fixture.bytes.data(), fixture.bytes.size()) || probe.FrameCount() < 2)
      continue;
    SCOPED_TRACE(fixture.name);
    const std::size_t steps = probe.FrameCount() * 2 + 3;
    const Played drawn = PlayByDrawing(fixture.bytes, steps);
    ASSERT_EQ(drawn.shown.size(), steps);

    auto owned = std::make_unique<FakeEvent>(steps);
    FakeEvent& event = *owned;
    CGifPicture control(std::move(owned));
    ASSERT_TRUE(control.LoadFromMemory(fixture.bytes.data(), fixture.bytes.size()));
    const std::vector<std::uint32_t> loaded = SurfaceOf(control);
    std::vector<std::vector<std::uint32_t>> pictures;
    std::atomic<std::size_t> current{SIZE_MAX};
    std::atomic<int> repaints{0};
    control.SetInvalidateHook([&] { ++repaints; });
    ASSERT_TRUE(control.ComposeAhead(
        64,
        [&] {
          pictures.push_back(SurfaceOf(control));
          return true;
        },
        [&](std::size_t picture) { current = picture; }));
    EXPECT_EQ(SurfaceOf(control), loaded) << "the surface is left as the load left it";
    EXPECT_LE(pictures.size(), probe.FrameCount()) << "one pass repeats";
    Played composed;
    event.onWait = [&] {
      ASSERT_LT(current.load(), pictures.size());
      composed.shown.push_back(pictures[current.load()]);
    };
    ASSERT_TRUE(control.StartPlayback());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return event.Waits().size() > steps; }, 10s));
    control.StopPlayback();
    composed.waits = event.Waits();
    composed.waits.resize(steps);
    composed.shown.resize(steps);
    EXPECT_EQ(composed.waits, drawn.waits);
    for (std::size_t i = 0; i < steps; ++i) EXPECT_EQ(composed.shown[i], drawn.shown[i]) << i;
    EXPECT_EQ(repaints.load(), 0) << "the thread asks for no repaint";
  }
}

// A picture the owner cannot keep, or more pictures than it may keep, leave
// playback drawing as before.
TEST(GifPlayback, ALoopThatCannotBeKeptPlaysByDrawing) {
  const auto gif = giftest::GifBuilder(4, 4, kColours)
                       .GraphicControl(2, 5)
                       .SolidImage(0, 0, 4, 4, 0)
                       .GraphicControl(2, 5)
                       .SolidImage(0, 0, 4, 4, 1)
                       .GraphicControl(2, 5)
                       .SolidImage(0, 0, 4, 4, 2)
                       .Trailer()
                       .Bytes();
  struct Case {
    const char* name;
    std::size_t maxPictures;
    std::size_t refuseAt;  // the keep that fails
  };
  for (const Case& c : {Case{"the owner refuses the second", 64, 1},
                        Case{"more pictures than the bound", 2, SIZE_MAX}}) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<FakeEvent>(4);
    FakeEvent& event = *owned;
    CGifPicture control(std::move(owned));
    std::atomic<int> repaints{0};
    control.SetInvalidateHook([&] { ++repaints; });
    ASSERT_TRUE(control.LoadFromMemory(gif.data(), gif.size()));
    std::size_t keeps = 0;
    int shows = 0;
    EXPECT_FALSE(control.ComposeAhead(
        c.maxPictures, [&] { return keeps++ != c.refuseAt; }, [&](std::size_t) { ++shows; }));
    EXPECT_EQ(control.SurfacePixel(0, 0), kGrey);
    std::vector<std::uint32_t> seen;
    event.onWait = [&] { seen.push_back(control.SurfacePixel(0, 0)); };
    ASSERT_TRUE(control.StartPlayback());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return event.Waits().size() > 4; }, 10s));
    control.StopPlayback();
    EXPECT_EQ(shows, 0);
    EXPECT_GE(repaints.load(), 4);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], kRed);
    EXPECT_EQ(seen[1], kGreen);
    EXPECT_EQ(seen[2], kBlue);
    EXPECT_EQ(seen[3], kRed);
  }
}
