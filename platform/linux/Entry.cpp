// The Linux entry point: the command-line text from main's arguments, then the
// program.
#include "platform/Entry.h"
#include "platform/linux/Arguments.h"

int main(int argc, char** argv) {
  platform::SetProgramArguments(argc, argv);
  return ProgramMain();
}
