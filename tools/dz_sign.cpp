// dz-sign: the publisher's signing tool.
//
//   dz-sign keygen <secret-key-file> <public-key-file>
//   dz-sign endorse <old-secret-key-file> <new-public-key-file> <chain-file>
//   dz-sign sign <secret-key-file> <executable> [<chain-file>]
//   dz-sign verify <executable> [<public-key-file>]
//   dz-sign version <executable>
//
// `endorse` appends the link "the new key succeeds the old one" to the chain
// file (making it when missing). The link is signed by both keys: the new
// key's secret is read from beside its public key file (X.pub -> X.key, as
// keygen names a pair). `sign` with a chain file puts that chain, which must
// end at the signing key, into the signature. `verify` prints the chain a
// program carries; with a public key file it succeeds when a program signed
// by that key would accept this one (the same key, or a chain leading from it).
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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/VersionInfo.h"
#include "platform/common/SuccessionChain.h"
#include "platform/common/Text.h"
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

// The whole file at `path` when it holds at most `limit` bytes. `missing` is
// set when it does not exist.
bool ReadAll(const char* path, std::size_t limit, std::vector<std::uint8_t>& data, bool& missing) {
  data.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return false;
  std::uint8_t chunk[1 << 14];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    data.insert(data.end(), chunk, chunk + got);
    if (data.size() > limit) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// Replaces `path` by `data` whole: written beside it and renamed over it, so a
// chain file is never left half written.
bool ReplaceFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                  fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string Hex(std::span<const std::uint8_t> key) {
  std::string text;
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

// One line a key, from the first the chain names to the last.
void PrintChain(std::span<const std::uint8_t> chain) {
  std::vector<platform::SuccessionLink> links;
  if (!platform::ParseSuccessionChain(chain, links) || links.empty()) return;
  std::printf("chain: %s\n", Hex(links.front().oldKey).c_str());
  for (const platform::SuccessionLink& link : links) {
    std::printf("   -> %s\n", Hex(link.newKey).c_str());
  }
}

bool ReadChain(const char* chainPath, std::vector<std::uint8_t>& chain, bool missingIsEmpty) {
  bool missing = false;
  std::vector<platform::SuccessionLink> links;
  if (ReadAll(chainPath, platform::kMaxSuccessionChainSize, chain, missing)) {
    if (platform::ParseSuccessionChain(chain, links) && !chain.empty()) return true;
  } else if (missing && missingIsEmpty) {
    return true;
  }
  std::fprintf(stderr, "dz-sign: %s is not a chain file\n", chainPath);
  return false;
}

int Endorse(const char* oldSecretPath, const char* newPublicPath, const char* chainPath) {
  platform::SecretKey oldKey{};
  if (!ReadExactly(oldSecretPath, oldKey.data(), oldKey.size())) {
    std::fprintf(stderr, "dz-sign: %s is not a secret key file\n", oldSecretPath);
    return 1;
  }
  platform::PublicKey newPublic{};
  if (!ReadExactly(newPublicPath, newPublic.data(), newPublic.size())) {
    std::fprintf(stderr, "dz-sign: %s is not a public key file\n", newPublicPath);
    return 1;
  }
  // The new key signs the link too: its holder must take part.
  std::string newSecretPath = newPublicPath;
  const std::string suffix = ".pub";
  if (newSecretPath.size() > suffix.size() &&
      newSecretPath.compare(newSecretPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
    newSecretPath.resize(newSecretPath.size() - suffix.size());
  }
  newSecretPath += ".key";
  platform::SecretKey newKey{};
  if (!ReadExactly(newSecretPath.c_str(), newKey.data(), newKey.size()) ||
      platform::PublicKeyOf(newKey) != newPublic) {
    std::fprintf(stderr, "dz-sign: the secret key of %s is not beside it as %s\n", newPublicPath,
                 newSecretPath.c_str());
    return 1;
  }
  std::vector<std::uint8_t> chain;
  if (!ReadChain(chainPath, chain, true)) return 1;
  if (!platform::EndorseSuccessor(oldKey, newKey, chain)) {
    std::fprintf(stderr,
                 "dz-sign: cannot endorse: %s does not end at the key of %s, or a key would "
                 "appear twice\n",
                 chainPath, oldSecretPath);
    return 1;
  }
  std::vector<platform::SuccessionLink> links;
  if (!platform::ParseSuccessionChain(chain, links) ||
      !platform::SuccessionChainValidFor(chain, newPublic)) {
    std::fprintf(stderr, "dz-sign: cannot endorse: a key would appear twice in %s\n", chainPath);
    return 1;
  }
  if (!ReplaceFile(chainPath, chain)) {
    std::fprintf(stderr, "dz-sign: cannot write %s\n", chainPath);
    return 1;
  }
  std::printf("%s: %s now succeeds %s\n", chainPath, Hex(newPublic).c_str(),
              Hex(platform::PublicKeyOf(oldKey)).c_str());
  PrintChain(chain);
  return 0;
}

int Sign(const char* secretPath, const char* program, const char* chainPath) {
  platform::SecretKey secretKey{};
  if (!ReadExactly(secretPath, secretKey.data(), secretKey.size())) {
    std::fprintf(stderr, "dz-sign: %s is not a secret key file\n", secretPath);
    return 1;
  }
  std::vector<std::uint8_t> chain;
  if (chainPath != nullptr) {
    if (!ReadChain(chainPath, chain, false)) return 1;
    if (!platform::SuccessionChainValidFor(chain, platform::PublicKeyOf(secretKey))) {
      std::fprintf(stderr, "dz-sign: %s is broken or does not end at the key of %s\n", chainPath,
                   secretPath);
      return 1;
    }
  }
  if (!platform::SignFile(program, secretKey, chain)) {
    std::fprintf(stderr, "dz-sign: cannot sign %s\n", program);
    return 1;
  }
  std::printf("signed %s with %s\n", program, Hex(platform::PublicKeyOf(secretKey)).c_str());
  PrintChain(chain);
  return 0;
}

int Verify(const char* program, const char* publicPath) {
  platform::PublicKey publisher{};
  std::vector<std::uint8_t> chain;
  if (!platform::VerifyFileSignature(program, publisher, chain)) {
    std::printf("%s: no valid signature\n", program);
    return 1;
  }
  if (!platform::SuccessionChainValidFor(chain, publisher)) {
    std::printf("%s: signed by %s, but its chain of keys is broken\n", program,
                Hex(publisher).c_str());
    return 1;
  }
  if (publicPath != nullptr) {
    platform::PublicKey expected{};
    if (!ReadExactly(publicPath, expected.data(), expected.size())) {
      std::fprintf(stderr, "dz-sign: %s is not a public key file\n", publicPath);
      return 1;
    }
    if (!platform::SuccessionAccepted(expected, publisher, chain)) {
      std::printf("%s: signed by another key %s, not %s nor a successor of it\n", program,
                  Hex(publisher).c_str(), Hex(expected).c_str());
      PrintChain(chain);
      return 1;
    }
  }
  std::printf("%s: valid signature by %s\n", program, Hex(publisher).c_str());
  PrintChain(chain);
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
  if (command == "keygen" && argc == 4) return Keygen(argv[2], argv[3]);
  if (command == "endorse" && argc == 5) return Endorse(argv[2], argv[3], argv[4]);
  if (command == "sign" && (argc == 4 || argc == 5))
    return Sign(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (command == "verify" && (argc == 3 || argc == 4))
    return Verify(argv[2], argc == 4 ? argv[3] : nullptr);
  if (command == "version" && argc == 3) return Version(argv[2]);
  std::fprintf(stderr,
               "usage: dz-sign keygen <secret-key-file> <public-key-file>\n"
               "       dz-sign endorse <old-secret-key-file> <new-public-key-file> <chain-file>\n"
               "       dz-sign sign <secret-key-file> <executable> [<chain-file>]\n"
               "       dz-sign verify <executable> [<public-key-file>]\n"
               "       dz-sign version <executable>\n");
  return 2;
}
