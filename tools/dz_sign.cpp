// dz-sign: the publisher's signing tool.
//
//   dz-sign keygen <secret-key-file> <public-key-file>
//   dz-sign sign <secret-key-file> <executable>
//   dz-sign verify <executable> [<public-key-file>]
//   dz-sign version <executable>
//
// `version` prints the executable's "ProductVersion" as the program reads its
// own (the same reader), and fails unless it is four dot-separated numbers.
//
// Key files hold the raw libsodium keys (64 bytes secret, 32 bytes public).
// keygen never overwrites a file and writes the secret key readable by its
// owner only. Exit status 0 on success, 1 on failure, 2 on wrong usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/Text.h"
#include "platform/VersionInfo.h"
#include "platform/linux/Signing.h"
#include "update/VersionReader.h"

namespace {

// Succeeds only when the file holds exactly `size` bytes, and leaves `data` untouched otherwise.
// The buffer has one byte more than wanted, so a longer file betrays itself by filling it: for a
// 32-byte key, reading 33 bytes is a failure.
bool ReadExactly(const char* path, std::uint8_t* data, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::uint8_t> bytes(size + 1);
  std::size_t done = 0;
  for (;;) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    // End of file and a read error both stop the loop; the length check after it decides whether
    // enough came in.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
    if (done == bytes.size()) break;
  }
  close(fd);
  if (done != size) return false;
  std::memcpy(data, bytes.data(), size);
  return true;
}

// O_EXCL makes the call fail when the path exists, and the mode is given at creation, so there is
// no moment when the file has wider permissions. A short write counts as a failure, and success is
// reported only after fsync.
bool WriteNew(const char* path, const std::uint8_t* data, std::size_t size, mode_t mode) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
  close(fd);
  // Only a file that this call created gets here, because a failed open has already returned. An
  // existing file is therefore not removed.
  if (!ok) unlink(path);
  return ok;
}

std::string Hex(const platform::PublicKey& key) {
  std::string text;
  // Two hex digits and the terminating null. The zero padding keeps every byte two digits wide, so
  // 0x0a becomes "0a".
  char pair[3];
  for (std::uint8_t byte : key) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    text += pair;
  }
  return text;
}

int Keygen(const char* secretPath, const char* publicPath) {
  platform::PublicKey publicKey{};
  platform::SecretKey secretKey{};
  if (!platform::GenerateSigningKeyPair(publicKey, secretKey)) {
    std::fprintf(stderr, "dz-sign: cannot generate a key pair\n");
    return 1;
  }
  if (!WriteNew(secretPath, secretKey.data(), secretKey.size(), 0600)) {
    std::fprintf(stderr, "dz-sign: cannot create %s (it must not exist yet)\n", secretPath);
    return 1;
  }
  if (!WriteNew(publicPath, publicKey.data(), publicKey.size(), 0644)) {
    std::fprintf(stderr, "dz-sign: cannot create %s (it must not exist yet)\n", publicPath);
    // The secret key was written a moment ago. Without its public half it would be left as half a
    // pair, and it would make a second run with the same paths fail.
    unlink(secretPath);
    return 1;
  }
  std::printf("%s\n", Hex(publicKey).c_str());
  return 0;
}

int Sign(const char* secretPath, const char* program) {
  platform::SecretKey secretKey{};
  // The length is checked against the key type, so a 32-byte public key file given by mistake is
  // turned down here.
  if (!ReadExactly(secretPath, secretKey.data(), secretKey.size())) {
    std::fprintf(stderr, "dz-sign: %s is not a secret key file\n", secretPath);
    return 1;
  }
  if (!platform::SignFile(program, secretKey)) {
    std::fprintf(stderr, "dz-sign: cannot sign %s\n", program);
    return 1;
  }
  // The public key is derived from the secret one, so this line can be compared with what keygen
  // printed for the pair.
  std::printf("signed %s with %s\n", program, Hex(platform::PublicKeyOf(secretKey)).c_str());
  return 0;
}

int Verify(const char* program, const char* publicPath) {
  platform::PublicKey publisher{};
  if (!platform::VerifyFileSignature(program, publisher)) {
    std::printf("%s: no valid signature\n", program);
    return 1;
  }
  // Without a key file the command accepts a valid signature by whichever key and prints that key
  // for the caller to judge. With one, the signer must match it byte for byte.
  if (publicPath != nullptr) {
    platform::PublicKey expected{};
    if (!ReadExactly(publicPath, expected.data(), expected.size())) {
      std::fprintf(stderr, "dz-sign: %s is not a public key file\n", publicPath);
      return 1;
    }
    if (expected != publisher) {
      std::printf("%s: signed by another key %s\n", program, Hex(publisher).c_str());
      return 1;
    }
  }
  std::printf("%s: valid signature by %s\n", program, Hex(publisher).c_str());
  return 0;
}

// Four parts of one to five digits each, nothing else.
bool IsFourPartVersion(const std::string& text) {
  // Counts the dots passed, not the numbers, so a full version ends with 3 here and at least one
  // digit after the last dot. "1.2.3" ends with 2 and fails, "1..2.3" fails at the second dot
  // because no digit precedes it, and "1.2.3.4." fails at its fourth dot.
  int parts = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > 5) return false;
    } else if (c == '.' && digits > 0 && parts < 3) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

int Version(const char* program) {
  const std::string version = platform::ToUtf8(GetFileVersionString(
      platform::SystemVersionInfo(), platform::FromUtf8(program), L"ProductVersion"));
  if (!IsFourPartVersion(version)) {
    std::fprintf(stderr, "dz-sign: %s has no four-part ProductVersion in its version record\n",
                 program);
    return 1;
  }
  std::printf("%s\n", version.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // Each command is matched together with its argument count, so a known command with too few or
  // too many arguments falls through to the usage text and status 2.
  if (command == "keygen" && argc == 4) return Keygen(argv[2], argv[3]);
  if (command == "sign" && argc == 4) return Sign(argv[2], argv[3]);
  if (command == "verify" && (argc == 3 || argc == 4))
    return Verify(argv[2], argc == 4 ? argv[3] : nullptr);
  if (command == "version" && argc == 3) return Version(argv[2]);
  std::fprintf(stderr,
               "usage: dz-sign keygen <secret-key-file> <public-key-file>\n"
               "       dz-sign sign <secret-key-file> <executable>\n"
               "       dz-sign verify <executable> [<public-key-file>]\n"
               "       dz-sign version <executable>\n");
  return 2;
}
