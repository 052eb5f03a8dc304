// The program's own record: byte-exact against the checked-in golden file,
// carried by the built program in its own section (stripping included), and
// the built program is signed.
#include <gtest/gtest.h>

#include "app/BuildConfig.h"
#include "platform/CodeSignature.h"
#include "platform/VersionInfo.h"
#include "platform/common/Text.h"
#include "platform/linux/Signing.h"
#include "platform/linux/VersionRecord.h"
#include "tests/support/Process.h"
#include "update/VersionReader.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// EXPECT_TRUE lets the test go on after a failed extraction, so the caller may then compare
// whatever record holds; the path in the message tells which file was at fault.
std::vector<std::uint8_t> RecordOf(const std::string& path) {
  std::vector<std::uint8_t> record;
  EXPECT_TRUE(platform::ExtractVersionRecord(Bytes(testsupport::ReadFile(path)), record)) << path;
  return record;
}

// Regenerate with: cmake --build <build dir> --target update_version_golden
TEST(ProgramVersionRecord, MatchesTheGoldenFile) {
  const std::string golden =
      testsupport::ReadFile(testsupport::SourceDir() + "/resources/version_record_1.0.1.0.golden");
  // Ends the test with a clear cause when there is nothing to compare against, instead of a byte
  // mismatch.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(platform::BuildProgramVersionRecord(L"1.0.1.0"), Bytes(golden));
}

TEST(ProgramVersionRecord, BuiltProgramCarriesItsVersionAndSignature) {
  const std::string program = testsupport::ProgramPath();
  // The expected version comes from the build configuration, so raising it doesn't break this
  // test; only the golden file is tied to 1.0.1.0.
  EXPECT_EQ(RecordOf(program),
            platform::BuildProgramVersionRecord(platform::FromUtf8(buildconfig::kProductVersion)));
  // Reads with the real user language. The program's record lists a single translation, so the
  // reader ends up there under any locale.
  EXPECT_EQ(GetFileVersionString(platform::SystemVersionInfo(), platform::FromUtf8(program),
                                 L"ProductVersion"),
            platform::FromUtf8(buildconfig::kProductVersion));
  platform::PublicKey publisher{};
  // Checks that the signature holds, not whose it is: the key that comes back isn't compared with
  // anything.
  EXPECT_TRUE(platform::VerifyFileSignature(program, publisher));
}

TEST(ProgramVersionRecord, SurvivesStripping) {
  testsupport::TempDir dir;
  const std::string copy = dir / "stripped";
  // Works on a copy because strip rewrites its file in place, and other tests use the built
  // program.
  testsupport::WriteFile(copy, testsupport::ReadFile(testsupport::ProgramPath()), 0755);
  testsupport::Child strip({"strip", "--strip-all", copy});
  ASSERT_EQ(strip.Wait(std::chrono::seconds(30)), 0);
  // Only the record is compared. The copy's signature isn't looked at, since stripping changes the
  // bytes it covers.
  EXPECT_EQ(RecordOf(copy), RecordOf(testsupport::ProgramPath()));
}

}  // namespace
