// Test helper around the real single-instance guard, for every backend.
//   guard_probe REPORT hold           take the guard, say "held", then sleep
//   guard_probe REPORT try            say "created", "exists" or "failed"
//   guard_probe REPORT handover MS    take the guard, start "guard_probe try" as a
//                                     handed-over child, hold for MS ms, then exit
//   guard_probe REPORT await MS MODE  take the guard, start "guard_probe MODE" as a
//                                     handed-over child, wait up to MS ms for its
//                                     word and say "confirmed", "ended" or
//                                     "silent"; otherwise end the child and start
//                                     "guard_probe try" to show who holds the guard
//   guard_probe REPORT take           take the guard over, give the word, and say
//                                     "took over" once the old holder has gone
//   guard_probe REPORT quiet          take the guard over and never say so
//   guard_probe REPORT quit           end at once
// Each word is a line appended to the file REPORT (a temporary file, whose
// path has no blanks), which the copies it starts share: the launcher hands a
// started program no output of ours on every system (Windows gives it none).
// A copy started through the launcher gets its words as one text (on Linux as
// one argument, see platform/CommandLine.h), so the words are read from the
// arguments joined by blanks, split at blanks outside double quotes.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/InstanceGuard.h"
#include "platform/ProcessLauncher.h"
#include "platform/common/Text.h"

namespace {

const wchar_t* kName = L"__QX_STARTER__LOADING__";

std::string g_report;

void Say(const char* word) {
  std::ofstream(g_report, std::ios::binary | std::ios::app) << word << '\n';
}

// How much has been said so far.
std::uintmax_t Said() {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(g_report, error);
  return error ? 0 : size;
}

int Try() {
  platform::GuardHandle handle = 0;
  switch (platform::SystemInstanceGuard().Create(kName, handle)) {
    case platform::GuardCreate::Created:
      Say("created");
      break;
    case platform::GuardCreate::AlreadyExists:
      Say("exists");
      break;
    case platform::GuardCreate::Failed:
      Say("failed");
      break;
  }
  return 0;
}

std::unique_ptr<platform::IChildProcess> StartSelf(const char* mode) {
  return platform::SystemProcessLauncher().Start(L"\"" + platform::GetModulePath() + L"\" \"" +
                                                 platform::FromUtf8(g_report) + L"\" " +
                                                 platform::FromUtf8(mode));
}

// Starts "try" and holds on until it has said what it found.
int TryInAChild() {
  const std::size_t before = Said();
  if (!StartSelf("try")) return 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Said() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

int Await(int ms, const char* mode) {
  platform::IInstanceGuard& guard = platform::SystemInstanceGuard();
  if (!guard.PrepareHandOver({})) return 1;
  std::unique_ptr<platform::IChildProcess> child = StartSelf(mode);
  if (!child) return 1;
  const platform::TakeOver result = guard.AwaitTakeOver(*child, static_cast<std::uint32_t>(ms));
  Say(result == platform::TakeOver::Confirmed    ? "confirmed"
      : result == platform::TakeOver::ChildEnded ? "ended"
                                                 : "silent");
  if (result == platform::TakeOver::Confirmed) return 0;
  child->End();
  return TryInAChild();
}

void SleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::vector<std::string> Words(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words = Words(argc, argv);
  if (words.size() < 2) return 2;
  g_report = words[0];
  const char* mode = words[1].c_str();
  auto number = [&](std::size_t at) { return std::atoi(words[at].c_str()); };
  if (std::strcmp(mode, "try") == 0) return Try();
  if (std::strcmp(mode, "quit") == 0) return 3;
  platform::GuardHandle handle = 0;
  if (platform::SystemInstanceGuard().Create(kName, handle) != platform::GuardCreate::Created) {
    Say("not held");
    return 1;
  }
  if (std::strcmp(mode, "take") == 0) {
    platform::SystemInstanceGuard().ConfirmTakeOver();
    Say("took over");
    return 0;
  }
  if (std::strcmp(mode, "quiet") == 0) SleepForever();
  if (std::strcmp(mode, "await") == 0 && words.size() > 3) {
    return Await(number(2), words[3].c_str());
  }
  if (std::strcmp(mode, "hold") == 0) {
    Say("held");
    SleepForever();
  }
  if (std::strcmp(mode, "handover") == 0 && words.size() > 2) {
    platform::SystemInstanceGuard().PrepareHandOver({});
    if (!StartSelf("try")) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(number(2)));
    return 0;  // the guard goes with this process
  }
  return 2;
}
