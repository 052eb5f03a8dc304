#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LoadingApp.h"
#include "tests/log/RecordingLog.h"

namespace {

using Log = std::vector<std::string>;

class FakeGuard final : public platform::IInstanceGuard {
 public:
  explicit FakeGuard(Log& log) : m_log(log) {}
  platform::GuardCreate Create(const std::wstring& name, platform::GuardHandle& handle) override {
    m_log.push_back(name == L"__QX_STARTER__LOADING__" ? "guard.create" : "guard.create(wrong)");
    handle = result == platform::GuardCreate::Failed ? 0 : 42;
    return result;
  }
  void Close(platform::GuardHandle handle) override {
    m_log.push_back(handle == 42 ? "guard.close" : "guard.close(wrong)");
  }
  bool PrepareHandOver() override { return true; }
  platform::TakeOver AwaitTakeOver(platform::IChildProcess&, std::uint32_t) override {
    return platform::TakeOver::Confirmed;
  }
  void EndHandOver() override {}
  void ConfirmTakeOver() override { m_log.push_back("guard.confirm"); }
  platform::GuardCreate result = platform::GuardCreate::Created;

 private:
  Log& m_log;
};

// Records what it was given and answers with startedNewCopy; true makes the app end before any
// user interface call.
class FakeUpdater final : public ISelfUpdater {
 public:
  explicit FakeUpdater(Log& log) : m_log(log) {}
  bool SelfUpdate(const std::wstring& base, std::wstring commandLine) override {
    m_log.push_back("update");
    seenBase = base;
    seenCommandLine = commandLine;
    return startedNewCopy;
  }
  bool startedNewCopy = false;
  std::wstring seenBase, seenCommandLine;

 private:
  Log& m_log;
};

// Writes the launch fields through references into FakeUi, because the window is gone by the time
// the test looks at them. FakeUi must therefore outlive the window.
class FakeWindow final : public ILoadingWindow {
 public:
  FakeWindow(Log& log, std::wstring& gameCode, std::wstring& processName, std::int32_t& timeout)
      : m_log(log), m_gameCode(gameCode), m_processName(processName), m_timeout(timeout) {}
  // Logged so that the tests can place the window's end relative to the closing of the guard.
  ~FakeWindow() override { m_log.push_back("window.destroy"); }
  void SetLaunchFields(const std::wstring& gameCode, const std::wstring& processName,
                       std::int32_t timeout) override {
    m_log.push_back("window.fields");
    m_gameCode = gameCode;
    m_processName = processName;
    m_timeout = timeout;
  }
  int DoModal() override {
    m_log.push_back("window.modal");
    return 1;
  }

 private:
  Log& m_log;
  std::wstring& m_gameCode;
  std::wstring& m_processName;
  std::int32_t& m_timeout;
};

// Keeps the fields its windows receive and, with uiAvailable false, plays a system without a
// display.
class FakeUi final : public ILoadingUi {
 public:
  explicit FakeUi(Log& log) : m_log(log) {}
  bool InitUserInterface() override {
    m_log.push_back("ui.init");
    return uiAvailable;
  }
  std::unique_ptr<ILoadingWindow> CreateLoadingWindow() override {
    m_log.push_back("window.create");
    return std::make_unique<FakeWindow>(m_log, gameCode, processName, timeout);
  }
  void ShutdownUserInterface() override { m_log.push_back("ui.shutdown"); }
  bool uiAvailable = true;
  std::wstring gameCode, processName;
  std::int32_t timeout = 0;

