#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "platform/common/Text.h"
#include "platform/linux/Arguments.h"

namespace {

TEST(CommandLine, ProgramTokenIsCutAsWindowsCutsIt) {
  struct Case {
    const wchar_t* line;
    const wchar_t* program;
    const wchar_t* text;
  };
  const Case cases[] = {
      {LR"("C: b\p.exe" x  "y z")", LR"(C: b\p.exe)", LR"(x  "y z")"},
      {LR"(p.exe "a b" c)", L"p.exe", LR"("a b" c)"},
      {LR"(/opt/g/"Do Zi"/p -env=a)", L"/opt/g/Do Zi/p", L"-env=a"},
      {L"p \t a\t", L"p", L"a\t"},
      {LR"("p" )", L"p", L""},
      {LR"("/opt/g/Do Zi" -env=TarnGameStarter,vorn, game.exe ,30)", L"/opt/g/Do Zi",
       L"-env=TarnGameStarter,vorn, game.exe ,30"},
  };
  for (const auto& c : cases) {
    const platform::ProgramAndText parts = platform::SplitProgramToken(c.line);
    EXPECT_EQ(parts.program, c.program) << c.line;
    EXPECT_EQ(parts.text, c.text) << c.line;
  }
}

// The starter passes the launch argument as one argument, blanks and all: the
// text is that argument as it is, never quoted (a quote would become part of
// the game code). Bytes that are not UTF-8 stay as they came.
TEST(CommandLine, ArgumentsGiveTheTextTheStarterMeant) {
  struct Case {
    std::vector<std::wstring> arguments;
    const wchar_t* text;
  };
  const Case cases[] = {
      {{L"-env=TarnGameStarter,vorn, hollow.bin ,30"},
       L"-env=TarnGameStarter,vorn, hollow.bin ,30"},
      {{L"-env=TarnGameStarter,vorn,", L"hollow.bin", L",30"},
       L"-env=TarnGameStarter,vorn, hollow.bin ,30"},
      {{L"say \"hi\"", L"back\\slash\\", L"", L"한글 이름"},
       L"say \"hi\" back\\slash\\  한글 이름"},
      {{}, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::JoinArguments(c.arguments), c.text) << c.text;

  const char* argv[] = {"/opt/g/DOZizizoz", "-env=TarnGameStarter,vorn, hollow.bin ,30",
                        "not text \xFF\xC0"};
  platform::SetProgramArguments(3, argv);
  EXPECT_EQ(platform::ToUtf8(platform::CommandLineText()),
            "-env=TarnGameStarter,vorn, hollow.bin ,30 not text \xFF\xC0");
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
