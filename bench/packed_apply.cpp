// Applies one zstd frame (a delta with its reference, or a whole program) with
// the program's own decoder over the real file system, and prints the time it
// took and the process's peak resident memory, for bench/packed.sh.
//
//   dz_bench_packed_apply <frame> <output> <max-size> [<reference>]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Decompression.h"
#include "platform/FileSystem.h"
#include "platform/common/Text.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <frame> <output> <max-size> [<reference>]\n", argv[0]);
    return 2;
  }
  platform::IFileSystem& files = platform::SystemFileSystem();
  std::uint32_t error = 0;
  std::vector<std::uint8_t> reference;
  const auto started = std::chrono::steady_clock::now();
  if (argc == 5) {
    const auto file = files.OpenForReading(platform::FromUtf8(argv[4]), error);
    std::uint64_t size = 0;
    if (!file || !file->GetSize(size, error)) return 1;
    reference.resize(size);
    std::size_t at = 0;
    for (std::size_t got = 1; got != 0 && at < reference.size(); at += got) {
      if (!file->Read(reference.data() + at, reference.size() - at, got, error)) return 1;
    }
  }
  const auto input = files.OpenForReading(platform::FromUtf8(argv[1]), error);
  const auto output =
      files.OpenExclusive(platform::FromUtf8(argv[2]), platform::OpenMode::CreateAlways, error);
  if (!input || !output) return 1;
  std::uint64_t written = 0;
  const platform::DecodeResult result = platform::DecodeZstd(
      *input, *output, reference, std::strtoull(argv[3], nullptr, 10), written, error);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (result != platform::DecodeResult::Done) return 1;
  std::printf("%.2f %ld\n", ms, usage.ru_maxrss);
  return 0;
}
