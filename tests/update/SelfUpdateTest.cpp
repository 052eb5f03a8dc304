// The update procedure over fakes: every row of its decision summary, the
// files each row leaves, and the order of the steps and pauses.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/ExecutableHeaderReader.h"
#include "platform/VersionInfo.h"
#include "platform/common/Text.h"
#include "platform/linux/VersionRecord.h"
#include "tests/log/RecordingLog.h"
#include "transfer/HeldFile.h"
#include "update/SelfUpdate.h"

namespace {

const std::wstring kModule = L"/opt/g/DOZizizoz";
const std::wstring kOld = L"/opt/g/DOZizizoz.e__";
const std::wstring kNew = L"/opt/g/DOZizizoz.ex_";
const std::wstring kRefused = L"/opt/g/DOZizizoz.refused";
const std::wstring kBase = L"cdn.example/live/";
const std::wstring kCommandLine = L"-env=TarnGameStarter,vorn,\"my game.exe\",30";

using Log = std::vector<std::wstring>;

Log operator+(Log head, const Log& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A file is its content; content "v:<version>" carries a version record.
struct World {
  // Shared by the fakes: they change `files` as a disk would change and append each step to one
  // `log`, so the order of steps across different interfaces can be compared as a single list.
  std::map<std::wstring, std::wstring> files;
  Log log;
};

// Turns file content into a version record and lets the platform's own QueryRecordValue read it,
// so the updater parses records laid out like real ones.
class FakeVersionInfo final : public platform::IVersionInfo {
 public:
  explicit FakeVersionInfo(World& world) : m_world(world) {}
  std::uint32_t GetVersionInfoSize(const std::wstring& path) override {
    std::vector<std::uint8_t> record;
    return Record(path, record) ? static_cast<std::uint32_t>(record.size()) : 0;
  }
  bool GetVersionInfo(const std::wstring& path, std::uint32_t,
                      std::vector<std::uint8_t>& buffer) override {
    return Record(path, buffer);
  }
  bool QueryVersionValue(std::span<const std::uint8_t> block, const std::wstring& subBlock,
                         std::span<const std::uint8_t>& value) override {
    return platform::QueryRecordValue(block, subBlock, value);
  }
  std::uint16_t GetUserDefaultLangID() override { return 0x0409; }

 private:
  bool Record(const std::wstring& path, std::vector<std::uint8_t>& record) {
    const auto found = m_world.files.find(path);
    if (found == m_world.files.end() || !found->second.starts_with(L"v:")) return false;
    record = platform::BuildProgramVersionRecord(found->second.substr(2));
    return true;
  }
  World& m_world;
};

class FakeTransfer final : public ITransfer {
 public:
  explicit FakeTransfer(World& world) : m_world(world) {}
  std::int32_t fetchResult = 0;
  std::wstring published = L"1.0.2.0\r\n";
  std::int32_t downloadResult = 0;
  std::wstring downloaded = L"v:1.0.2.0";
  std::string cause;  // FailureCause()
  std::int32_t probeResult = 0;
  RemoteFileFacts probed;  // nothing known of the file unless a test says so

  std::string FailureCause() const override { return cause; }

  std::int32_t ProbeRemoteFile(std::wstring base, std::wstring remoteName,
                               RemoteFileFacts& facts) override {
    m_world.log.push_back(L"probe " + base + remoteName);
    if (probeResult == 0) facts = probed;
    return probeResult;
  }

  std::int32_t FetchRemoteText(std::wstring base, std::wstring remoteName, std::int32_t secure,
                               std::wstring& text) override {
    m_world.log.push_back(L"fetch " + base + remoteName + L" " + std::to_wstring(secure) +
                          (text.empty() ? L" empty" : L" not-empty"));
    if (fetchResult == 0) text = published;
    return fetchResult;
  }
  std::int32_t DownloadRemoteFile(std::int32_t resume, std::int32_t speedLimit, std::wstring base,
                                  std::wstring remoteName, std::wstring localPath,
                                  std::uint64_t expectedSize) override {
    m_world.log.push_back(L"download " + std::to_wstring(resume) + L" " +
                          std::to_wstring(speedLimit) + L" " + base + remoteName + L" " +
                          localPath + L" " + std::to_wstring(expectedSize));
    m_world.files[localPath] = downloadResult == 0 ? downloaded : L"partial";
    return downloadResult;
  }
  std::int32_t ContinueRemoteFile(std::int32_t speedLimit, std::wstring base,
                                  std::wstring remoteName, std::wstring localPath,
                                  std::uint64_t expectedSize) override {
    m_world.log.push_back(L"continue " + std::to_wstring(speedLimit) + L" " + base + remoteName +
                          L" " + localPath + L" " + std::to_wstring(expectedSize));
    m_world.files[localPath] = downloadResult == 0 ? downloaded : L"partial";
    return downloadResult;
  }

 private:
  World& m_world;
};

class FakeSignature final : public platform::ICodeSignature {
 public:
  explicit FakeSignature(World& world) : m_world(world) {}
  bool accept = true;
  platform::SignatureVerdict refusal = platform::SignatureVerdict::AnotherPublisher;
  platform::SignatureVerdict Verify(const std::wstring& candidate,
                                    const std::wstring& running) override {
    m_world.log.push_back(L"verify " + candidate + L" " + running);
    return accept ? platform::SignatureVerdict::Accepted : refusal;
  }

 private:
  World& m_world;
};

class File final : public platform::IFile {
 public:
  explicit File(std::wstring& content) : m_content(content) {}
  bool GetSize(std::uint64_t& size, std::uint32_t&) override {
    size = m_content.size();
    return true;
  }
  bool Seek(std::uint64_t offset, std::uint32_t&) override {
    m_position = offset;
    return true;
  }
  bool Write(const void* data, std::size_t count, std::uint32_t&) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_content.resize(std::max<std::size_t>(m_content.size(), m_position + count));
    for (std::size_t i = 0; i < count; ++i) m_content[m_position++] = bytes[i];
    return true;
  }
  bool Truncate(std::uint64_t size, std::uint32_t&) override {
    m_content.resize(size);
    return true;
  }
  bool Read(void* data, std::size_t capacity, std::size_t& got, std::uint32_t&) override {
    auto* bytes = static_cast<unsigned char*>(data);
    for (got = 0; got < capacity && m_position < m_content.size(); ++got) {
      bytes[got] = static_cast<unsigned char>(m_content[m_position++]);
    }
    return true;
  }

 private:
  std::wstring& m_content;
  std::size_t m_position = 0;
};

class FakeFileSystem final : public platform::IFileSystem {
 public:
  explicit FakeFileSystem(World& world) : m_world(world) {}
  bool failDelete = false;
  std::map<std::wstring, int> held;   // so many next removals of the path fail
  std::vector<std::wstring> folders;  // paths that are folders

