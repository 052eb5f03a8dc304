// The program: wires the real platform services into the application object.
#include <clocale>

#include "app/BuildConfig.h"
#include "app/LoadingApp.h"
#include "platform/CommandLine.h"
#include "platform/InstanceGuard.h"

namespace {

// Stand-ins until the update procedure and the window are wired in: no update
// is looked for and no window is shown.
class NoSelfUpdate final : public ISelfUpdater {
 public:
  bool SelfUpdate(const std::wstring&, std::wstring) override { return false; }
};

class NoLoadingUi final : public ILoadingUi {
 public:
  bool InitUserInterface() override { return false; }
  std::unique_ptr<ILoadingWindow> CreateLoadingWindow() override { return nullptr; }
  void ShutdownUserInterface() override {}
};

}  // namespace

int main(int argc, char** argv) {
  // Character classes (white space in the launch argument) follow the user's locale.
  std::setlocale(LC_CTYPE, "");
  platform::IInstanceGuard& guard = platform::SystemInstanceGuard();
  NoSelfUpdate updater;
  NoLoadingUi ui;
  CLoadingApp app(guard, platform::CommandLineFromArgs(argc, argv), buildconfig::kUpdateHost,
                  updater, ui);
  app.InitInstance();
  return 0;
}
