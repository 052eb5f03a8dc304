// The command-line text a started program reads, through the program's own
// entry point: a copy of a small program in a folder with a blank in its name,
// started with CreateProcessW and each command line below.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/common/Text.h"
#include "tests/support/win32/Win32Process.h"

using testsupport::win32::TempDir;

namespace {

// A folder named with a blank inside a fresh temporary folder, removed with
// its files.
class BlankFolder {
 public:
  explicit BlankFolder(const TempDir& parent) : m_path(parent / L"Program Files") {
    m_made = CreateDirectoryW(m_path.c_str(), nullptr) != 0;
  }
  ~BlankFolder() {
    for (const wchar_t* name : {L"DOZizizoz.exe", L"text"}) {
      DeleteFileW((m_path + L"\\" + name).c_str());
    }
    if (m_made) RemoveDirectoryW(m_path.c_str());
  }
  BlankFolder(const BlankFolder&) = delete;
  BlankFolder& operator=(const BlankFolder&) = delete;
  bool made() const { return m_made; }
  std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

 private:
  std::wstring m_path;
  bool m_made = false;
};

// Starts `program` with `commandLine` as its whole command line and returns the
// text it read; nullopt when it could not be started or did not end.
std::optional<std::wstring> TextRead(const std::wstring& program, const std::wstring& commandLine,
                                     const std::wstring& out) {
  DeleteFileW(out.c_str());
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  // Only a guard against a hang: the probe ends as soon as it has written.
  const DWORD waited = WaitForSingleObject(info.hProcess, 120000);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (waited != WAIT_OBJECT_0 || code != 0) return std::nullopt;
  const std::string bytes = testsupport::win32::ReadFile(out);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                      bytes.size() / sizeof(wchar_t));
}

// What the program reads is what the C runtime hands wWinMain: the program
// token ends at the first blank or control character outside quotes, wherever
// its quotes stand, and the blanks and control characters after it go.
TEST(Win32CommandLine, ProgramReadsTheTextTheRuntimeHandsItsEntry) {
  TempDir temp;
  BlankFolder folder(temp);
  ASSERT_TRUE(folder.made());
  const std::wstring program = folder / L"DOZizizoz.exe";
  ASSERT_TRUE(CopyFileW((testsupport::win32::ProgramFolder() + L"entry_probe_win32.exe").c_str(),
                        program.c_str(), TRUE));
  const std::wstring base = temp.path();
  const std::wstring launch = L"-env=TarnGameStarter,vorn,DOZGame.exe,30";

  struct Case {
    const char* name;
    std::wstring line;
    std::wstring text;
  };
  const Case cases[] = {
      {"whole path quoted", L"\"" + base + L"\\Program Files\\DOZizizoz.exe\" " + launch, launch},
      {"only the blank quoted", base + L"\\Program\" \"Files\\DOZizizoz.exe " + launch, launch},
      // The line as a starter wrote it (the file itself is started by its real path).
      {"only the blank quoted, as a starter wrote it",
       L"C:\\Program\" \"Files\\DOZizizoz.exe " + launch, launch},
      {"quote closes before the file name",
       L"\"" + base + L"\\Program Files\"\\DOZizizoz.exe " + launch, launch},
      {"quote opens inside the path", base + L"\\\"Program Files\\DOZizizoz.exe\" " + launch,
       launch},
      {"unquoted blank ends the token", base + L"\\Program Files\\DOZizizoz.exe " + launch,
       L"Files\\DOZizizoz.exe " + launch},
      {"blanks, tabs and control characters after the token go, trailing ones stay",
       L"\"" + base + L"\\Program Files\\DOZizizoz.exe\" \t\r\n " + launch + L" \t",
       launch + L" \t"},
      {"quotes and blanks in the text stay",
       L"\"" + base +
           L"\\Program Files\\DOZizizoz.exe\" -env=TarnGameStarter,\uAC8C\uC784, \"my "
           L"game.exe\" ,30",
       L"-env=TarnGameStarter,\uAC8C\uC784, \"my game.exe\" ,30"},
      {"text right after the closing quote is still the token",
       L"\"" + base + L"\\Program Files\\DOZizizoz.exe\"" + launch, L""},
      {"unclosed quote takes the rest", L"\"" + base + L"\\Program Files\\DOZizizoz.exe " + launch,
       L""},
      {"nothing after the token", L"\"" + base + L"\\Program Files\\DOZizizoz.exe\"", L""},
  };
  for (const Case& c : cases) {
    const std::optional<std::wstring> text = TextRead(program, c.line, folder / L"text");
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(platform::ToUtf8(*text), platform::ToUtf8(c.text)) << c.name;
  }
}

}  // namespace
