// Download throughput and throttle accuracy of the transfers over the libcurl
// client, against nginx on loopback (started here, with a test CA).
//
//   dz_bench_transfer [--size-mib N] [--throttle-seconds S]
//
// 1. A file of N MiB (default 1024) downloaded by DownloadRemoteFile and by the
//    curl command-line tool in the same run, both into a file in tmpfs, best
//    of two each: our throughput against curl's (goal at least 0.95 x curl).
// 2. Peak resident memory after a 64 MiB download and after the N MiB one
//    (goal: flat in the file size, ratio at most 1.05).
// 3. Throttled downloads at 1 and 4 MiB/s lasting S seconds (default 8): the
//    mean rate against the limit (goal within 3 %).
// Prints "ROW|figure|goal|measured|ratio" lines, then the same as a table.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/common/Text.h"
#include "platform/linux/CurlHttp.h"
#include "tests/support/Process.h"
#include "tests/support/http_NginxServer.h"
#include "transfer/HttpTransfer.h"

namespace {

using Seconds = std::chrono::duration<double>;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct Row {
  std::string figure, goal, measured, ratio;
};

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

bool WritePatternFile(const std::string& path, std::uint64_t size) {
  std::vector<char> block(kMiB);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t part = std::min<std::uint64_t>(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(part));
    done += part;
  }
  return static_cast<bool>(out);
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

template <typename Work>
double Timed(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t sizeMiB = 1024;
  int throttleSeconds = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--throttle-seconds") == 0) throttleSeconds = std::atoi(argv[i + 1]);
  }
  const std::string host = testsupport::NginxServer::kDefaultHost;
  const std::wstring base = platform::FromUtf8(host) + L"/live/";
  const std::uint64_t bigSize = sizeMiB * kMiB;
  const std::uint64_t smallSize = 64 * kMiB;

  // Served and downloaded files live in memory (tmpfs) unless TMPDIR says
  // otherwise: on disk, the page cache's write-back of one gigabyte decides
  // which of two back-to-back downloads is faster, not the HTTP client.
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm"))
    setenv("TMPDIR", "/dev/shm", 1);
  testsupport::TempDir root;
  testsupport::TempDir out;
  std::fprintf(stderr, "files in %s\n", std::filesystem::temp_directory_path().c_str());
  std::filesystem::create_directories(root / "live");
  if (!WritePatternFile(root / "live/big.ex_", bigSize) ||
      !WritePatternFile(root / "live/small.ex_", smallSize) ||
      !WritePatternFile(root / "live/t1.ex_", 1 * kMiB * throttleSeconds) ||
      !WritePatternFile(root / "live/t4.ex_", 4 * kMiB * throttleSeconds)) {
    std::fprintf(stderr, "cannot write the served files\n");
    return 1;
  }
  testsupport::NginxServer nginx(root.path());
  if (!nginx.Ok()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.ErrorLog().c_str());
    return 1;
  }
  const std::string connectTo = ":80:127.0.0.1:" + std::to_string(nginx.HttpPort());
  auto http = platform::CreateCurlHttpClientForTest({{connectTo}, nginx.CaFile(), 30});
  CTransfer transfer(*http, platform::SystemClock(), platform::SystemFileSystem(), stdout);
  std::vector<Row> rows;
  bool ok = true;

  auto ours = [&](const wchar_t* name, std::int32_t limit, std::uint64_t size) {
    const std::string path = out / "ours.ex_";
    std::int32_t result = -1;
    const double seconds = Timed([&] {
      result = transfer.DownloadRemoteFile(0, limit, base, name, platform::FromUtf8(path), size);
    });
    const bool complete = result == 0 && std::filesystem::file_size(path) == size;
    std::filesystem::remove(path);
    if (!complete) {
      std::fprintf(stderr, "download of %ls failed: %d\n", name, result);
      ok = false;
    }
    return seconds;
  };
  auto curl = [&](const std::string& name) {
    const std::string path = out / "curl.ex_";
    int status = -1;
    const double seconds = Timed([&] {
      testsupport::Child child({"curl", "-s", "-o", path, "--connect-to", connectTo,
                                "http://" + host + "/live/" + name});
      status = child.Wait(std::chrono::minutes(10)).value_or(-1);
    });
    std::filesystem::remove(path);
    if (status != 0) {
      std::fprintf(stderr, "curl failed: %d\n", status);
      ok = false;
    }
    return seconds;
  };

  // Memory: the small download first, so the big one shows any growth.
  ours(L"small.ex_", 0, smallSize);
  const double residentSmall = PeakResidentMiB();
  double bestOurs = 1e9;
  double bestCurl = 1e9;
  for (int round = 0; round < 2; ++round) {
    bestCurl = std::min(bestCurl, curl("big.ex_"));
    bestOurs = std::min(bestOurs, ours(L"big.ex_", 0, bigSize));
  }
  const double residentBig = PeakResidentMiB();
  const double oursRate = static_cast<double>(bigSize) / kMiB / bestOurs;
  const double curlRate = static_cast<double>(bigSize) / kMiB / bestCurl;
  rows.push_back({"download " + std::to_string(sizeMiB) + " MiB, loopback (MiB/s)",
                  ">= 0.95 x curl", Fixed(oursRate, 0) + " vs curl " + Fixed(curlRate, 0),
                  Fixed(oursRate / curlRate, 2)});
  rows.push_back({"peak resident, " + std::to_string(sizeMiB) + " vs 64 MiB download (MiB)",
                  "flat, <= 1.05", Fixed(residentBig, 1) + " vs " + Fixed(residentSmall, 1),
                  Fixed(residentBig / residentSmall, 2)});

  for (const auto& [name, limit] : {std::pair{L"t1.ex_", 1}, std::pair{L"t4.ex_", 4}}) {
    const std::uint64_t size = static_cast<std::uint64_t>(limit) * kMiB * throttleSeconds;
    const double seconds = ours(name, limit, size);
    const double rate = static_cast<double>(size) / kMiB / seconds;
    rows.push_back(
        {"throttle at " + std::to_string(limit) + " MiB/s over " + Fixed(seconds, 1) + " s (MiB/s)",
         "within 3 % of the limit", Fixed(rate, 3), Fixed(rate / limit, 3)});
  }

  for (const auto& row : rows) {
    std::printf("ROW|%s|%s|%s|%s\n", row.figure.c_str(), row.goal.c_str(), row.measured.c_str(),
                row.ratio.c_str());
  }
  std::printf("\n%-48s %-24s %-26s %s\n", "figure", "goal", "measured", "ratio");
  for (const auto& row : rows) {
    std::printf("%-48s %-24s %-26s %s\n", row.figure.c_str(), row.goal.c_str(),
                row.measured.c_str(), row.ratio.c_str());
  }
  return ok ? 0 : 1;
}