  wchar_t PathSeparator() const override { return L'/'; }
  bool IsHeldElsewhere(std::uint32_t error) const override { return error == 32; }
  platform::PathKind GetPathKind(const std::wstring& path) override {
    if (std::find(folders.begin(), folders.end(), path) != folders.end()) {
      return platform::PathKind::Folder;
    }
    return m_world.files.count(path) ? platform::PathKind::File : platform::PathKind::Missing;
  }
  bool FlushFile(const std::wstring& path, std::uint32_t& error) override {
    m_world.log.push_back(L"flush " + path);
    if (flushHeld > 0) return --flushHeld, (error = 32), false;
    if (!m_world.files.count(path)) return (error = 2), false;
    return true;
  }
  bool CreateFolder(const std::wstring&, std::uint32_t& error) override {
    return (error = 1), false;
  }
  bool ClearNonRegular(const std::wstring&, std::uint32_t&) override { return true; }
  bool RemoveFile(const std::wstring& path, std::uint32_t& error) override {
    m_world.log.push_back(L"delete " + path);
    if (held[path] > 0) return --held[path], (error = 32), false;
    if (failDelete || m_world.files.erase(path) == 0) return (error = 2), false;
    return true;
  }
  // A file's bytes are kept one to a character of its content.
  std::unique_ptr<platform::IFile> OpenExclusive(const std::wstring& path, platform::OpenMode mode,
                                                 std::uint32_t& error) override {
    const bool create = mode == platform::OpenMode::CreateAlways;
    m_world.log.push_back((create ? L"write " : L"read ") + path);
    if (std::find(folders.begin(), folders.end(), path) != folders.end()) {
      return (error = 21), nullptr;
    }
    if (!create && !m_world.files.count(path)) return (error = 2), nullptr;
    if (create) m_world.files[path].clear();
    return std::make_unique<File>(m_world.files[path]);
  }
  bool UndoInstall(const std::wstring&, const std::wstring& program, const std::wstring& oldCopy,
                   std::uint32_t& error) override {
    m_world.log.push_back(L"undo " + program + L" " + oldCopy);
    if (undoFailures > 0) {
      --undoFailures;
      return (error = 32), false;
    }
    if (!m_world.files.count(oldCopy)) return (error = 2), false;
    m_world.files[program] = m_world.files[oldCopy];
    m_world.files.erase(oldCopy);
    return true;
  }
  bool MakeExecutableLike(const std::wstring& path, const std::wstring& model,
                          std::uint32_t&) override {
    m_world.log.push_back(L"chmod " + path + L" like " + model);
    return true;
  }
  // The layer's swap as its contract states it: all or nothing, an existing
  // old copy makes it fail, and the pauses come between the changes.
  bool InstallNewCopy(const std::wstring& newCopy, const std::wstring& program,
                      const std::wstring& oldCopy, const std::function<void()>& pause,
                      std::uint32_t& error) override {
    m_world.log.push_back(L"install " + newCopy + L" " + program + L" " + oldCopy);
    if (installHeld > 0) return --installHeld, (error = 32), false;  // before any change
    if (!m_world.files.count(program) || m_world.files.count(oldCopy)) return (error = 17), false;
    pause();
    if (failInstall || !m_world.files.count(newCopy)) {
      pause();
      return (error = 5), false;
    }
    m_world.files[oldCopy] = m_world.files[program];
    m_world.files[program] = m_world.files[newCopy];
    m_world.files.erase(newCopy);
    return true;
  }
  bool failInstall = false;
  int flushHeld = 0;     // so many next flushes fail as a scanner's hold makes them
  int installHeld = 0;   // so many next swaps fail so, before they change anything
  int undoFailures = 0;  // so many next undos fail (the new copy's file is held)

 private:
  World& m_world;
};

class FakeClock final : public platform::IClock {
 public:
  explicit FakeClock(World& world) : m_world(world) {}
  std::uint32_t GetTickCount() override { return now; }
  std::uint32_t now = 0;
  void Sleep(std::uint32_t ms) override { m_world.log.push_back(L"sleep " + std::to_wstring(ms)); }
  std::int64_t Time64() override { return 0; }

 private:
  World& m_world;
};

class FakeChild final : public platform::IChildProcess {
 public:
  explicit FakeChild(World& world) : m_world(world) {}
  std::uint32_t Id() const override { return 4321; }
  std::intptr_t WaitHandle() const override { return 7; }
  void End() override { m_world.log.push_back(L"end"); }
  void Release() override { m_world.log.push_back(L"release"); }

 private:
  World& m_world;
};

class FakeLauncher final : public platform::IProcessLauncher {
 public:
  explicit FakeLauncher(World& world) : m_world(world) {}
  bool result = true;
  std::unique_ptr<platform::IChildProcess> Start(const std::wstring& commandLine) override {
    m_world.log.push_back(L"start " + commandLine);
    return result ? std::make_unique<FakeChild>(m_world) : nullptr;
  }
  std::unique_ptr<platform::IChildProcess> StartTied(const std::wstring& commandLine) override {
    m_world.log.push_back(L"starttied " + commandLine);
    return result ? std::make_unique<FakeChild>(m_world) : nullptr;
  }

 private:
  World& m_world;
};

class FakeGuard final : public platform::IInstanceGuard {
 public:
  explicit FakeGuard(World& world) : m_world(world) {}
  platform::GuardCreate Create(const std::wstring&, platform::GuardHandle& handle) override {
    handle = 1;
    return platform::GuardCreate::Created;
  }
  void Close(platform::GuardHandle) override {}
  bool PrepareHandOver(const std::wstring& trialProgramPath) override {
    m_world.log.push_back(L"handover " + trialProgramPath);
    return prepared;
  }
  platform::TakeOver AwaitTakeOver(platform::IChildProcess& child,
                                   std::uint32_t timeoutMs) override {
    m_world.log.push_back(L"await " + std::to_wstring(child.Id()) + L" " +
                          std::to_wstring(timeoutMs));
    return takeOver;
  }
  void EndHandOver() override { m_world.log.push_back(L"endhandover"); }
  void ConfirmTakeOver() override { m_world.log.push_back(L"confirm"); }
  bool prepared = true;
  platform::TakeOver takeOver = platform::TakeOver::Confirmed;

