// Clock and text conversions of the Windows backend.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/common/Text.h"

namespace {

// The download's throttle needs a tick that moves by single milliseconds; the
// system tick count moves in steps of about 16 ms. The smallest step seen over
// a few changes is the clock's resolution, whatever the machine's load.
TEST(Win32Clock, TickMovesInMillisecondSteps) {
  auto& clock = platform::SystemClock();
  std::uint32_t smallest = UINT32_MAX;
  std::uint32_t last = clock.GetTickCount();
  for (int changes = 0; changes < 20;) {
    const std::uint32_t now = clock.GetTickCount();
    if (now != last) {
      smallest = std::min(smallest, now - last);
      last = now;
      ++changes;
    }
  }
  EXPECT_LE(smallest, 2u);
  EXPECT_GT(clock.Time64(), 1700000000);
}

TEST(Win32Text, Utf16SurrogatesConvertBothWays) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {"hangul", L"\uC124\uCE58", "\xEC\x84\xA4\xEC\xB9\x98"},
      {"above U+FFFF is a surrogate pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
       "\xF0\x9F\x98\x80"},
      {"lone high surrogate", std::wstring{L'a', wchar_t(0xD83D), L'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", std::wstring{wchar_t(0xDE00)}, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ToUtf8(c.wide), c.utf8) << c.name;
    if (c.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(platform::FromUtf8(c.utf8), c.wide) << c.name;
    }
  }
  EXPECT_EQ(platform::FromUtf8("\xED\xA0\x80"), L"\uFFFD") << "an encoded surrogate is malformed";
}

// Bytes that are not UTF-8 keep their identity through the escaped decoding,
// as on every backend.
TEST(Win32Text, EscapedDecodingKeepsEveryByteString) {
  const std::string names[] = {"game\xFF.bin", "game\xFE.bin", "\xED\xA0\x80",
                               "\xF0\x9F\x98\x80\x80"};
  for (const std::string& name : names) {
    EXPECT_EQ(platform::ToUtf8(platform::FromUtf8Escaped(name)), name);
  }
  EXPECT_NE(platform::FromUtf8Escaped(names[0]), platform::FromUtf8Escaped(names[1]));
  EXPECT_EQ(platform::FromUtf8Escaped("a\xFF"), (std::wstring{L'a', wchar_t(0xDCFF)}));
}

}  // namespace
