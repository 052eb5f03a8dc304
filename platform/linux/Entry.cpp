// The Linux entry point: the command-line text from main's arguments, then the
// program.
#include <csignal>

#include "platform/Entry.h"
#include "platform/linux/Arguments.h"

int main(int argc, char** argv) {
  // A write to a peer that has gone (the X server at the end of a session,
  // a standard error nobody reads any more) fails with EPIPE instead of
  // ending the program by a signal: Xlib then ends it through its handler of
  // a lost connection, with status 1. The HTTP worker sets its own signals.
  std::signal(SIGPIPE, SIG_IGN);
  platform::SetProgramArguments(argc, argv);
  return ProgramMain();
}