 private:
  World& m_world;
};

const platform::ExecutableHeader kPeX64{platform::ExecutableFormat::Pe, platform::kPeMachineAmd64,
                                        64};

// Every file is built for the running program's machine unless a test gives
// its path another header, or none (a header that cannot be read).
class FakeExecutableHeaders final : public platform::IExecutableHeaderReader {
 public:
  explicit FakeExecutableHeaders(World& world) : m_world(world) {}
  std::map<std::wstring, std::optional<platform::ExecutableHeader>> headers;

  bool ReadExecutableHeader(const std::wstring& path, platform::ExecutableHeader& header) override {
    if (!m_world.files.count(path)) return false;
    const auto found = headers.find(path);
    if (found == headers.end()) {
      header = kPeX64;
      return true;
    }
    if (!found->second) return false;
    header = *found->second;
    return true;
  }

 private:
  World& m_world;
};

class SelfUpdateFixture : public testing::Test {
 protected:
  SelfUpdateFixture() {
    world.files[kModule] = L"v:1.0.1.0";
    world.files[kOld] = L"previous";
  }
  bool Run() {
    CSelfUpdater updater({[this] { return modulePath; }, versionInfo, transfer, signature, files,
                          clock, launcher, guard, executableHeaders, diagnostics});
    if (deadline) updater.SetDeadline(*deadline);
    if (preparation) updater.SetPreparation(preparation);
    return updater.SelfUpdate(kBase, kCommandLine);
  }
  std::optional<std::uint32_t> deadline;
  std::function<void()> preparation;
  std::vector<std::wstring> Steps() const {
    std::vector<std::wstring> kinds;
    for (const std::wstring& entry : world.log) kinds.push_back(entry.substr(0, entry.find(L' ')));
    return kinds;
  }
  std::map<std::wstring, std::wstring> Files(
      std::initializer_list<std::pair<const std::wstring, std::wstring>> list) {
    return list;
  }

  World world;
  std::wstring modulePath = kModule;
  FakeVersionInfo versionInfo{world};
  FakeTransfer transfer{world};
  FakeSignature signature{world};
  FakeFileSystem files{world};
  FakeClock clock{world};
  FakeLauncher launcher{world};
  FakeGuard guard{world};
  FakeExecutableHeaders executableHeaders{world};
  RecordingLog diagnostics;
};

using StepList = std::vector<std::wstring>;

// The old copy is deleted before the fetch, so it is gone even though the run ends there.
TEST_F(SelfUpdateFixture, FetchFailsEndsAfterDeletingTheOldCopy) {
  transfer.fetchResult = 12029;
  EXPECT_FALSE(Run());
  EXPECT_EQ(world.log, (Log{L"delete " + kOld, L"sleep 100",
                            L"fetch cdn.example/live/DOZizizoz_v2.version 1 empty"}));
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}}));
}

// The preparation runs at the start of the fixed pause, before the version
// fetch, and the pause sleeps only what it left; one that takes the whole
// pause or more leaves nothing to sleep.
TEST_F(SelfUpdateFixture, ThePreparationRunsInThePauseBeforeTheFetch) {
  transfer.fetchResult = 12029;
  struct Case {
    const char* name;
    std::uint32_t takesMs;
    Log expected;
  };
  const std::wstring fetch = L"fetch cdn.example/live/DOZizizoz_v2.version 1 empty";
  const Case cases[] = {
      {"a quick one", 0, {L"delete " + kOld, L"prepare", L"sleep 100", fetch}},
      {"a part of the pause", 30, {L"delete " + kOld, L"prepare", L"sleep 70", fetch}},
      {"the whole pause", 100, {L"delete " + kOld, L"prepare", fetch}},
      {"longer than the pause", 250, {L"delete " + kOld, L"prepare", fetch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.log.clear();
    world.files[kOld] = L"previous";
    preparation = [&] {
      world.log.push_back(L"prepare");
      clock.now += c.takesMs;
    };
    EXPECT_FALSE(Run());
    EXPECT_EQ(world.log, c.expected);
  }
}

// Another nonzero fetch result ends the run at the same point.
TEST_F(SelfUpdateFixture, HtmlInsteadOfTextEndsWithoutDownload) {
  transfer.fetchResult = 2;
  EXPECT_FALSE(Run());
  EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch"}));
}

// Equal, older, short and unreadable versions all count as not newer than 1.0.1.0.
TEST_F(SelfUpdateFixture, PublishedNotNewerEndsWithoutDownload) {
  for (const wchar_t* published :
       {L"1.0.1.0", L"1.0.0.9\r\n", L"1, 0, 1, 0", L"1.0", L"<garbage>"}) {
    // Only the log is reset. The first round removes the old copy, so in later rounds the deletion
    // fails, yet it is still logged and the run goes on to the fetch.
    world.log.clear();
    transfer.published = published;
    EXPECT_FALSE(Run()) << published;
    EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch"})) << published;
  }
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}}));
}

TEST_F(SelfUpdateFixture, PublishedWithCommasAndSpacesIsNormalised) {
  transfer.published = L"1, 0, 2, 0";
  EXPECT_TRUE(Run());
}

TEST_F(SelfUpdateFixture, DownloadFailsLeavesThePartialCopy) {
  transfer.downloadResult = 404;
  EXPECT_FALSE(Run());
  EXPECT_EQ(world.log.back(), L"continue 0 cdn.example/live/DOZizizoz_v2.ex_ " + kNew + L" 0");
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}, {kNew, L"partial"}}));
}

// The refused copy is deleted: a later start must download afresh, never
// continue what failed the check.
TEST_F(SelfUpdateFixture, RejectedSignatureMovesNothingAndDeletesTheCopy) {
  signature.accept = false;
  EXPECT_FALSE(Run());
  EXPECT_EQ(world.log[world.log.size() - 2], L"verify " + kNew + L" " + kModule);
  EXPECT_EQ(world.log.back(), L"delete " + kNew);
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}}));
}

