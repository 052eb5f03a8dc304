// The copy that tries a new copy: starts PROGRAM tied to itself (the
// launcher's StartTied) and sleeps until it is killed.
//   update_tied_starter PROGRAM
#include <unistd.h>

#include <memory>

#include "platform/ProcessLauncher.h"
#include "platform/common/Text.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::unique_ptr<platform::IChildProcess> tied =
      platform::SystemProcessLauncher().StartTied(L"\"" + platform::FromUtf8(argv[1]) + L"\"");
  if (!tied) return 1;
  for (;;) pause();
}
