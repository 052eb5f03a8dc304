#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "platform/Text.h"

namespace {

using Args = std::vector<std::wstring>;

TEST(CommandLine, SplitsByTheWindowsRuntimeRules) {
  struct Case {
    const wchar_t* line;
    Args expected;
  };
  const Case cases[] = {
      {LR"("C:\a b\p.exe" x y)", {LR"(C:\a b\p.exe)", L"x", L"y"}},
      {LR"(p.exe "a b" c)", {L"p.exe", L"a b", L"c"}},
      {LR"(p "ab\"c" "\\" d)", {L"p", LR"(ab"c)", LR"(\)", L"d"}},
      {LR"(p a\\\b d"e f"g h)", {L"p", LR"(a\\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {L"p", LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {L"p", LR"(a\\b c)", L"d", L"e"}},
      {LR"(p "a""b")", {L"p", LR"(a"b)"}},
      {LR"(p "")", {L"p", L""}},
      {L"p \t a\t", {L"p", L"a"}},
      {LR"("p" )", {L"p"}},
      {LR"(p -env=TarnGameStarter,vorn, game.exe ,30)",
       {L"p", L"-env=TarnGameStarter,vorn,", L"game.exe", L",30"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.expected) << c.line;
}

TEST(CommandLine, JoinedArgumentsRoundTrip) {
  const std::vector<std::string> args = {"-env=TarnGameStarter,vorn, game.exe ,30",
                                         "",
                                         "plain",
                                         "two words",
                                         "quote\"inside",
                                         "trailing\\",
                                         "trailing space\\",
                                         "\\\\server\\share",
                                         "\"\"",
                                         "tab\there",
                                         "한글 이름",
                                         "not text \xFF\xC0"};
  std::vector<const char*> argv = {"/opt/g/DOZizizoz"};
  for (const auto& a : args) argv.push_back(a.c_str());
  const std::wstring text =
      platform::CommandLineFromArgs(static_cast<int>(argv.size()), argv.data());
  const Args split = platform::SplitCommandLine(L"\"/opt/g/DOZizizoz\" " + text);
  ASSERT_EQ(split.size(), args.size() + 1);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(platform::ToUtf8(split[i + 1]), args[i]);
}

TEST(CommandLine, SimpleArgumentsStayAsTheyAre) {
  const char* argv[] = {"p", "-env=TarnGameStarter,vorn,game.exe,30"};
  EXPECT_EQ(platform::CommandLineFromArgs(2, argv), L"-env=TarnGameStarter,vorn,game.exe,30");
}

TEST(Text, Utf8ConversionIsTotal) {
  EXPECT_EQ(platform::FromUtf8("\xEC\x84\xA4\xEC\xB9\x98"), L"설치");
  EXPECT_EQ(platform::ToUtf8(L"설치 준비"), "\xEC\x84\xA4\xEC\xB9\x98 \xEC\xA4\x80\xEB\xB9\x84");
  EXPECT_EQ(platform::FromUtf8("a\xFF"
                               "b"),
            L"a\uFFFDb");
  EXPECT_EQ(platform::FromUtf8("\xE2\x82"), L"\uFFFD");        // cut short
  EXPECT_EQ(platform::FromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(platform::FromUtf8("\xED\xA0\x80"), L"\uFFFD");    // surrogate
  EXPECT_EQ(platform::FromUtf8(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

// Names that are not UTF-8 must neither collide nor lose bytes; valid text is
// decoded as FromUtf8 decodes it.
TEST(Text, EscapedDecodingKeepsEveryByteString) {
  const std::string names[] = {
      "game\xFF.bin", "game\xFE.bin", "game\xC3.bin", "game\xC3\xA9.bin",
      "\xE2\x82",     "\xED\xA0\x80", "\xC0\xAF",     "\xEC\x84\xA4\xEC\xB9\x98"};
  std::vector<std::wstring> decoded;
  for (const std::string& name : names) {
    const std::wstring wide = platform::FromUtf8Escaped(name);
    EXPECT_EQ(platform::ToUtf8(wide), name);
    for (const std::wstring& earlier : decoded) EXPECT_NE(wide, earlier);
    decoded.push_back(wide);
  }
  EXPECT_EQ(platform::FromUtf8Escaped("game\xC3\xA9.bin"), L"game\u00e9.bin");
  EXPECT_EQ(platform::FromUtf8Escaped("\xEC\x84\xA4\xEC\xB9\x98"), L"설치");
  EXPECT_EQ(platform::FromUtf8Escaped("a\xFF"
                                      "b"),
            L"a\xDCFF"
            L"b");
}

}  // namespace