// A correctly signed copy is still refused when its own version would be a
// downgrade, a reinstall, or older than what was published (an update loop).
TEST_F(SelfUpdateFixture, SignedCopyWithUnfitVersionIsRejectedLikeABadSignature) {
  const struct {
    const wchar_t* published;
    const wchar_t* copy;
  } rows[] = {{L"1.0.2.0", L"v:1.0.0.0"},
              {L"1.0.2.0", L"v:1.0.1.0"},
              {L"1.0.3.0", L"v:1.0.2.0"},
              {L"1.0.2.0", L"no record"}};
  for (const auto& row : rows) {
    // Cleared so that the content checked below must come from this row's own download.
    world.files.erase(kNew);
    transfer.published = row.published;
    transfer.downloaded = row.copy;
    EXPECT_FALSE(Run()) << row.copy;
    EXPECT_EQ(world.files[kModule], L"v:1.0.1.0");
    EXPECT_EQ(world.files[kNew], row.copy);
    // The first run deleted the old copy, and no swap has made another.
    EXPECT_EQ(world.files.count(kOld), 0u);
  }
  transfer.published = L"1.0.2.0";
  transfer.downloaded = L"v:1.0.3.0";  // newer than published is fine
  world.files.erase(kNew);
  EXPECT_TRUE(Run());
}

// A genuinely signed, newer copy built for another machine type is refused as
// a bad signature is: the download stays, nothing moves.
TEST_F(SelfUpdateFixture, CopyOfAnotherMachineTypeIsRejectedLikeABadSignature) {
  using platform::ExecutableFormat;
  using platform::ExecutableHeader;
  const ExecutableHeader peX86{ExecutableFormat::Pe, platform::kPeMachineI386, 32};
  const ExecutableHeader peArm64{ExecutableFormat::Pe, platform::kPeMachineArm64, 64};
  const ExecutableHeader peX64Pe32{ExecutableFormat::Pe, platform::kPeMachineAmd64, 32};
  const ExecutableHeader peX64Signed{
      ExecutableFormat::Pe, platform::kPeMachineAmd64, 64, false, 0x5000, 0x1a08};
  const ExecutableHeader elfX64{ExecutableFormat::Elf, platform::kElfMachineX86_64, 64};
  const ExecutableHeader elfI386{ExecutableFormat::Elf, platform::kElfMachine386, 32};
  const ExecutableHeader elfX32{ExecutableFormat::Elf, platform::kElfMachineX86_64, 32};
  const ExecutableHeader elfAarch64{ExecutableFormat::Elf, platform::kElfMachineAarch64, 64};
  const ExecutableHeader elfX64BigEndian{ExecutableFormat::Elf, platform::kElfMachineX86_64, 64,
                                         true};
  // The ELF number of x86-64 read as if it were a PE machine.
  const ExecutableHeader elfNumberedLikePe{ExecutableFormat::Elf, platform::kPeMachineAmd64, 64};
  const struct {
    const char* meaning;
    std::optional<ExecutableHeader> running;
    std::optional<ExecutableHeader> copy;
    bool accepted;
  } rows[] = {
      {"x64 program, x64 copy", kPeX64, kPeX64, true},
      {"only the certificate tables differ", kPeX64, peX64Signed, true},
      {"x64 program, x86 copy", kPeX64, peX86, false},
      {"x86 program, x64 copy", peX86, kPeX64, false},
      {"x64 program, ARM64 copy", kPeX64, peArm64, false},
      {"x64 machine with a 32-bit optional header", kPeX64, peX64Pe32, false},
      {"x64 program, ELF copy", kPeX64, elfNumberedLikePe, false},
      {"x86-64 ELF program, x86-64 ELF copy", elfX64, elfX64, true},
      {"x86-64 ELF program, i386 copy", elfX64, elfI386, false},
      {"x86-64 ELF program, 32-bit x86-64 copy", elfX64, elfX32, false},
      {"x86-64 ELF program, aarch64 copy", elfX64, elfAarch64, false},
      {"x86-64 ELF program, big-endian copy", elfX64, elfX64BigEndian, false},
      {"copy without a readable header", kPeX64, std::nullopt, false},
      {"running program without a readable header", std::nullopt, kPeX64, false},
  };
  for (const auto& row : rows) {
    world.files.erase(kNew);
    world.files[kModule] = L"v:1.0.1.0";
    world.files.erase(kOld);
    executableHeaders.headers = {{kModule, row.running}, {kNew, row.copy}};
    EXPECT_EQ(Run(), row.accepted) << row.meaning;
    if (row.accepted) continue;
    EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}, {kNew, L"v:1.0.2.0"}})) << row.meaning;
  }
}

// The swap after the new copy's word must not find its way taken: an old
// copy still in use stops the update before anything is downloaded.
TEST_F(SelfUpdateFixture, OldCopyThatCannotBeRemovedStopsBeforeTheDownload) {
  files.failDelete = true;  // the old copy is still in use
  EXPECT_FALSE(Run());
  EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch"}));
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}, {kOld, L"previous"}}));
}

const std::wstring kTrialStart = L"starttied \"" + kNew + L"\" " + kCommandLine;

// The new copy runs on trial from its own file, tied to this copy, while the
// program's path holds this program; the try is counted before it starts, and
// the files are swapped only after its word.
TEST_F(SelfUpdateFixture, SuccessfulUpdateRunsEveryStepInOrder) {
  transfer.probed = {5000, "5000 \"file-a\""};
  EXPECT_TRUE(Run());
  EXPECT_EQ(
      world.log,
      (Log{L"delete " + kOld, L"sleep 100", L"fetch cdn.example/live/DOZizizoz_v2.version 1 empty",
           L"probe cdn.example/live/DOZizizoz_v2.ex_",
           // No index of smaller forms is published here: the plain file follows.
           L"delete " + kNew + L".index", L"delete " + kNew + L".index.validator",
           L"download 0 0 cdn.example/live/DOZizizoz_v2.index " + kNew + L".index 0",
           L"delete " + kNew + L".index", L"delete " + kNew + L".index.validator",
           L"continue 0 cdn.example/live/DOZizizoz_v2.ex_ " + kNew + L" 5000",
           L"verify " + kNew + L" " + kModule, L"chmod " + kNew + L" like " + kModule, L"sleep 100",
           L"write " + kRefused, L"flush " + kNew, L"handover " + kModule, kTrialStart,
           L"await 4321 8000", L"release", L"install " + kNew + L" " + kModule + L" " + kOld,
           L"sleep 100", L"delete " + kRefused}));
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.2.0"}, {kOld, L"v:1.0.1.0"}}));
}

