// A file held by a scanner, for real: a helper process (file_holder) opens
// one of the update's files as a virus scanner does, sharing no deletion,
// for 1 s, 3 s or for good, and each step the update takes on that file runs
// as the program runs it, tried again while held (transfer/HeldFile.h) with
// the real clock. A hold that ends within the bound lets the step succeed; one
// that does not leaves the files as the step found them.
//
// The move back inside InstallNewCopy (its undo when the new copy cannot take
// the name) is not here: it renames through a handle opened before the first
// rename, which no later opener can take from it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "tests/support/win32/Win32Process.h"
#include "transfer/HeldFile.h"

namespace {

using testsupport::win32::ReadFile;
using testsupport::win32::TempDir;
using testsupport::win32::WriteFile;
using Files = std::map<std::wstring, std::string>;  // name -> content; absent: missing

platform::IFileSystem& Fs() { return platform::SystemFileSystem(); }

const wchar_t* const kProgram = L"p.exe";
const wchar_t* const kNew = L"p.ex_";
const wchar_t* const kOld = L"p.e__";

struct StepCase {
  const char* name;
  Files before;
  const wchar_t* held;  // the file the scanner holds
  // The step, as the program takes it, once.
  std::function<bool(const TempDir&, std::uint32_t&)> step;
  Files after;  // once it has succeeded
};

const StepCase kSteps[] = {
    {"DownloadFileOpenedAfresh",
     {{kProgram, "program"}, {kNew, "part"}},
     kNew,
     [](const TempDir& dir, std::uint32_t& error) {
       return Fs().OpenExclusive(dir / kNew, platform::OpenMode::CreateAlways, error) != nullptr;
     },
     {{kProgram, "program"}, {kNew, ""}}},
    {"DownloadFileRemoved",
     {{kProgram, "program"}, {kNew, "part"}},
     kNew,
     [](const TempDir& dir, std::uint32_t& error) { return Fs().RemoveFile(dir / kNew, error); },
     {{kProgram, "program"}}},
    {"DownloadWrittenThrough",
     {{kProgram, "program"}, {kNew, "new copy"}},
     kNew,
     [](const TempDir& dir, std::uint32_t& error) { return Fs().FlushFile(dir / kNew, error); },
     {{kProgram, "program"}, {kNew, "new copy"}}},
    {"OldCopyDeleted",
     {{kProgram, "program"}, {kOld, "previous"}},
     kOld,
     [](const TempDir& dir, std::uint32_t& error) { return Fs().RemoveFile(dir / kOld, error); },
     {{kProgram, "program"}}},
    {"SwapWithTheProgramHeld",
     {{kProgram, "program"}, {kNew, "new copy"}},
     kProgram,
     [](const TempDir& dir, std::uint32_t& error) {
       return Fs().InstallNewCopy(
           dir / kNew, dir / kProgram, dir / kOld, [] {}, error);
     },
     {{kProgram, "new copy"}, {kOld, "program"}}},
    {"SwapWithTheNewCopyHeld",
     {{kProgram, "program"}, {kNew, "new copy"}},
     kNew,
     [](const TempDir& dir, std::uint32_t& error) {
       return Fs().InstallNewCopy(
           dir / kNew, dir / kProgram, dir / kOld, [] {}, error);
     },
     {{kProgram, "new copy"}, {kOld, "program"}}},
    {"UndoWithTheNewCopyHeld",
     {{kProgram, "new copy"}, {kOld, "program"}},
     kProgram,
     [](const TempDir& dir, std::uint32_t& error) {
       return Fs().UndoInstall(dir / kNew, dir / kProgram, dir / kOld, error);
     },
     {{kProgram, "program"}}},
};

struct HoldCase {
  const char* name;
  const wchar_t* time;  // file_holder's argument
  bool letGo;           // within the bound
};

const HoldCase kHolds[] = {
    {"OneSecond", L"1000", true},
    {"ThreeSeconds", L"3000", true},
    {"ForGood", L"forever", false},
};

Files Snapshot(const TempDir& dir) {
  Files files;
  for (const wchar_t* name : {kProgram, kNew, kOld}) {
    if (GetFileAttributesW((dir / name).c_str()) != INVALID_FILE_ATTRIBUTES) {
      files[name] = ReadFile(dir / name);
    }
  }
  return files;
}

void PrintTo(const StepCase& step, std::ostream* out) { *out << step.name; }
void PrintTo(const HoldCase& hold, std::ostream* out) { *out << hold.name; }

class HeldFile : public testing::TestWithParam<std::tuple<StepCase, HoldCase>> {};

TEST_P(HeldFile, StepWaitsForTheScannerWithinTheBound) {
  const auto& [step, hold] = GetParam();
  const TempDir dir;
  for (const auto& [name, content] : step.before) ASSERT_TRUE(WriteFile(dir / name, content));
  const std::wstring ready = dir / L"held";
  testsupport::win32::Child holder(L"\"" + testsupport::win32::ProgramFolder() +
                                   L"file_holder_win32.exe\" \"" + (dir / step.held) + L"\" " +
                                   hold.time + L" \"" + ready + L"\"");
  ASSERT_TRUE(holder.Started());
  // Bounds a hang only.
  ASSERT_TRUE(testsupport::win32::WaitUntil(
      [&] { return GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES; },
      std::chrono::seconds(60)));

  // Held now: one try alone fails, and says why.
  std::uint32_t error = 0;
  ASSERT_FALSE(step.step(dir, error));
  EXPECT_TRUE(Fs().IsHeldElsewhere(error)) << "error " << error;
  EXPECT_EQ(Snapshot(dir), step.before);

  const bool done = RetryWhileHeld(Fs(), platform::SystemClock(), kHeldFileWaitMs, error,
                                   [&](std::uint32_t& e) { return step.step(dir, e); });
  if (hold.letGo) {
    EXPECT_TRUE(done) << "error " << error;
    EXPECT_EQ(Snapshot(dir), step.after);
  } else {
    EXPECT_FALSE(done);
    EXPECT_TRUE(Fs().IsHeldElsewhere(error)) << "error " << error;
    EXPECT_EQ(Snapshot(dir), step.before);
  }
  holder.Kill();
}

INSTANTIATE_TEST_SUITE_P(Steps, HeldFile,
                         testing::Combine(testing::ValuesIn(kSteps), testing::ValuesIn(kHolds)),
                         [](const auto& each) {
                           return std::string(std::get<0>(each.param).name) + "_" +
                                  std::get<1>(each.param).name;
                         });

}  // namespace
