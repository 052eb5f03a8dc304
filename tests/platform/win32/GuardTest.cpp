// The Windows guard (a named mutex) under the suite of
// platform/InstanceGuard.h (tests/platform/GuardSuite.cpp).
#include <windows.h>

#include <memory>

#include "platform/common/Text.h"
#include "tests/platform/GuardSuite.h"
#include "tests/support/win32/Win32Process.h"

namespace {

class Win32ProbeRun final : public guardsuite::ProbeRun {
 public:
  explicit Win32ProbeRun(const std::wstring& arguments)
      : m_child(L"\"" + testsupport::win32::ProgramFolder() + L"guard_probe_win32.exe\" \"" +
                m_report + L"\" " + arguments) {}
  std::uint32_t Pid() const override { return m_child.pid(); }
  std::optional<std::uint32_t> Wait(std::chrono::milliseconds timeout) override {
    const auto code = m_child.Wait(timeout);
    if (!code) return std::nullopt;
    return static_cast<std::uint32_t>(*code);
  }
  void Kill() override { m_child.Kill(); }  // the kernel closes a killed process's handles
  std::string Output() const override { return testsupport::win32::ReadFile(m_report); }

 private:
  testsupport::win32::TempDir m_dir;
  std::wstring m_report = m_dir / L"report";
  testsupport::win32::Child m_child;
};

}  // namespace

std::unique_ptr<guardsuite::ProbeRun> guardsuite::StartProbe(const std::string& arguments,
                                                             const std::string& handOverMark) {
  // The probe inherits this process's environment, the mark with it.
  if (!handOverMark.empty()) {
    SetEnvironmentVariableW(L"DOZ_GUARD_HANDOVER", platform::FromUtf8(handOverMark).c_str());
  }
  auto run = std::make_unique<Win32ProbeRun>(platform::FromUtf8(arguments));
  if (!handOverMark.empty()) SetEnvironmentVariableW(L"DOZ_GUARD_HANDOVER", nullptr);
  return run;
}
