#include "tests/update/UpdateTestFiles.h"

#include <sys/wait.h>

#include <cstdlib>

#include "platform/VersionInfo.h"
#include "platform/common/Text.h"
#include "platform/linux/VersionRecord.h"
#include "tests/support/Process.h"

namespace updatetest {

std::string RecorderPath() { return DZ_ARG_RECORDER_PATH; }

bool MakeProgram(const std::string& path, const std::string& version) {
  testsupport::WriteFile(path, testsupport::ReadFile(RecorderPath()), 0755);
  if (version.empty()) return true;
  const std::vector<std::uint8_t> record =
      platform::BuildProgramVersionRecord(platform::FromUtf8(version));
  const std::string recordPath = path + ".record";
  testsupport::WriteFile(recordPath, std::string(record.begin(), record.end()));
  // A section that is not loaded: the reader only looks at the file.
  testsupport::Child objcopy({"objcopy", "--add-section",
                              std::string(platform::kVersionSectionName) + "=" + recordPath, path});
  const std::optional<int> status = objcopy.Wait(std::chrono::seconds(30));
  // Removed before the result is looked at, so the helper file goes away when objcopy fails too.
  std::remove(recordPath.c_str());
  // No status from Wait counts as failure, just like a non-zero exit.
  return status && *status == 0;
}

bool Sign(const std::string& path, const platform::SecretKey& key,
          std::span<const std::uint8_t> chain) {
  return platform::SignFile(path, key, chain);
}

KeyPair NewKeyPair() {
  KeyPair pair;
  platform::GenerateSigningKeyPair(pair.publicKey, pair.secretKey);
  return pair;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace updatetest
