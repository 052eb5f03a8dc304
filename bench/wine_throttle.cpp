// The throttled download of the Windows build, timed: run under Wine by
// bench/wine_bench.py against nginx in a network namespace.
//   wine_throttle HOST NAME LIMIT_MIB SIZE OUT   prints "SECONDS RESULT"
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "transfer/HttpTransfer.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  auto http = platform::CreateHttpClient();
  std::FILE* log = std::fopen("NUL", "w");
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(),
                     log != nullptr ? log : stderr);
  const auto started = std::chrono::steady_clock::now();
  const std::int32_t result = transfer.DownloadRemoteFile(
      0, static_cast<std::int32_t>(std::wcstol(argv[3], nullptr, 10)),
      std::wstring(argv[1]) + L"/live/", argv[2], argv[5], std::wcstoull(argv[4], nullptr, 10));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%.4f %d\n", took.count(), static_cast<int>(result));
  if (log != nullptr) std::fclose(log);
  return result == 0 ? 0 : 1;
}
