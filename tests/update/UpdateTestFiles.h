#pragma once
// Real executables for update tests: copies of the argument recorder with a
// version record section added (objcopy) and an optional signature.
#include <span>
#include <string>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/linux/Signing.h"

namespace updatetest {

// Path of the built argument recorder.
std::string RecorderPath();

// Copies the recorder to `path` (mode 0755) and gives it a version record for
// `version` unless empty. True on success.
bool MakeProgram(const std::string& path, const std::string& version);

// Signs `path` with the given key, carrying `chain` (none when empty).
bool Sign(const std::string& path, const platform::SecretKey& key,
          std::span<const std::uint8_t> chain = {});

struct KeyPair {
  platform::PublicKey publicKey{};
  platform::SecretKey secretKey{};
};
KeyPair NewKeyPair();

// The lines the recorder wrote: folder, descriptors, then the arguments.
std::vector<std::string> Lines(const std::string& text);

}  // namespace updatetest
