// Benchmark peer: the program's single-instance check and nothing else, linked
// statically, so starting it maps no shared library. A copy that gets the
// guard holds it until killed (or 60 s); the others end at once, as the
// program's copies do.
#include <unistd.h>

#include "app/LoadingApp.h"
#include "platform/InstanceGuard.h"

int main() {
  platform::IInstanceGuard& guard = platform::SystemInstanceGuard();
  platform::GuardHandle handle = 0;
  if (guard.Create(CLoadingApp::kInstanceGuardName, handle) != platform::GuardCreate::Created) {
    return 0;
  }
  sleep(60);
  guard.Close(handle);
  return 0;
}
