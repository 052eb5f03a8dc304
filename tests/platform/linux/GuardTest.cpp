// The Linux guard under the suite of platform/InstanceGuard.h (GuardSuite.cpp),
// and the program's second copy, which ends at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "tests/platform/GuardSuite.h"
#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"

using namespace std::chrono_literals;
using testsupport::Child;

namespace {

std::string Probe() { return GUARD_PROBE_PATH; }

class LinuxProbeRun final : public guardsuite::ProbeRun {
 public:
  LinuxProbeRun(const std::string& arguments, const std::map<std::string, std::string>& env)
      : m_child(Argv(arguments), env) {}
  std::uint32_t Pid() const override { return static_cast<std::uint32_t>(m_child.pid()); }
  std::optional<std::uint32_t> Wait(std::chrono::milliseconds timeout) override {
    const auto status = m_child.Wait(timeout);
    if (!status) return std::nullopt;
    return static_cast<std::uint32_t>(*status);
  }
  void Kill() override { m_child.Kill(SIGKILL); }
  std::string Output() const override { return testsupport::ReadFile(m_report); }

 private:
  std::vector<std::string> Argv(const std::string& arguments) const {
    std::vector<std::string> argv{Probe(), m_report};
    std::istringstream words(arguments);
    for (std::string word; words >> word;) argv.push_back(word);
    return argv;
  }
  testsupport::TempDir m_dir;
  std::string m_report = m_dir / "report";
  Child m_child;
};

}  // namespace

std::unique_ptr<guardsuite::ProbeRun> guardsuite::StartProbe(const std::string& arguments,
                                                             const std::string& handOverMark) {
  std::map<std::string, std::string> env;
  if (!handOverMark.empty()) env["DOZ_GUARD_HANDOVER"] = handOverMark;
  return std::make_unique<LinuxProbeRun>(arguments, env);
}

namespace {

void WaitHeld(const guardsuite::ProbeRun& holder) {
  ASSERT_TRUE(testsupport::WaitUntil([&] { return holder.Output() == "held\n"; }, 60s));
}

TEST(InstanceGuard, SecondCopyOfTheProgramEndsAtOnceAndSilently) {
  const auto holder = guardsuite::StartProbe("hold");
  WaitHeld(*holder);
  Child second({testsupport::ProgramPath(), "-env=TarnGameStarter,vorn,game.exe,30"});
  ASSERT_EQ(second.Wait(60s), 0);
  EXPECT_EQ(second.Output(), "");
  const auto probe = guardsuite::StartProbe("try");
  probe->Wait(60s);
  EXPECT_EQ(probe->Output(), "exists\n");
}

TEST(InstanceGuard, SecondCopyEndsWhileTheFirstShowsItsWindow) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.Ok());
  // Another test may hold the per-user guard for a while: the first copy then
  // ends at once, and is started again once the guard is free.
  std::unique_ptr<Child> firstCopy;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        if (!firstCopy || !firstCopy->Running()) {
          firstCopy = std::make_unique<Child>(
              std::vector<std::string>{testsupport::ProgramPath(),
                                       "-env=TarnGameStarter,demo,absent.exe,300"},
              display.Env());
        }
        return display.FindWindowOfProcess(firstCopy->pid()) != 0;
      },
      60s));
  Child& first = *firstCopy;
  Child second({testsupport::ProgramPath(), "-env=TarnGameStarter,demo,absent.exe,300"},
               display.Env());
  ASSERT_EQ(second.Wait(60s), 0);
  EXPECT_EQ(second.Output(), "");
  EXPECT_EQ(display.FindWindowOfProcess(second.pid()), 0u);
  EXPECT_TRUE(first.Running());
}

}  // namespace