// A new copy that the system will not start, or that never gives its word, is
// ended (with all it started) and its file removed; the program's path never
// held it. The try stays counted.
TEST_F(SelfUpdateFixture, NewCopyWithoutItsWordIsEndedAndThePathKeepsTheProgram) {
  const Log kStarted{L"handover " + kModule, kTrialStart, L"await 4321 8000", L"end",
                     L"delete " + kNew};
  const struct {
    const char* name;
    bool prepared;
    bool started;
    platform::TakeOver takeOver;
    Log tail;  // after the new copy was written through
    bool newCopyStays;
  } rows[] = {
      {"hand-over cannot be prepared", false, true, platform::TakeOver::Confirmed,
       Log{L"handover " + kModule}, true},
      {"start fails", true, false, platform::TakeOver::Confirmed,
       Log{L"handover " + kModule, kTrialStart, L"endhandover", L"delete " + kNew}, false},
      {"new copy ends first", true, true, platform::TakeOver::ChildEnded, kStarted, false},
      {"new copy stays silent", true, true, platform::TakeOver::Silent, kStarted, false},
  };
  for (const auto& row : rows) {
    world = World{};
    world.files[kModule] = L"v:1.0.1.0";
    guard.prepared = row.prepared;
    launcher.result = row.started;
    guard.takeOver = row.takeOver;
    EXPECT_FALSE(Run()) << row.name;
    const auto flushed = std::find(world.log.begin(), world.log.end(), L"flush " + kNew);
    ASSERT_NE(flushed, world.log.end()) << row.name;
    EXPECT_EQ(Log(flushed + 1, world.log.end()), row.tail) << row.name;
    auto expected = Files({{kModule, L"v:1.0.1.0"}, {kRefused, L"1.0.2.0\n1\n"}});
    if (row.newCopyStays) expected[kNew] = L"v:1.0.2.0";
    EXPECT_EQ(world.files, expected) << row.name;
  }
}

// After the word the new copy runs on whatever the swap does; a swap that
// fails leaves this program at the path, and a later start tries again.
TEST_F(SelfUpdateFixture, SwapFailingAfterTheWordKeepsTheProgramAtItsPath) {
  files.failInstall = true;
  EXPECT_TRUE(Run());
  EXPECT_EQ(world.files,
            Files({{kModule, L"v:1.0.1.0"}, {kNew, L"v:1.0.2.0"}, {kRefused, L"1.0.2.0\n1\n"}}));
}

// The wait for the word is what is left of the update's budget, but never
// less than the floor; without a budget it is the fixed wait.
TEST_F(SelfUpdateFixture, WaitForTheWordCountsAgainstTheBudget) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> deadline;
    std::uint32_t now;
    std::wstring wait;
  } rows[] = {
      {"no budget", std::nullopt, 5000, L"8000"},
      {"ten seconds left", 15000, 5000, L"10000"},
      {"one second left", 15000, 14000, L"3000"},
      {"past the budget", 15000, 20000, L"3000"},
      {"clock wrapped round", 1000, 0xFFFFF000u, L"5096"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world = World{};
    world.files[kModule] = L"v:1.0.1.0";
    deadline = row.deadline;
    clock.now = row.now;
    EXPECT_TRUE(Run());
    EXPECT_NE(std::find(world.log.begin(), world.log.end(), L"await 4321 " + row.wait),
              world.log.end());
  }
}

