// The update procedure over the real backend in a temporary folder: real
// version records, signatures, renames and a relaunched program. Only the
// transfers (a download that copies a prepared file) and the guard are fakes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/Text.h"
#include "tests/support/Process.h"
#include "tests/update/UpdateTestFiles.h"
#include "update/SelfUpdate.h"

namespace {

class CopyingTransfer final : public ITransfer {
 public:
  std::wstring published = L"1.0.2.0\n";
  std::string source;  // the file a download delivers
  int downloads = 0;
  std::int32_t ProbeRemoteFile(std::wstring, std::wstring, RemoteFileFacts& facts) override {
    facts = RemoteFileFacts{};
    return 0;
  }
  std::int32_t FetchRemoteText(std::wstring, std::wstring, std::int32_t,
                               std::wstring& text) override {
    text = published;
    return 0;
  }
  std::int32_t DownloadRemoteFile(std::int32_t, std::int32_t, std::wstring, std::wstring,
                                  std::wstring localPath, std::uint64_t) override {
    ++downloads;
    testsupport::WriteFile(platform::ToUtf8(localPath), testsupport::ReadFile(source), 0644);
    return 0;
  }
  std::int32_t ContinueRemoteFile(std::int32_t speedLimit, std::wstring base,
                                  std::wstring remoteName, std::wstring localPath,
                                  std::uint64_t expectedSize) override {
    return DownloadRemoteFile(1, speedLimit, std::move(base), std::move(remoteName),
                              std::move(localPath), expectedSize);
  }
};

class RecordingGuard final : public platform::IInstanceGuard {
 public:
  platform::GuardCreate Create(const std::wstring&, platform::GuardHandle&) override {
    return platform::GuardCreate::Failed;
  }
  void Close(platform::GuardHandle) override {}
  bool PrepareHandOver(const std::wstring&) override {
    ++handOvers;
    return true;
  }
  platform::TakeOver AwaitTakeOver(platform::IChildProcess&, std::uint32_t) override {
    return platform::TakeOver::Confirmed;
  }
  void EndHandOver() override {}
  void ConfirmTakeOver() override {}
  int handOvers = 0;
};

// Real files, except that the downloaded copy vanishes (say, a cleaner took
// it) just before it is to take the program's name.
class NewCopyVanishes final : public platform::IFileSystem {
 public:
  wchar_t PathSeparator() const override { return Real().PathSeparator(); }
  platform::PathKind GetPathKind(const std::wstring& p) override { return Real().GetPathKind(p); }
  bool CreateFolder(const std::wstring& p, std::uint32_t& e) override {
    return Real().CreateFolder(p, e);
  }
  bool RemoveFile(const std::wstring& p, std::uint32_t& e) override {
    return Real().RemoveFile(p, e);
  }
  std::unique_ptr<platform::IFile> OpenExclusive(const std::wstring& p, platform::OpenMode m,
                                                 std::uint32_t& e) override {
    return Real().OpenExclusive(p, m, e);
  }
  bool ClearNonRegular(const std::wstring& p, std::uint32_t& e) override {
    return Real().ClearNonRegular(p, e);
  }
  bool MakeExecutableLike(const std::wstring& p, const std::wstring& m, std::uint32_t& e) override {
    return Real().MakeExecutableLike(p, m, e);
  }
  bool InstallNewCopy(const std::wstring& newCopy, const std::wstring& program,
                      const std::wstring& oldCopy, const std::function<void()>& pause,
                      std::uint32_t& e) override {
    unlink(platform::ToUtf8(newCopy).c_str());
    return Real().InstallNewCopy(newCopy, program, oldCopy, pause, e);
  }
  bool UndoInstall(const std::wstring& newCopy, const std::wstring& program,
                   const std::wstring& oldCopy, std::uint32_t& e) override {
    return Real().UndoInstall(newCopy, program, oldCopy, e);
  }

 private:
  static platform::IFileSystem& Real() { return platform::SystemFileSystem(); }
};

// Adds up the requested pauses instead of waiting, so a test can check their total and still run
// at once.
class InstantClock final : public platform::IClock {
 public:
  std::uint32_t GetTickCount() override { return 0; }
  void Sleep(std::uint32_t ms) override { slept += ms; }
  std::int64_t Time64() override { return 0; }
  std::uint32_t slept = 0;
};

class RealUpdate : public testing::Test {
 protected:
  // The relaunched program inherits the variable and writes its record to that path. The module
  // bytes are read after signing, so later comparisons are against the file exactly as the update
  // finds it.
  void SetUp() override {
    setenv("DZ_ARG_RECORD", m_record.c_str(), 1);
    ASSERT_TRUE(updatetest::MakeProgram(m_module, "1.0.1.0"));
    ASSERT_TRUE(updatetest::Sign(m_module, m_keys.secretKey));
    ASSERT_TRUE(updatetest::MakeProgram(m_published, "1.0.2.0"));
    ASSERT_TRUE(updatetest::Sign(m_published, m_keys.secretKey));
    m_transfer.source = m_published;
    m_moduleBytes = testsupport::ReadFile(m_module);
  }
  void TearDown() override { unsetenv("DZ_ARG_RECORD"); }

