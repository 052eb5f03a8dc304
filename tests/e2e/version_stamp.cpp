// Test helper: copies a built program with a different version in its version
// record, so end-to-end tests get "older" and "newer" builds of the same code
// without configuring and compiling the program again. The record is rewritten
// in place (same size), every other byte stays, and the copy comes out
// unsigned: the test signs it with the key it wants.
//
//   dz_e2e_version_stamp <in> <out> <four-part version>
//
// Exit status 0 on success, 1 with a line on stderr otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/VersionInfo.h"
#include "platform/linux/Signing.h"
#include "platform/linux/VersionRecord.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "dz_e2e_version_stamp: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: dz_e2e_version_stamp <in> <out> <version>");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return Fail("cannot read the input");
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());

  // Drop a signature block: the copy must be signed anew anyway.
  static constexpr char kMagic[8] = {'D', 'Z', 'S', 'I', 'G', '\x01', '\0', '\0'};
  if (image.size() > platform::kSignatureBlockSize &&
      std::memcmp(image.data() + image.size() - platform::kSignatureBlockSize, kMagic,
                  sizeof kMagic) == 0) {
    image.resize(image.size() - platform::kSignatureBlockSize);
  }

  std::vector<std::uint8_t> record;
  if (!platform::ExtractVersionRecord(image, record) || record.empty()) {
    return Fail("the input has no version record");
  }
  const auto at = std::search(image.begin(), image.end(), record.begin(), record.end());
  if (at == image.end() ||
      std::search(at + 1, image.end(), record.begin(), record.end()) != image.end()) {
    return Fail("the version record is not found exactly once in the file");
  }
  const std::string text = argv[3];
  const std::vector<std::uint8_t> stamped =
      platform::BuildProgramVersionRecord(std::wstring(text.begin(), text.end()));
  if (stamped.size() != record.size()) {
    return Fail("the new record differs in size; use a version text of the same length");
  }
  std::copy(stamped.begin(), stamped.end(), at);

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) return Fail("cannot write the output");
  return 0;
}