// Support reads from the log why an update did not happen: each outcome of the
// procedure leaves its lines, in order, the last one saying how it ended.
TEST_F(SelfUpdateFixture, EachOutcomeSaysWhyInTheLog) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> expected;  // parts of lines, in order; the last is the last line
  } rows[] = {
      {"fetch fails",
       [this] { transfer.fetchResult = 12029; },
       {"update: running version \"1.0.1.0\"",
        "version text \"cdn.example/live/DOZizizoz_v2.version\" not read, result 12029; no "
        "update"}},
      {"not newer",
       [this] { transfer.published = L"1.0.1.0"; },
       {"version text read: \"1.0.1.0\"",
        "published \"1.0.1.0\" is not newer than running \"1.0.1.0\" (comparison 0); no update"}},
      {"download fails",
       [this] { transfer.downloadResult = 404; },
       {"is newer than running", "DOZizizoz_v2.ex_\" to \"/opt/g/DOZizizoz.ex_\", result 404"}},
      {"fetch fails here",
       [this] {
         transfer.fetchResult = 1450;
         transfer.cause = "could not start the HTTP worker: Resource temporarily unavailable";
       },
       {"update: running version \"1.0.1.0\"",
        "not read, result 1450 (could not start the HTTP worker: Resource temporarily "
        "unavailable); no update"}},
      {"download fails here",
       [this] {
         transfer.downloadResult = 1;
         transfer.cause = "could not write the part file: No space left on device";
       },
       {"is newer than running",
        "DOZizizoz_v2.ex_\" to \"/opt/g/DOZizizoz.ex_\", result 1 (could not write the part "
        "file: No space left on device)"}},
      {"signature refused",
       [this] { signature.accept = false; },
       {"result 0",
        "update: signature refused: signed by another publisher (a key that is neither this "
        "program's nor reached from it by a key chain); the download is deleted"}},
      {"empty download",
       [this] {
         transfer.downloaded = L"";
         executableHeaders.headers = {{kNew, std::nullopt}};
       },
       {"result 0", "update: download refused: the file is empty; nothing moved"}},
      {"not a program",
       [this] {
         transfer.downloaded = L"<html>";
         executableHeaders.headers = {{kNew, std::nullopt}};
       },
       {"result 0",
        "update: download refused: not a program (no executable header: a web page or other "
        "text?); nothing moved"}},
      {"old copy in use",
       [this] {
         files.failDelete = true;
         world.files[kOld] = L"previous";
       },
       {"is newer than running",
        "the old copy \"/opt/g/DOZizizoz.e__\" is still there (in use); "
        "no update this time"}},
      {"tries not countable",
       [this] { files.folders = {kRefused}; },
       {"is newer than running",
        "the tries of a release cannot be counted in \"/opt/g/DOZizizoz.refused\" (not a file); "
        "no download"}},
      {"start fails",
       [this] { launcher.result = false; },
       {"signature accepted", "the system would not start the new copy (try 1 of 3)",
        "release \"1.0.2.0\r\n\" tried 1 of 3 times; tried again at the next start"}},
      {"silent",
       [this] { guard.takeOver = platform::TakeOver::Silent; },
       {"new copy started on trial from \"/opt/g/DOZizizoz.ex_\", pid 4321, try 1 of 3; waiting "
        "up to 8000 ms for its window",
        "gave no word in time; it is ended, the program stays as it was",
        "release \"1.0.2.0\r\n\" tried 1 of 3 times"}},
      {"swap fails",
       [this] { files.failInstall = true; },
       {"the new copy has shown its window and took over", "update: swap failed (error 5)"}},
      {"updated",
       [] {},
       {"new copy started", "update: relaunch: the new copy has shown its window and took over",
        "update: swap done", "update: the count of tries is gone"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world = World{};
    world.files[kModule] = L"v:1.0.1.0";
    diagnostics.m_lines.clear();
    transfer.fetchResult = 0;
    transfer.published = L"1.0.2.0\r\n";
    transfer.downloadResult = 0;
    transfer.downloaded = L"v:1.0.2.0";
    executableHeaders.headers.clear();
    signature.accept = true;
    files.failInstall = false;
    files.failDelete = false;
    files.folders.clear();
    launcher.result = true;
    guard.takeOver = platform::TakeOver::Confirmed;
    row.arrange();
    Run();
    std::size_t at = 0;
    for (const std::string& part : row.expected) {
      while (at < diagnostics.m_lines.size() &&
             diagnostics.m_lines[at].find(part) == std::string::npos) {
        ++at;
      }
      ASSERT_LT(at, diagnostics.m_lines.size()) << "no line with: " << part << "\n"
                                                << testing::PrintToString(diagnostics.m_lines);
      ++at;
    }
    EXPECT_EQ(at, diagnostics.m_lines.size()) << diagnostics.m_lines.back();
  }
}

// A crash reporter may hold the crashed copy's file for a while: its removal
// is tried again between pauses until it works, and given up after a bound.
TEST_F(SelfUpdateFixture, HeldNewCopyIsRemovedOnceLetGoOrLeftAfterTheBound) {
  guard.takeOver = platform::TakeOver::ChildEnded;
  files.held[kNew] = 3;
  EXPECT_FALSE(Run());
  const Log remove{L"delete " + kNew};
  const Log pause{L"sleep 100"};
  EXPECT_EQ(Log(world.log.end() - 7, world.log.end()),
            remove + pause + remove + pause + remove + pause + remove);
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}, {kRefused, L"1.0.2.0\n1\n"}}));

  world = World{};
  world.files[kModule] = L"v:1.0.1.0";
  files.held[kNew] = 1000;
  EXPECT_FALSE(Run());
  const auto tries = std::count(world.log.begin(), world.log.end(), remove.front());
  EXPECT_EQ(tries, CSelfUpdater::kPutBackWaitMs / CSelfUpdater::kPauseMs + 1);
  EXPECT_EQ(world.files,
            Files({{kModule, L"v:1.0.1.0"}, {kNew, L"v:1.0.2.0"}, {kRefused, L"1.0.2.0\n1\n"}}));
}

