// Appends numbered lines to the diagnostic log, as a copy of the program
// would: log_writer <tag> <count> <bound>. The folder comes from the
// environment as the program's does. Exit status 0 once written, 2 when there
// was no place for the log.
#include <cstdlib>
#include <string>

#include "log/DiagnosticLog.h"
#include "platform/FileSystem.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const std::string tag = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const auto bound = static_cast<std::uint64_t>(std::strtoull(argv[3], nullptr, 10));
  CDiagnosticLog log(platform::SystemLogFile(), platform::SystemFileSystem().PathSeparator(),
                     "9.8.7.6", bound);
  if (!log.Open()) return 2;
  // Lines of some length, so that a torn write would show.
  const std::string padding(120, static_cast<char>('a' + tag.size() % 26));
  for (long i = 0; i < count; ++i) {
    LogPrintf(log, "writer %s line %d %s end", tag.c_str(), static_cast<int>(i), padding.c_str());
  }
  return 0;
}
