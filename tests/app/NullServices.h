#pragma once
// Start-up services that do nothing, for exercising the launch-argument
// grammar alone (tests and the fuzz target).
#include <memory>
#include <string>

#include "app/LoadingApp.h"

namespace testsupport {

class NullGuard final : public platform::IInstanceGuard {
 public:
  platform::GuardCreate Create(const std::wstring&, platform::GuardHandle& h) override {
    h = 1;
    return platform::GuardCreate::Created;
  }
  void Close(platform::GuardHandle) override {}
  bool PrepareHandOver(const std::wstring&) override { return true; }
  platform::TakeOver AwaitTakeOver(platform::IChildProcess&, std::uint32_t) override {
    return platform::TakeOver::Confirmed;
  }
  void EndHandOver() override {}
  void ConfirmTakeOver() override {}
};

class NullUpdater final : public ISelfUpdater {
 public:
  bool SelfUpdate(const std::wstring&, std::wstring) override { return false; }
};

class NullUi final : public ILoadingUi {
 public:
  bool InitUserInterface() override { return false; }
  std::unique_ptr<ILoadingWindow> CreateLoadingWindow() override { return nullptr; }
  void ShutdownUserInterface() override {}
};

}  // namespace testsupport