// A virus scanner opens a newly written program for a moment without sharing
// its deletion: the old copy's removal, the new copy's flush and the swap are
// tried again between short pauses while the file system calls the file held,
// for a few seconds at most (within the budget before the new copy's window;
// the swap comes after it), and a hold that outlasts the bound leaves the
// files as that step's failure always has.
TEST_F(SelfUpdateFixture, FileHeldByAScannerIsWaitedForAtEachStep) {
  const std::wstring v1 = L"v:1.0.1.0";
  const std::wstring v2 = L"v:1.0.2.0";
  const std::wstring counted = L"1.0.2.0\n1\n";
  constexpr int kForGood = 1000000;
  const std::uint32_t boundTries = kHeldFileWaitMs / kHeldFilePauseMs + 1;
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::wstring step;  // the log entry of the step tried
    std::uint32_t tries;
    bool result;
    std::map<std::wstring, std::wstring> after;
  } rows[] = {
      {"old copy held a second",
       [&] { files.held[kOld] = 10; },
       L"delete " + kOld,
       11,
       true,
       {{kModule, v2}, {kOld, v1}}},
      {"old copy held three seconds",
       [&] { files.held[kOld] = 30; },
       L"delete " + kOld,
       31,
       true,
       {{kModule, v2}, {kOld, v1}}},
      {"old copy held for good",
       [&] { files.held[kOld] = kForGood; },
       L"delete " + kOld,
       boundTries,
       false,
       {{kModule, v1}, {kOld, L"previous"}}},
      {"old copy held with 300 ms of the budget left",
       [&] {
         files.held[kOld] = kForGood;
         deadline = 300;
       },
       L"delete " + kOld,
       4,
       false,
       {{kModule, v1}, {kOld, L"previous"}}},
      {"download held at its flush a second",
       [&] { files.flushHeld = 10; },
       L"flush " + kNew,
       11,
       true,
       {{kModule, v2}, {kOld, v1}}},
      {"download held at its flush for good",
       [&] { files.flushHeld = kForGood; },
       L"flush " + kNew,
       boundTries,
       false,
       {{kModule, v1}, {kNew, v2}, {kRefused, counted}}},
      {"swap held three seconds",
       [&] { files.installHeld = 30; },
       L"install " + kNew + L" " + kModule + L" " + kOld,
       31,
       true,
       {{kModule, v2}, {kOld, v1}}},
      {"swap held for good, past the budget",
       [&] {
         files.installHeld = kForGood;
         deadline = 1;
         clock.now = 5000;
       },
       L"install " + kNew + L" " + kModule + L" " + kOld,
       boundTries,
       true,
       {{kModule, v1}, {kNew, v2}, {kRefused, counted}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world = World{};
    world.files[kModule] = v1;
    world.files[kOld] = L"previous";
    files.held.clear();
    files.flushHeld = files.installHeld = 0;
    deadline.reset();
    clock.now = 0;
    row.arrange();
    EXPECT_EQ(Run(), row.result);
    EXPECT_EQ(std::count(world.log.begin(), world.log.end(), row.step), row.tries);
    EXPECT_EQ(world.files, row.after);
  }
}

// A release without its word is tried at the next starts up to kMaxTries,
// then not downloaded again while the same text is published, however it is
// written; a new text is fetched as usual and its success removes the count.
TEST_F(SelfUpdateFixture, ReleaseIsTriedThreeTimesThenNotDownloadedUntilTheTextChanges) {
  guard.takeOver = platform::TakeOver::ChildEnded;
  for (std::uint32_t attempt = 1; attempt <= CSelfUpdater::kMaxTries; ++attempt) {
    world.log.clear();
    EXPECT_FALSE(Run());
    EXPECT_NE(std::find(world.log.begin(), world.log.end(), kTrialStart), world.log.end());
    EXPECT_EQ(world.files[kRefused], L"1.0.2.0\n" + std::to_wstring(attempt) + L"\n");
  }
  guard.takeOver = platform::TakeOver::Confirmed;
  for (const wchar_t* published : {L"1.0.2.0", L"1.0.2.0\r\n", L"1, 0, 2, 0"}) {
    world.log.clear();
    transfer.published = published;
    EXPECT_FALSE(Run()) << published;
    EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch", L"read"})) << published;
  }
  // A file written before tries were counted holds the text alone: refused.
  world.files[kRefused] = L"1.0.2.0";
  world.log.clear();
  transfer.published = L"1.0.2.0";
  EXPECT_FALSE(Run());
  EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch", L"read"}));

  transfer.published = L"1.0.3.0";
  transfer.downloaded = L"v:1.0.3.0";
  EXPECT_TRUE(Run());
  EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.3.0"}, {kOld, L"v:1.0.1.0"}}));
}

// Each way a signature fails says so in its own words, and each is a refusal
// of the download: it goes, nothing moves.
TEST_F(SelfUpdateFixture, EachSignatureRefusalSaysWhy) {
  using platform::SignatureVerdict;
  const struct {
    SignatureVerdict verdict;
    const char* line;
  } rows[] = {
      {SignatureVerdict::Unreadable, "update: signature refused: the download cannot be read"},
      {SignatureVerdict::NotSigned, "update: signature refused: the download carries no signature"},
      {SignatureVerdict::ChangedBytes,
       "update: signature refused: the signature does not match the download's bytes (changed "
       "after signing)"},
      {SignatureVerdict::AnotherPublisher,
       "update: signature refused: signed by another publisher (a key that is neither this "
       "program's nor reached from it by a key chain)"},
      {SignatureVerdict::BrokenChain,
       "update: signature refused: its key chain does not lead from this program's key to its "
       "signer (broken chain)"},
      {SignatureVerdict::RunningNotTrusted,
       "update: signature refused: this program's own signature is not valid, so no download can "
       "be trusted"},
  };
  std::vector<std::string> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    world = World{};
    world.files[kModule] = L"v:1.0.1.0";
    diagnostics.m_lines.clear();
    signature.accept = false;
    signature.refusal = row.verdict;
    EXPECT_FALSE(Run());
    EXPECT_EQ(world.files, Files({{kModule, L"v:1.0.1.0"}}));
    const std::string expected = std::string(row.line) + "; the download is deleted";
    EXPECT_NE(std::find(diagnostics.m_lines.begin(), diagnostics.m_lines.end(), expected),
              diagnostics.m_lines.end())
        << testing::PrintToString(diagnostics.m_lines);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), expected), seen.end());
    seen.push_back(expected);
  }
}

