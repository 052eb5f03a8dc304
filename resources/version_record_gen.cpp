// Build-time generator of the program's version record.
//
//   dz-version-record source <version> <out.cpp>   C++ source that puts the
//                                                   record into its own section
//   dz-version-record binary <version> <out.bin>    the record's bytes alone
#include <cstdio>
#include <string>
#include <vector>

#include "platform/VersionInfo.h"
#include "platform/common/Text.h"
#include "platform/linux/VersionRecord.h"

namespace {

bool WriteText(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

std::string Source(const std::vector<std::uint8_t>& record, const std::string& version) {
  std::string text = "// Generated from the product version " + version +
                     " by dz-version-record; do not edit.\n"
                     "// Its own section keeps the record through stripping and lets any copy of\n"
                     "// the program be asked for its version on disk.\n"
                     "extern const unsigned char dzVersionRecord[" +
                     std::to_string(record.size()) +
                     "];\n"
                     "__attribute__((section(\"" +
                     platform::kVersionSectionName +
                     "\"), used, aligned(4)))\n"
                     "const unsigned char dzVersionRecord[" +
                     std::to_string(record.size()) + "] = {";
  char byte[8];
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i % 12 == 0) text += "\n   ";
    std::snprintf(byte, sizeof(byte), " 0x%02x,", record[i]);
    text += byte;
  }
  text += "\n};\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dz-version-record source|binary <version> <output>\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string version = argv[2];
  const std::vector<std::uint8_t> record =
      platform::BuildProgramVersionRecord(platform::FromUtf8(version));
  bool ok = false;
  if (mode == "source") {
    ok = WriteText(argv[3], Source(record, version));
  } else if (mode == "binary") {
    ok = WriteText(argv[3], std::string(record.begin(), record.end()));
  } else {
    return 2;
  }
  if (!ok) std::fprintf(stderr, "dz-version-record: cannot write %s\n", argv[3]);
  return ok ? 0 : 1;
}
