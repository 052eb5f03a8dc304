// dz_curl_worker: the worker process of the libcurl HTTP client
// (CurlHttpWorker.h). The client embeds this program and starts it from a
// memory file, so the worker shares no executable, library or memory with the
// program that started it, and nothing that lists processes by their
// executable takes it for another copy of that program.
//
// Started by the client only: descriptor 3 is the channel; the arguments are
// the client's process id, the receive time-out in seconds, the library to
// load, the CA file (empty: the system's), the user agent, then any
// connect-to entries.
#include <cstdlib>
#include <string>

#include "platform/linux/CurlHttpWorker.h"

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  platform::CurlSettings settings;
  const auto parent = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  settings.receiveTimeoutSeconds = std::strtol(argv[2], nullptr, 10);
  settings.library = argv[3];
  settings.caFile = argv[4];
  const std::string userAgent = argv[5];
  for (int index = 6; index < argc; ++index) settings.connectTo.emplace_back(argv[index]);
  platform::RunCurlWorker(3, parent, settings, userAgent);
}
