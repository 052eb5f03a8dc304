/*
 * Feeds launch strings to CLoadingApp::ParseLaunchArgument and checks its result and the three
 * members it fills. One table drives the parameterised test, and each row gets a fresh app, so the
 * members expected for a rejected row are what a first call leaves behind. A separate test parses
 * twice with one app to show what survives a string without the tag.
 */
#include <gtest/gtest.h>

#include <climits>

#include "app/LoadingApp.h"
#include "tests/app/NullServices.h"

namespace {

using testsupport::NullGuard;
using testsupport::NullUi;
using testsupport::NullUpdater;

// The last three fields are compared for rejected rows too: "timeout_zero" is refused, yet expects
// "vorn" and "game.exe" to have been stored.
struct Case {
  const char* name;
  const wchar_t* text;
  bool accepted;
  const wchar_t* gameCode;
  const wchar_t* processName;
  std::int32_t timeout;
};

// Listed and reported by its name rather than as raw bytes.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

// The tag includes its comma, so cutting it from "abc -env=TarnGameStarter,vorn" leaves "abc
// vorn". In "removal_is_one_pass" the cut joins "-env=Tarn" to "GameStarter,"; the tag this forms
// is not cut again and its text becomes the first field. A timeout of 0 is refused and text
// without digits counts as 0, while -5 passes and values beyond 32 bits stop at the nearest limit.
const Case kCases[] = {
    {"plain", L"-env=TarnGameStarter,vorn,game.exe,30", true, L"vorn", L"game.exe", 30},
    {"blanks_trimmed", L"-env=TarnGameStarter,vorn, game.exe ,30", true, L"vorn", L"game.exe", 30},
    {"empty_field_skipped_extra_ignored", L"-env=TarnGameStarter, vorn ,,game.exe,30,extra", true,
     L"vorn", L"game.exe", 30},
    {"text_before_tag_joins_first_field", L"abc -env=TarnGameStarter,vorn,game.exe,30", true,
     L"abc vorn", L"game.exe", 30},
    {"leading_commas_skipped", L"-env=TarnGameStarter,,,vorn,game.exe,7", true, L"vorn",
     L"game.exe", 7},
    {"every_tag_removed", L"-env=TarnGameStarter,vorn,-env=TarnGameStarter,game.exe,9", true,
     L"vorn", L"game.exe", 9},
    {"removal_is_one_pass", L"-env=Tarn-env=TarnGameStarter,GameStarter,x,7", true,
     L"-env=TarnGameStarter", L"x", 7},
    {"tag_is_case_sensitive", L"-env=tarngamestarter,vorn,game.exe,30", false, L"", L"", 0},
    {"no_tag", L"vorn,game.exe,30", false, L"", L"", 0},
    {"timeout_zero", L"-env=TarnGameStarter,vorn,game.exe,0", false, L"vorn", L"game.exe", 0},
    {"timeout_missing", L"-env=TarnGameStarter,vorn,game.exe", false, L"vorn", L"game.exe", 0},
    {"timeout_not_numeric", L"-env=TarnGameStarter,vorn,game.exe,x", false, L"vorn", L"game.exe",
     0},
    {"timeout_empty_field_then_end", L"-env=TarnGameStarter,vorn,game.exe, ", false, L"vorn",
     L"game.exe", 0},
    {"tag_alone", L"-env=TarnGameStarter,", false, L"", L"", 0},
    {"one_field", L"-env=TarnGameStarter,vorn", false, L"vorn", L"", 0},
    {"negative_timeout", L"-env=TarnGameStarter,vorn,game.exe,-5", true, L"vorn", L"game.exe", -5},
    {"plus_sign", L"-env=TarnGameStarter,vorn,game.exe,+8", true, L"vorn", L"game.exe", 8},
    {"digits_then_letters", L"-env=TarnGameStarter,vorn,game.exe,12abc", true, L"vorn", L"game.exe",
     12},
    {"saturates_high", L"-env=TarnGameStarter,vorn,game.exe,99999999999", true, L"vorn",
     L"game.exe", INT32_MAX},
    {"saturates_low", L"-env=TarnGameStarter,vorn,game.exe,-99999999999", true, L"vorn",
     L"game.exe", INT32_MIN},
    {"int32_min_exact", L"-env=TarnGameStarter,vorn,game.exe,-2147483648", true, L"vorn",
     L"game.exe", INT32_MIN},
    {"tabs_trimmed", L"-env=TarnGameStarter,\tvorn\t,\tgame.exe\t,\t3\t", true, L"vorn",
     L"game.exe", 3},
    {"full_width_timeout", L"-env=TarnGameStarter,vorn,game.exe,\xFF13\xFF10", true, L"vorn",
     L"game.exe", 30},
    {"sign_without_digits", L"-env=TarnGameStarter,vorn,game.exe,-", false, L"vorn", L"game.exe",
     0},
};

class LaunchArgument : public testing::TestWithParam<Case> {};

// The command line given to the constructor stays empty because the row's text goes straight to
// the parser.
TEST_P(LaunchArgument, FollowsTheGrammar) {
  const Case& c = GetParam();
  NullGuard guard;
  NullUpdater updater;
  NullUi ui;
  CLoadingApp app(guard, L"", L"host", updater, ui);
  const std::wstring text = c.text;
  EXPECT_EQ(app.ParseLaunchArgument(text), c.accepted);
  EXPECT_EQ(app.m_gameCode, c.gameCode);
  EXPECT_EQ(app.m_processName, c.processName);
  EXPECT_EQ(app.m_timeout, c.timeout);
  EXPECT_EQ(text, c.text);  // the caller's text is untouched
}

// The row's name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchArgument, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LaunchArgumentMembers, UntouchedWhenTheTagIsMissing) {
  NullGuard guard;
  NullUpdater updater;
  NullUi ui;
  CLoadingApp app(guard, L"", L"host", updater, ui);
  ASSERT_TRUE(app.ParseLaunchArgument(L"-env=TarnGameStarter,a,b,1"));
  // Without the tag the parser returns before storing anything, so the values of the first call
  // remain; a bad timeout behind a tag still replaces the names.
  EXPECT_FALSE(app.ParseLaunchArgument(L"c,d,2"));
  EXPECT_EQ(app.m_gameCode, L"a");
  EXPECT_EQ(app.m_processName, L"b");
  EXPECT_EQ(app.m_timeout, 1);
}

}  // namespace
