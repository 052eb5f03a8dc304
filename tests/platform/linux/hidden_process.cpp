// Plays a game whose image other processes may not read: it makes itself
// non-dumpable, as protected games do, prints "ready" and stays until killed.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

int main() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
