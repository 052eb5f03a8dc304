// The Linux guard under the suite of platform/InstanceGuard.h (GuardSuite.cpp),
// and the program's second copy, which ends at once.
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "tests/platform/GuardSuite.h"
#include "tests/support/Process.h"
#include "tests/support/x11_Display.h"

using namespace std::chrono_literals;
using testsupport::Child;

namespace {

// The guard is one per user on the machine: an abstract socket's name in the
// network namespace and a lock file in the user's runtime folder (root has no
// runtime folder of its own, so all fall back to the same one under /tmp).
// This test process, and so every probe and program it starts, gets a network
// namespace (where the system lets us) and a runtime folder of its own, so
// that another run of these tests, or a copy of the program, on the same
// machine never meets this run's guard.
const struct OwnGuardWorld {
  testsupport::TempDir folder;
  OwnGuardWorld() {
    unshare(CLONE_NEWNET);  // before any thread; without the right, as it was
    setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  }
} kOwnGuardWorld;

std::string Probe() { return GUARD_PROBE_PATH; }

class LinuxProbeRun final : public guardsuite::ProbeRun {
 public:
  // `launcher` runs the probe (as "unshare -n" does, in the same process).
  LinuxProbeRun(const std::string& arguments, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& launcher = {})
      : m_child(Launched(launcher, Argv(arguments)), env) {}
  std::uint32_t Pid() const override { return static_cast<std::uint32_t>(m_child.pid()); }
  std::optional<std::uint32_t> Wait(std::chrono::milliseconds timeout) override {
    const auto status = m_child.Wait(timeout);
    if (!status) return std::nullopt;
    return static_cast<std::uint32_t>(*status);
  }
  void Kill() override { m_child.Kill(SIGKILL); }
  std::string Output() const override { return testsupport::ReadFile(m_report); }

 private:
  static std::vector<std::string> Launched(std::vector<std::string> launcher,
                                           const std::vector<std::string>& argv) {
    launcher.insert(launcher.end(), argv.begin(), argv.end());
    return launcher;
  }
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

// The abstract socket's name belongs to a network namespace; two copies of
// the same install, one of them in a namespace of its own (a sandbox with a
// network of its own), are still two copies of one user's program: whichever
// starts second ends at once, the program as well as the guard alone.
TEST(InstanceGuard, ACopyInAnotherNetworkNamespaceIsStillASecondCopy) {
  if (Child probe({"unshare", "-n", "true"}); probe.Wait(10s) != 0) {
    GTEST_SKIP() << "no network namespace can be made here (needs root)";
  }
  const std::vector<std::string> own = {"unshare", "-n"};
  const struct {
    const char* name;
    std::vector<std::string> holder;
    std::vector<std::string> second;
  } cases[] = {
      {"second copy in a namespace of its own", {}, own},
      {"holder in a namespace of its own", own, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LinuxProbeRun holder("hold", {}, c.holder);
    WaitHeld(holder);
    LinuxProbeRun second("try", {}, c.second);
    ASSERT_EQ(second.Wait(20s), 0u);
    EXPECT_EQ(second.Output(), "exists\n");
  }
  // The program itself, with a display to show its window on were it to get
  // past the guard.
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.Ok());
  const LinuxProbeRun holder("hold", {}, own);
  WaitHeld(holder);
  Child second({testsupport::ProgramPath(), "-env=TarnGameStarter,demo,absent.exe,300"},
               display.Env());
  ASSERT_EQ(second.Wait(20s), 0);
  EXPECT_EQ(display.FindWindowOfProcess(second.pid()), 0u);
}

}  // namespace
