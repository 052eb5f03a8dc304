// The version reader over the Windows backend: records written as the version
// resource of a copy of a real program and read back through
// GetFileVersionInfoW, and the resource compiler's record of the test program
// itself.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <span>
#include <vector>

#include "app/BuildConfig.h"
#include "platform/VersionInfo.h"
#include "platform/common/Text.h"
#include "tests/support/VersionRecordCases.h"
#include "tests/support/win32/Win32Process.h"
#include "update/VersionReader.h"

using testsupport::win32::TempDir;

namespace {

// Replaces every resource of `path` with `record` as its version resource.
bool WriteVersionResource(const std::wstring& path, const std::vector<std::uint8_t>& record) {
  HANDLE update = BeginUpdateResourceW(path.c_str(), TRUE);
  if (update == nullptr) return false;
  const bool written =
      UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO),
                      MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                      const_cast<std::uint8_t*>(record.data()), static_cast<DWORD>(record.size()));
  return EndUpdateResourceW(update, written ? FALSE : TRUE) && written;
}

TEST(Win32VersionInfo, RecordsWithLengthsThatLieGiveOnlyWhatTheyHold) {
  TempDir folder;
  for (const testsupport::VersionRecordCase& c : testsupport::VersionRecordCases()) {
    const std::wstring path = folder / L"program.exe";
    ASSERT_TRUE(CopyFileW((testsupport::win32::ProgramFolder() + L"arg_recorder_win32.exe").c_str(),
                          path.c_str(), FALSE))
        << c.name;
    ASSERT_TRUE(WriteVersionResource(path, c.record)) << c.name;
    EXPECT_EQ(platform::ToUtf8(
                  GetFileVersionString(platform::SystemVersionInfo(), path, L"ProductVersion")),
              platform::ToUtf8(c.productVersion))
        << c.name;
  }
}

// The resource compiler lays out the record that every program linked with
// the backend carries; the walker reads it as the system's own lookup does.
TEST(Win32VersionInfo, TheProgramsOwnRecordGivesItsValues) {
  const std::wstring program = testsupport::win32::ProgramFolder() + L"arg_recorder_win32.exe";
  const std::wstring version = platform::FromUtf8(buildconfig::kProductVersion);
  platform::IVersionInfo& info = platform::SystemVersionInfo();
  EXPECT_EQ(GetFileVersionString(info, program, L"ProductVersion"), version);
  EXPECT_EQ(GetFileVersionString(info, program, L"FileVersion"), version);
  EXPECT_EQ(GetFileVersionString(info, program, L"OriginalFileName"), L"DOZizizoz.exe");
  EXPECT_EQ(GetFileVersionString(info, program, L"CompanyName"), L"");

  std::vector<std::uint8_t> buffer;
  ASSERT_TRUE(info.GetVersionInfo(program, info.GetVersionInfoSize(program), buffer));
  std::span<const std::uint8_t> fixed;
  ASSERT_TRUE(info.QueryVersionValue(buffer, L"\\", fixed));
  ASSERT_EQ(fixed.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO values{};
  std::memcpy(&values, fixed.data(), sizeof values);
  EXPECT_EQ(values.dwSignature, 0xFEEF04BDu);
  unsigned parts[4] = {};
  std::swscanf(version.c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  EXPECT_EQ(values.dwProductVersionMS, (parts[0] << 16) | parts[1]);
  EXPECT_EQ(values.dwProductVersionLS, (parts[2] << 16) | parts[3]);
}

TEST(Win32VersionInfo, FilesWithoutARecordGiveEmptyText) {
  TempDir folder;
  const std::wstring text = folder / L"notes.txt";
  ASSERT_TRUE(testsupport::win32::WriteFile(text, "not a program"));
  for (const std::wstring& path : {text, folder / L"missing.exe", folder.path()}) {
    EXPECT_EQ(GetFileVersionString(platform::SystemVersionInfo(), path, L"ProductVersion"), L"");
  }
}

}  // namespace
