// Fuzzes what start-up does with the command-line text it is given: the
// launch-argument grammar and the time-out conversion, and the relaunch line
// that carries the text unchanged to a relaunched copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/LoadingApp.h"
#include "platform/common/Text.h"
#include "platform/linux/Arguments.h"
#include "tests/app/NullServices.h"
#include "text/CoreText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text =
      platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));

  testsupport::NullGuard guard;
  testsupport::NullUpdater updater;
  testsupport::NullUi ui;
  CLoadingApp app(guard, text, L"cdn.example", updater, ui);
  const bool accepted = app.ParseLaunchArgument(text);
  // Accepted means a time-out other than 0, and no field keeps the tag.
  if (accepted && app.m_timeout == 0) __builtin_trap();
  if (app.m_gameCode.find(CLoadingApp::kLaunchTag) != std::wstring::npos ||
      app.m_processName.find(CLoadingApp::kLaunchTag) != std::wstring::npos) {
    __builtin_trap();
  }
  (void)DecimalToInt32(text);

  // The relaunch line is the quoted program path, a space and the text; the
  // new copy's text is what follows the program token (blanks in front of it
  // dropped, as Windows drops them).
  const std::wstring program = L"/opt/g/DOZizizoz";
  const platform::ProgramAndText parts =
      platform::SplitProgramToken(L"\"" + program + L"\" " + text);
  if (parts.program != program) __builtin_trap();
  const std::size_t first = text.find_first_not_of(L" \t");
  if (parts.text != (first == std::wstring::npos ? std::wstring() : text.substr(first))) {
    __builtin_trap();
  }
  return 0;
}
