// The program: wires the real platform services into the application object.
// The platform's entry point calls it (platform/Entry.h).
#include <clocale>
#include <cstdint>

#include "app/BuildConfig.h"
#include "app/LoadingApp.h"
#include "log/DiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/Entry.h"
#include "platform/ExecutableHeaderReader.h"
#include "platform/Http.h"
#include "platform/InstanceGuard.h"
#include "platform/LogFile.h"
#include "platform/ProcessList.h"
#include "platform/Window.h"
#include "platform/WindowList.h"
#include "platform/common/Text.h"
#include "transfer/HttpTransfer.h"
#include "update/SelfUpdate.h"
#include "update/VersionReader.h"
#include "window/LoadingUi.h"

int ProgramMain() {
  // The update's time budget runs from here, before anything else.
  const std::uint32_t started = platform::SystemClock().GetTickCount();
  // Character classes (white space in the launch argument) follow the user's locale.
  std::setlocale(LC_CTYPE, "");
  // The version the running file carries, as the update reads it.
  std::string version = platform::ToUtf8(GetFileVersionString(
      platform::SystemVersionInfo(), platform::GetModulePath(), L"ProductVersion"));
  if (version.empty()) version = buildconfig::kProductVersion;
  CDiagnosticLog log(platform::SystemLogFile(), platform::SystemFileSystem().PathSeparator(),
                     version);
  log.Open();  // without a place for it, there is no log and nothing else changes
  platform::IInstanceGuard& guard = platform::SystemInstanceGuard();
  const std::unique_ptr<platform::IHttpClient> http = platform::CreateHttpClient();
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem());
  if (buildconfig::kUpdateBudgetSeconds > 0) {
    transfer.SetDeadline(started + buildconfig::kUpdateBudgetSeconds * 1000u);
  }
  transfer.SetPayloadLimit(buildconfig::kUpdateMaxPayloadBytes);
  transfer.SetDiagnosticLog(&log);
  CSelfUpdater updater({platform::GetModulePath, platform::SystemVersionInfo(), transfer,
                        platform::SystemCodeSignature(), platform::SystemFileSystem(),
                        platform::SystemClock(), platform::SystemProcessLauncher(), guard,
                        platform::SystemExecutableHeaderReader(), log});
  if (buildconfig::kUpdateBudgetSeconds > 0) {
    updater.SetDeadline(started + buildconfig::kUpdateBudgetSeconds * 1000u);
  }
  CLoadingUi ui(platform::OpenUserInterface, platform::SystemClock(), platform::SystemProcessList(),
                platform::SystemWindowList(), log);
  // During the fixed pause before the version fetch, where it shows nothing:
  // the HTTP client's helper starts, and the window's text is loaded.
  updater.SetPreparation([&http, &ui] {
    http->Prepare();
    ui.Prepare();
  });
  CLoadingApp app(guard, platform::CommandLineText(), buildconfig::kUpdateHost, updater, ui,
                  buildconfig::kUpdateFolder, log);
  app.SetSinceStart([started] { return platform::SystemClock().GetTickCount() - started; });
  app.InitInstance();
  return 0;
}