 private:
  Log& m_log;
};

struct Startup {
  Log log;
  RecordingLog diagnostics;
  FakeGuard guard{log};
  FakeUpdater updater{log};
  FakeUi ui{log};
  std::wstring updateFolder;
  bool Run(const std::wstring& commandLine) {
    CLoadingApp app(guard, commandLine, L"cdn.example.test", updater, ui, updateFolder,
                    diagnostics);
    const bool result = app.InitInstance();
    handleAfter = app.m_instanceMutex;
    updateBaseAfter = app.m_updateBase;
    return result;
  }
  platform::GuardHandle handleAfter = -1;
  std::wstring updateBaseAfter;
};

const std::wstring kGood = L"-env=TarnGameStarter,vorn,game.exe,30";

TEST(StartupSequence, SecondCopyStopsAtTheGuardWithoutClosingIt) {
  Startup s;
  s.guard.result = platform::GuardCreate::AlreadyExists;
  EXPECT_FALSE(s.Run(kGood));
  EXPECT_EQ(s.log, (Log{"guard.create"}));
}

// Only a copy that accepts its launch text tells the copy that handed the guard
// over that it runs; one that rejects it ends without that word.
TEST(StartupSequence, RejectedArgumentsReleaseTheGuardAndDoNothingElse) {
  for (const std::wstring text : {L"", L"vorn,game.exe,30", L"-env=TarnGameStarter,vorn,game.exe,0",
                                  L"-env=TarnGameStarter,vorn"}) {
    Startup s;
    EXPECT_FALSE(s.Run(text));
    EXPECT_EQ(s.log, (Log{"guard.create", "guard.close"})) << text.size();
    EXPECT_EQ(s.handleAfter, 0);
    EXPECT_EQ(s.updateBaseAfter, L"");
  }
}

// What start-up decided, and why; text past the three fields (which the
// starter might use for anything) is never written, only the whole length.
TEST(StartupSequence, TheLaunchFieldsAsAcceptedOrWhyNotGoToTheLog) {
  const struct {
    const char* meaning;
    platform::GuardCreate guard;
    std::wstring text;
    std::vector<std::string> expected;
  } cases[] = {
      {"second copy",
       platform::GuardCreate::AlreadyExists,
       kGood,
       {"start: another copy is running; this one ends"}},
      {"empty",
       platform::GuardCreate::Created,
       L"",
       {"start: launch argument refused: the command line is empty"}},
      {"no tag",
       platform::GuardCreate::Created,
       L"vorn,game.exe,30",
       {"start: launch argument refused: no \"-env=TarnGameStarter,\" in its 16 characters"}},
      {"time-out 0",
       platform::GuardCreate::Created,
       L"-env=TarnGameStarter,vorn,game.exe,0",
       {"start: launch argument refused: time-out 0 or missing (game code \"vorn\", process "
        "name \"game.exe\")"}},
      {"accepted, without the guard, the rest unwritten",
       platform::GuardCreate::Failed,
       kGood + L",token=S3CR3T",
       {"start: the single-instance guard could not be made; going on without it",
        "start: launch argument accepted: game code \"vorn\", process name \"game.exe\", "
        "time-out 30 (50 characters in all)",
        "window: closed, end code 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meaning);
    Startup s;
    s.guard.result = c.guard;
    s.Run(c.text);
    EXPECT_EQ(s.diagnostics.m_lines, c.expected);
  }
}

TEST(StartupSequence, StartedNewCopyEndsWithoutUserInterfaceAfterTheUpdateReturned) {
  Startup s;
  s.updater.startedNewCopy = true;
  EXPECT_FALSE(s.Run(kGood));
  EXPECT_EQ(s.log, (Log{"guard.create", "guard.confirm", "update", "guard.close"}));
  EXPECT_EQ(s.updater.seenBase, L"cdn.example.test/live/");
  EXPECT_EQ(s.updater.seenCommandLine, kGood);  // the tag is still in it
  EXPECT_EQ(s.handleAfter, 0);
}

// Each kind of build reads its updates from its own folder, so one server can
// publish the x86, the x64 and the Linux program side by side.
TEST(StartupSequence, UpdatesAreLookedForInTheBuildsOwnFolder) {
  const struct {
    const wchar_t* folder;
    const wchar_t* base;
  } rows[] = {{L"", L"cdn.example.test/live/"},
              {L"x64", L"cdn.example.test/live/x64/"},
              {L"linux", L"cdn.example.test/live/linux/"}};
  for (const auto& row : rows) {
    Startup s;
    s.updateFolder = row.folder;
    EXPECT_FALSE(s.Run(kGood));
    EXPECT_EQ(s.updater.seenBase, row.base) << row.folder;
  }
}

TEST(StartupSequence, ShowsTheWindowInTheWrittenOrder) {
  Startup s;
  EXPECT_FALSE(s.Run(L"  " + kGood + L",extra"));
  EXPECT_EQ(s.log,
            (Log{"guard.create", "guard.confirm", "update", "ui.init", "window.create",
                 "window.fields", "window.modal", "ui.shutdown", "guard.close", "window.destroy"}));
  EXPECT_EQ(s.ui.gameCode, L"vorn");
  EXPECT_EQ(s.ui.processName, L"game.exe");
  EXPECT_EQ(s.ui.timeout, 30);
  EXPECT_EQ(s.handleAfter, 0);
}

TEST(StartupSequence, GoesOnWithoutAGuardThatCannotBeMade) {
  Startup s;
  s.guard.result = platform::GuardCreate::Failed;
  EXPECT_FALSE(s.Run(kGood));
  // Nothing to close: no handle was given.
  EXPECT_EQ(s.log, (Log{"guard.create", "guard.confirm", "update", "ui.init", "window.create",
                        "window.fields", "window.modal", "ui.shutdown", "window.destroy"}));
}

TEST(StartupSequence, NoDisplayEndsQuietlyAfterTheUpdateCheck) {
  Startup s;
  s.ui.uiAvailable = false;
  EXPECT_FALSE(s.Run(kGood));
  EXPECT_EQ(s.log, (Log{"guard.create", "guard.confirm", "update", "ui.init", "guard.close"}));
}

}  // namespace
