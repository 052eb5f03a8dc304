// The picture generator writes the checked-in pictures again, byte for byte.
// It runs on the build host, so only the host's tests have it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

TEST(Resources, GeneratorReproducesTheCheckedInFiles) {
  std::string dir = (std::filesystem::temp_directory_path() / "gfx-resources-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string source = GFX_SOURCE_DIR;
  const std::string command = "python3 " + source + "/resources/generate/make_resources.py " + dir;
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"loading.gif", "background.bmp", "icon.ico"})
    EXPECT_TRUE(Slurp(dir + "/" + name) == Slurp(source + "/resources/" + name)) << name;
  std::filesystem::remove_all(dir);
}