  bool Run(platform::IFileSystem& files) {
    CSelfUpdater updater(
        {[this] { return platform::FromUtf8(m_module); }, platform::SystemVersionInfo(), m_transfer,
         platform::SystemCodeSignature(), files, m_clock, platform::SystemProcessLauncher(),
         m_guard, platform::SystemExecutableHeaderReader()});
    return updater.SelfUpdate(L"cdn.example/live/", m_commandLine);
  }
  bool Run() { return Run(platform::SystemFileSystem()); }
  bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  testsupport::TempDir m_dir;
  testsupport::TempDir m_store;
  std::string m_module = m_dir / "Do Zizizoz";
  std::string m_old = m_dir / "Do Zizizoz.e__";
  std::string m_new = m_dir / "Do Zizizoz.ex_";
  std::string m_published = m_store / "published";
  std::string m_record = m_store / "record";
  std::wstring m_commandLine =
      L"-env=TarnGameStarter,vorn,\"my game.exe\",30 \"quote \\\"inside\\\"\"";
  std::string m_moduleBytes;
  updatetest::KeyPair m_keys = updatetest::NewKeyPair();
  CopyingTransfer m_transfer;
  InstantClock m_clock;
  RecordingGuard m_guard;
};

TEST_F(RealUpdate, SwapsTheFilesAndRelaunchesWithTheSameCommandLine) {
  testsupport::WriteFile(m_old, "left by the previous update");
  ASSERT_TRUE(Run());
  EXPECT_EQ(m_guard.handOvers, 1);
  EXPECT_EQ(m_clock.slept, 300u);
  EXPECT_EQ(testsupport::ReadFile(m_module), testsupport::ReadFile(m_published));
  EXPECT_EQ(testsupport::ReadFile(m_old), m_moduleBytes);
  EXPECT_FALSE(Exists(m_new));
  struct stat info {};
  ASSERT_EQ(stat(m_module.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0111u) << "the new copy must be runnable";

  ASSERT_TRUE(testsupport::WaitUntil([&] { return Exists(m_record); }, std::chrono::seconds(10)));
  const std::vector<std::string> lines = updatetest::Lines(testsupport::ReadFile(m_record));
  // The new copy's command-line text is the same text, character for character;
  // it ran on trial from the downloaded file.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], m_new);
  EXPECT_EQ(platform::FromUtf8(lines[3]), m_commandLine);
}

TEST_F(RealUpdate, OldCopyIsDeletedEvenWhenNoUpdateIsDue) {
  testsupport::WriteFile(m_old, "old");
  m_transfer.published = L"1.0.1.0";
  EXPECT_FALSE(Run());
  EXPECT_FALSE(Exists(m_old));
  EXPECT_EQ(m_transfer.downloads, 0);
  EXPECT_EQ(testsupport::ReadFile(m_module), m_moduleBytes);
}

TEST_F(RealUpdate, RejectedCopyLeavesTheRunningFileUntouched) {
  ASSERT_TRUE(updatetest::Sign(m_published, updatetest::NewKeyPair().secretKey));
  EXPECT_FALSE(Run());
  EXPECT_EQ(testsupport::ReadFile(m_module), m_moduleBytes);
  EXPECT_FALSE(Exists(m_new));  // never continued by a later start
  EXPECT_FALSE(Exists(m_old));
  EXPECT_FALSE(Exists(m_record));
}

TEST_F(RealUpdate, OldCopyThatCannotGoBlocksTheUpdateAndKeepsTheExecutable) {
  // A folder in the old copy's place survives the deletion and would block
  // the swap: nothing is downloaded or started.
  ASSERT_EQ(mkdir(m_old.c_str(), 0755), 0);
  testsupport::WriteFile(m_old + "/busy", "x");
  EXPECT_FALSE(Run());
  EXPECT_EQ(testsupport::ReadFile(m_module), m_moduleBytes);
  EXPECT_EQ(m_transfer.downloads, 0);
  EXPECT_FALSE(Exists(m_record));
}

// After its word the new copy runs on whatever the swap does; one that cannot
// take the name leaves the program at its path.
TEST_F(RealUpdate, NewCopyThatCannotTakeTheNameLeavesTheExecutableInPlace) {
  NewCopyVanishes files;
  EXPECT_TRUE(Run(files));
  EXPECT_EQ(testsupport::ReadFile(m_module), m_moduleBytes);
  EXPECT_FALSE(Exists(m_old));
}

}  // namespace
