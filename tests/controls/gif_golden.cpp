// Writes the golden frame streams of the GIF fixtures into the folder named on
// the command line and, when a second folder is named, the fixtures themselves
// there (the fuzzer's seeds). Run through the dz_regenerate_gif_golden target.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/controls/GifFixtures.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: gif_golden FOLDER [SEED_FOLDER]\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (const giftest::Fixture& fixture : giftest::GifFixtures()) {
    if (argc == 3) {
      std::ofstream seed(std::string(argv[2]) + "/" + fixture.name + ".gif", std::ios::binary);
      seed.write(reinterpret_cast<const char*>(fixture.bytes.data()),
                 static_cast<std::streamsize>(fixture.bytes.size()));
    }
    const giftest::WalkResult walk = giftest::DescribeWalk(fixture.bytes);
    std::ofstream(folder + "/" + fixture.name + ".txt", std::ios::binary)
        << walk.summary << giftest::DescribeLoad(fixture.bytes);
    for (std::size_t i = 0; i < walk.streams.size(); ++i) {
      std::ofstream out(folder + "/" + fixture.name + "." + std::to_string(i) + ".gif",
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(walk.streams[i].data()),
                static_cast<std::streamsize>(walk.streams[i].size()));
    }
  }
  return 0;
}
