// Ed25519 signature blocks through libsodium. The signature is the prehashed
// variant (Ed25519ph) so a file is streamed, never held whole in memory. The
// signed message is the file's content followed by the block's magic and
// public key, which binds the key into what the signature vouches for.
#include "platform/CodeSignature.h"
#include "platform/linux/Signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Text.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

// A block is the file's last 104 bytes: this magic (8), the public key (32) and the signature
// (64), in that order. SignFile writes these offsets and VerifyDescriptor reads them, so both must
// change together.
constexpr std::uint8_t kMagic[8] = {'D', 'Z', 'S', 'I', 'G', 0x01, 0x00, 0x00};
constexpr std::size_t kSignatureSize = 64;
static_assert(kSignatureBlockSize == sizeof(kMagic) + kPublicKeySize + kSignatureSize);
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeySize);
static_assert(crypto_sign_SECRETKEYBYTES == kSecretKeySize);
static_assert(crypto_sign_BYTES == kSignatureSize);

// Loops because pread may return fewer bytes than asked or be interrupted. Reaching the end of the
// file early counts as failure, so true means that the whole range was filled. The descriptor's
// own position is neither used nor moved.
bool ReadAt(int fd, std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t got = pread(fd, data, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The same loop as ReadAt, for pwrite; on false, part of the data may already be in the file.
bool WriteAt(int fd, const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t put = pwrite(fd, data, count, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    count -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

bool FileSize(int fd, std::uint64_t& size) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool HasMagic(const std::uint8_t* block) { return std::memcmp(block, kMagic, sizeof(kMagic)) == 0; }

// Feeds the message (content, magic, key) into the prehash state.
bool HashMessage(int fd, std::uint64_t contentSize, const std::uint8_t* key,
                 crypto_sign_ed25519ph_state& state) {
  crypto_sign_ed25519ph_init(&state);
  std::vector<std::uint8_t> chunk(1 << 16);
  std::uint64_t offset = 0;
  while (offset < contentSize) {
    // The last read is cut to what is left, so the signature block never enters as content: 150000
    // bytes go in as 65536, 65536 and 18928.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), contentSize - offset));
    if (!ReadAt(fd, chunk.data(), count, offset)) return false;
    crypto_sign_ed25519ph_update(&state, chunk.data(), count);
    offset += count;
  }
  crypto_sign_ed25519ph_update(&state, kMagic, sizeof(kMagic));
  crypto_sign_ed25519ph_update(&state, key, kPublicKeySize);
  return true;
}

// Reads the block first, since the key in it is part of the hashed message. A file of 1104 bytes
// has its content at 0 to 999 and its block from 1000. True means that the file matches the key it
// carries; whose key that is, the caller must decide. The publisher is written on success only.
bool VerifyDescriptor(int fd, PublicKey& publisher) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return false;
  std::uint64_t size = 0;
  if (!FileSize(fd, size) || size < kSignatureBlockSize) return false;
  std::uint8_t block[kSignatureBlockSize];
  const std::uint64_t contentSize = size - kSignatureBlockSize;
  if (!ReadAt(fd, block, sizeof(block), contentSize) || !HasMagic(block)) return false;
  const std::uint8_t* key = block + sizeof(kMagic);
  const std::uint8_t* signature = key + kPublicKeySize;
  crypto_sign_ed25519ph_state state;
  if (!HashMessage(fd, contentSize, key, state)) return false;
  if (crypto_sign_ed25519ph_final_verify(&state, signature, key) != 0) return false;
  std::memcpy(publisher.data(), key, kPublicKeySize);
  return true;
}

class SodiumCodeSignature final : public ICodeSignature {
 public:
  // Both files must verify on their own before their keys are compared, so an unsigned file on
  // either side gives false.
  bool IsSignedBySamePublisher(const std::wstring& candidatePath,
                               const std::wstring& runningPath) override {
    PublicKey running{};
    PublicKey candidate{};
    if (!VerifyFileSignature(ToUtf8(runningPath), running)) return false;
    if (!VerifyFileSignature(ToUtf8(candidatePath), candidate)) return false;
    return sodium_memcmp(running.data(), candidate.data(), kPublicKeySize) == 0;
  }
};

}  // namespace

ICodeSignature& SystemCodeSignature() {
  static SodiumCodeSignature signature;
  return signature;
}

bool GenerateSigningKeyPair(PublicKey& publicKey, SecretKey& secretKey) {
  if (sodium_init() < 0) return false;
  return crypto_sign_keypair(publicKey.data(), secretKey.data()) == 0;
}

// libsodium's Ed25519 secret key carries the public key in its second half, so nothing is computed
// here.
PublicKey PublicKeyOf(const SecretKey& secretKey) {
  PublicKey key{};
  crypto_sign_ed25519_sk_to_pk(key.data(), secretKey.data());
  return key;
}

bool SignFile(const std::string& path, const SecretKey& secretKey) {
  if (sodium_init() < 0) return false;
  const UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.Valid()) return false;
  std::uint64_t size = 0;
  if (!FileSize(fd.Get(), size)) return false;
  std::uint64_t contentSize = size;
  // A file that already ends in a block is signed anew over its content alone, so blocks don't
  // pile up: 1104 bytes with the magic at 1000 give a content size of 1000.
  if (size >= kSignatureBlockSize) {
    std::uint8_t tail[sizeof(kMagic)];
    if (!ReadAt(fd.Get(), tail, sizeof(tail), size - kSignatureBlockSize)) return false;
    if (HasMagic(tail)) contentSize = size - kSignatureBlockSize;
  }
  const PublicKey key = PublicKeyOf(secretKey);
  std::uint8_t block[kSignatureBlockSize];
  std::memcpy(block, kMagic, sizeof(kMagic));
  std::memcpy(block + sizeof(kMagic), key.data(), kPublicKeySize);
  crypto_sign_ed25519ph_state state;
  // Hashing and signing finish before the file is changed, so a failure up to here leaves it as it
  // was.
  if (!HashMessage(fd.Get(), contentSize, key.data(), state)) return false;
  if (crypto_sign_ed25519ph_final_create(&state, block + sizeof(kMagic) + kPublicKeySize, nullptr,
                                         secretKey.data()) != 0) {
    return false;
  }
  if (ftruncate(fd.Get(), static_cast<off_t>(contentSize)) != 0) return false;
  return WriteAt(fd.Get(), block, sizeof(block), contentSize) && fsync(fd.Get()) == 0;
}

bool VerifyFileSignature(const std::string& path, PublicKey& publisher) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.Valid() && VerifyDescriptor(fd.Get(), publisher);
}

}  // namespace platform
