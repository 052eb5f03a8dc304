// Fuzzes what start-up does with the command-line text it is given: the
// launch-argument grammar and the time-out conversion, and the Windows-style
// splitting and quoting that carry the text unchanged to a relaunched copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/LoadingApp.h"
#include "platform/CommandLine.h"
#include "platform/Text.h"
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

  // The relaunch line is the quoted program path, a space and the text. Its
  // arguments, quoted one by one and split again, come back unchanged.
  const std::wstring program = L"/opt/g/DOZizizoz";
  const std::wstring line = L"\"" + program + L"\" " + text;
  const std::vector<std::wstring> args = platform::SplitCommandLine(line);
  if (args.empty() || args[0] != program) __builtin_trap();
  std::wstring joined = L"\"" + program + L"\"";
  for (std::size_t i = 1; i < args.size(); ++i) {
    joined += L' ';
    joined += platform::QuoteArgument(args[i]);
  }
  if (platform::SplitCommandLine(joined) != args) __builtin_trap();
  return 0;
}
