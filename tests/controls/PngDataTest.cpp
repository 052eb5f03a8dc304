// The Linux backend's PNG decoder (stb_image) inflates a PNG's image data for
// as long as the data goes on, whatever the header claims, so the backend
// measures the data against the header's rows first. (The Windows decoders
// stop at the header's rows by themselves.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Picture.h"
#include "tests/controls/StillBuilder.h"

TEST(PngData, DataBeyondTheHeadersRowsIsRefusedBeforeTheDecoderRuns) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool loads;
    std::uint64_t decodes;
  } cases[] = {
      {"1 x 1 over 64 MB of packed zeros", giftest::PngOverData(1, 1, std::uint64_t{64} << 20),
       false, 0},
      {"16 x 16 over one byte more than its rows", giftest::PngOverData(16, 16, 16 * 65 + 1), false,
       0},
      {"16 x 16 over its rows exactly", giftest::PngOverData(16, 16, 16 * 65), true, 1},
      // Too little data is damage, for the decoder to judge.
      {"16 x 16 over fewer bytes than its rows", giftest::PngOverData(16, 16, 16 * 65 - 7), false,
       1},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = platform::CPicture::DecodesStarted();
    const auto picture = platform::CPicture::Load(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(picture != nullptr, c.loads) << c.name;
    EXPECT_EQ(platform::CPicture::DecodesStarted() - before, c.decodes) << c.name;
  }
}

namespace {

// A line of /proc/self/status in kB ("VmPeak", "VmSize"); -1 when missing.
long long StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  return -1;
}

// How far a load of `bytes` raises the address space's peak, in kB: measured
// in a child process, whose peak starts at its size, so memory the load takes
// and gives back, never touching it, counts too.
long long PeakGrowthOfLoadKb(const std::vector<std::uint8_t>& bytes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const long long start = StatusKb("VmPeak");
    (void)platform::CPicture::Load(bytes.data(), bytes.size());
    const long long growth = StatusKb("VmPeak") - start;
    const bool written = write(fds[1], &growth, sizeof growth) == sizeof growth;
    _exit(written && start >= 0 ? 0 : 1);
  }
  close(fds[1]);
  long long growth = -1;
  if (child < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace

// A chunk's length is what stb_image allocates for its data before reading
// it: a length past the end of the file is refused first, so 56 bytes never
// take 2 GB.
TEST(PngData, AChunkRunningPastTheFileTakesNoMemoryForIt) {
  std::ifstream in(std::string(GFX_SOURCE_DIR) + "/tests/controls/pictures/png_chunk_past_end.png",
                   std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 56u);
  const long long growth = PeakGrowthOfLoadKb(bytes);
  ASSERT_GE(growth, 0) << "the child measured nothing";
  EXPECT_LT(growth, 64 * 1024) << "kB taken by a load of 56 bytes";
}