// A release refused, for its tries or for what its copy is, is not fetched
// again while the size probe finds the same file under the same text: the
// probe is all that start asks for. Another file under that text (another
// identity) is fetched and tried afresh.
TEST_F(SelfUpdateFixture, RefusedFileIsNotFetchedAgainWhileTheSameFileIsPublished) {
  const std::string identity = "5000 \"file-a\"";
  const struct {
    const char* name;
    std::function<void()> refuse;  // makes the published copy refused
    std::uint32_t starts;          // starts until it is refused
    std::string reason;            // the refusal file's last line
    std::string skipped;           // what the start after the refusal logs
  } rows[] = {
      {"no word in three tries", [this] { guard.takeOver = platform::TakeOver::ChildEnded; },
       CSelfUpdater::kMaxTries, "",
       "update: release \"1.0.2.0\r\n\" gave no word in 3 tries here (refused) and the same "
       "file is still published; no download"},
      {"its signature", [this] { signature.accept = false; }, 1, "its signature\n",
       "update: release \"1.0.2.0\r\n\" was refused here for its signature and the same file is "
       "still published; no download"},
      {"its machine type",
       [this] {
         executableHeaders.headers = {
             {kNew, platform::ExecutableHeader{platform::ExecutableFormat::Pe,
                                               platform::kPeMachineI386, 32}}};
       },
       1, "not for this machine type\n",
       "update: release \"1.0.2.0\r\n\" was refused here for not for this machine type and the "
       "same file is still published; no download"},
      {"its version", [this] { transfer.downloaded = L"v:1.0.1.0"; }, 1, "its version\n",
       "update: release \"1.0.2.0\r\n\" was refused here for its version and the same file is "
       "still published; no download"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world = World{};
    world.files[kModule] = L"v:1.0.1.0";
    transfer.probed = {5000, identity};
    transfer.downloaded = L"v:1.0.2.0";
    signature.accept = true;
    executableHeaders.headers.clear();
    guard.takeOver = platform::TakeOver::Confirmed;
    row.refuse();
    for (std::uint32_t start = 1; start <= row.starts; ++start) EXPECT_FALSE(Run());
    EXPECT_EQ(world.files[kRefused],
              platform::FromUtf8("1.0.2.0\n3\n" + identity + "\n" + row.reason));

    world.log.clear();
    diagnostics.m_lines.clear();
    EXPECT_FALSE(Run());
    EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch", L"read", L"probe"}));
    EXPECT_EQ(diagnostics.m_lines.back(), row.skipped);

    // A probe that fails cannot tell another file: still nothing fetched.
    world.log.clear();
    transfer.probeResult = 12029;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch", L"read", L"probe"}));
    transfer.probeResult = 0;

    // A new file under the same text: fetched, and tried as a first try.
    world.log.clear();
    transfer.probed = {5000, "5000 \"file-b\""};
    transfer.downloaded = L"v:1.0.2.0";
    signature.accept = true;
    executableHeaders.headers.clear();
    guard.takeOver = platform::TakeOver::ChildEnded;
    EXPECT_FALSE(Run());
    EXPECT_NE(std::find(world.log.begin(), world.log.end(),
                        L"continue 0 cdn.example/live/DOZizizoz_v2.ex_ " + kNew + L" 5000"),
              world.log.end());
    EXPECT_NE(std::find(world.log.begin(), world.log.end(), kTrialStart), world.log.end());
    EXPECT_EQ(world.files[kRefused], L"1.0.2.0\n1\n5000 \"file-b\"\n");
  }
}

// Without a validator from the server the file's identity is unknown: a copy
// refused for what it is is fetched again at the next start, as a file of
// refused tries written before identities were kept still holds for its text.
TEST_F(SelfUpdateFixture, RefusalWithoutTheFileIdentityHoldsAsBefore) {
  signature.accept = false;
  EXPECT_FALSE(Run());
  EXPECT_EQ(world.files.count(kRefused), 0u);
  world.log.clear();
  EXPECT_FALSE(Run());
  EXPECT_NE(std::find(world.log.begin(), world.log.end(),
                      L"continue 0 cdn.example/live/DOZizizoz_v2.ex_ " + kNew + L" 0"),
            world.log.end());

  // Refused by its tries before identities were kept: no probe, no download,
  // whatever file is published now.
  signature.accept = true;
  transfer.probed = {5000, "5000 \"file-a\""};
  world.files[kRefused] = L"1.0.2.0\n3\n";
  world.log.clear();
  EXPECT_FALSE(Run());
  EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch", L"read"}));
  // Tries counted before identities were kept go on counting, now with one.
  world.files[kRefused] = L"1.0.2.0\n1\n";
  guard.takeOver = platform::TakeOver::ChildEnded;
  EXPECT_FALSE(Run());
  EXPECT_EQ(world.files[kRefused], L"1.0.2.0\n2\n5000 \"file-a\"\n");
  // A probe that fails leaves the download to probe again, and the file kept
  // is taken for the one tried before.
  transfer.probeResult = 12029;
  world.log.clear();
  EXPECT_FALSE(Run());
  EXPECT_NE(std::find(world.log.begin(), world.log.end(),
                      L"continue 0 cdn.example/live/DOZizizoz_v2.ex_ " + kNew + L" 0"),
            world.log.end());
  EXPECT_EQ(world.files[kRefused], L"1.0.2.0\n3\n5000 \"file-a\"\n");
}

// Something other than a file where the count goes (a folder) cannot count
// tries: nothing is downloaded or tried, rather than at every start.
TEST_F(SelfUpdateFixture, RefusalFileThatIsAFolderStopsTheUpdate) {
  files.folders = {kRefused};
  EXPECT_FALSE(Run());
  EXPECT_EQ(Steps(), (StepList{L"delete", L"sleep", L"fetch"}));
}

TEST_F(SelfUpdateFixture, RunningCopyWithoutRecordReadsAsZero) {
  world.files[kModule] = L"no record";
  EXPECT_TRUE(Run());
}

// With an empty path no neighbouring names can be derived, so the run ends before even the
// deletion, and the log stays empty.
TEST_F(SelfUpdateFixture, UnknownModulePathTouchesNothing) {
  modulePath.clear();
  EXPECT_FALSE(Run());
  EXPECT_TRUE(world.log.empty());
}

// One module path and the two names expected from it. `name` becomes part of the test's name, so
// it must consist of letters and digits.
struct PathCase {
  const char* name;
  std::wstring module;
  std::wstring oldCopy;
  std::wstring newCopy;
};

// Listed and reported by its name rather than as raw bytes.
void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

class UpdatePathTable : public testing::TestWithParam<PathCase> {};

// Calls the derivation directly, without an updater, with '/' as the separator.
TEST_P(UpdatePathTable, DerivesBothNames) {
  const UpdatePaths paths = DeriveUpdatePaths(GetParam().module, L'/');
  EXPECT_EQ(paths.oldCopy, GetParam().oldCopy);
  EXPECT_EQ(paths.newCopy, GetParam().newCopy);
}

// Only a lower-case ".exe" at the end of the file name is dropped: "DOZizizoz.exe" gives
// "DOZizizoz.e__", while "DOZizizoz.EXE" gives "DOZizizoz.EXE.e__". A folder called "a.exe", or
// one whose text recurs in the file name as in "/g/g", must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, UpdatePathTable,
    testing::Values(
        PathCase{"Folder", L"/opt/g/DOZizizoz", L"/opt/g/DOZizizoz.e__", L"/opt/g/DOZizizoz.ex_"},
        PathCase{"Root", L"/DOZizizoz", L"/DOZizizoz.e__", L"/DOZizizoz.ex_"},
        PathCase{"ExeRemoved", L"/opt/g/DOZizizoz.exe", L"/opt/g/DOZizizoz.e__",
                 L"/opt/g/DOZizizoz.ex_"},
        PathCase{"UpperExeKept", L"/g/DOZizizoz.EXE", L"/g/DOZizizoz.EXE.e__",
                 L"/g/DOZizizoz.EXE.ex_"},
        PathCase{"FolderTextRecursInName", L"/g/g", L"/g/g.e__", L"/g/g.ex_"},
        PathCase{"FolderNameInsideFileName", L"/opt/opt", L"/opt/opt.e__", L"/opt/opt.ex_"},
        PathCase{"ExeInFolderUntouched", L"/a.exe/b", L"/a.exe/b.e__", L"/a.exe/b.ex_"}),
    [](const testing::TestParamInfo<PathCase>& row) { return std::string(row.param.name); });

}  // namespace
