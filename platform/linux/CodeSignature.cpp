// Ed25519 signature blocks through libsodium. The signature is the prehashed
// variant (Ed25519ph) so a file is streamed, never held whole in memory. The
// signed message is the file's content followed by the block's magic and
// public key, which binds the key into what the signature vouches for. A chain
// of succession records, when the file carries one, sits just before the
// block and is part of that content.
#include "platform/CodeSignature.h"
#include "platform/linux/Signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/common/SuccessionChain.h"
#include "platform/common/Text.h"
#include "platform/linux/FileCopy.h"
#include "platform/linux/UniqueFd.h"

namespace platform {
namespace {

// The two marks differ only in their sixth byte: 0x01 for a plain block, 0x02 for one with a chain
// before it. Both must keep the same length, because copying, hashing and reading the tail use
// sizeof(kMagic) for either.
constexpr std::uint8_t kMagic[8] = {'D', 'Z', 'S', 'I', 'G', 0x01, 0x00, 0x00};
constexpr std::uint8_t kChainMagic[8] = {'D', 'Z', 'S', 'I', 'G', 0x02, 0x00, 0x00};
// The chain's length is stored after the chain, directly before the block, so a reader working
// back from the file's end can find where the chain starts.
constexpr std::size_t kChainSizeField = 4;
constexpr std::size_t kSignatureSize = 64;
// The block is mark, key and signature without gaps: 8 + 32 + 64 = 104 bytes, with the key at
// offset 8 and the signature at offset 40. Changing a size changes the file format.
static_assert(kSignatureBlockSize == sizeof(kMagic) + kPublicKeySize + kSignatureSize);
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeySize);
static_assert(crypto_sign_SECRETKEYBYTES == kSecretKeySize);
static_assert(crypto_sign_BYTES == kSignatureSize);

// pwrite may store fewer bytes than asked, so the loop moves on by what was written until nothing
// is left. A result of 0 counts as failure, which keeps the loop from spinning. After false, part
// of the data may already be in the file.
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
  // st_size is a content length only for regular files, so directories, pipes and devices are
  // refused.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool HasMagic(const std::uint8_t* block) { return std::memcmp(block, kMagic, sizeof(kMagic)) == 0; }
bool HasChainMagic(const std::uint8_t* block) {
  return std::memcmp(block, kChainMagic, sizeof(kChainMagic)) == 0;
}

// Where the chain before a chain-carrying block starts and how long it is;
// false when its size field does not fit the file or the format.
bool LocateChain(int fd, std::uint64_t blockAt, std::uint64_t& chainAt, std::size_t& chainSize) {
  // Keeps the unsigned subtractions below from wrapping round to a huge offset.
  if (blockAt < kChainSizeField) return false;
  std::uint8_t field[kChainSizeField];
  if (!ReadAt(fd, field, sizeof(field), blockAt - kChainSizeField)) return false;
  // Little-endian whatever the machine: bytes 2C 01 00 00 give 0x2C + (0x01 << 8) = 300.
  const std::uint64_t size =
      static_cast<std::uint64_t>(field[0]) | static_cast<std::uint64_t>(field[1]) << 8 |
      static_cast<std::uint64_t>(field[2]) << 16 | static_cast<std::uint64_t>(field[3]) << 24;
  // Zero is refused because SignFile uses the chain mark only for a chain that has bytes. The last
  // test keeps chainAt from going below the start of the file.
  if (size == 0 || size > kMaxSuccessionChainSize || size > blockAt - kChainSizeField) {
    return false;
  }
  // With the block at 1304 and a size of 300, the chain starts at 1304 - 4 - 300 = 1000.
  chainAt = blockAt - kChainSizeField - size;
  chainSize = static_cast<std::size_t>(size);
  return true;
}

// Lends libsodium to the shared succession code. Links carry plain detached Ed25519 signatures, as
// EndorseSuccessor makes them, not the prehashed kind used for files.
class Ed25519Links final : public ISuccessionSignatureCheck {
 public:
  bool Verify(Bytes key, Bytes message, Bytes signature) const override {
    // The lengths come first: libsodium takes bare pointers and reads a fixed 32 and 64 bytes from
    // them.
    return key.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
  }
};

// Feeds the message (content, magic, key) into the prehash state.
bool HashMessage(int fd, std::uint64_t contentSize, const std::uint8_t* magic,
                 const std::uint8_t* key, crypto_sign_ed25519ph_state& state) {
  crypto_sign_ed25519ph_init(&state);
  std::vector<std::uint8_t> chunk(1 << 16);
  std::uint64_t offset = 0;
  while (offset < contentSize) {
    // The last read stops at the content's end, so the block itself is never hashed. Content of
    // 150000 bytes is read as 65536, 65536 and 18928.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), contentSize - offset));
    if (!ReadAt(fd, chunk.data(), count, offset)) return false;
    crypto_sign_ed25519ph_update(&state, chunk.data(), count);
    offset += count;
  }
  // Hashing the mark means that turning a plain block into a chain-carrying one, or back, makes
  // the signature fail.
  crypto_sign_ed25519ph_update(&state, magic, sizeof(kMagic));
  crypto_sign_ed25519ph_update(&state, key, kPublicKeySize);
  return true;
}

// Accepted when the file's block verifies over its content; otherwise why
// not. A chain-carrying block whose chain cannot be located is a broken chain.
SignatureVerdict VerifyDescriptor(int fd, PublicKey& publisher, std::vector<std::uint8_t>& chain) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and
  // every entry point may call it again.
  if (sodium_init() < 0) return SignatureVerdict::Unreadable;
  std::uint64_t size = 0;
  if (!FileSize(fd, size)) return SignatureVerdict::Unreadable;
  // Also keeps the subtraction below from wrapping. A file of 1104 bytes has 1000 bytes of
  // content.
  if (size < kSignatureBlockSize) return SignatureVerdict::NotSigned;
  std::uint8_t block[kSignatureBlockSize];
  const std::uint64_t contentSize = size - kSignatureBlockSize;
  if (!ReadAt(fd, block, sizeof(block), contentSize)) return SignatureVerdict::Unreadable;
  const bool chained = HasChainMagic(block);
  if (!chained && !HasMagic(block)) return SignatureVerdict::NotSigned;
  const std::uint8_t* key = block + sizeof(kMagic);
  const std::uint8_t* signature = key + kPublicKeySize;
  crypto_sign_ed25519ph_state state;
  if (!HashMessage(fd, contentSize, block, key, state)) return SignatureVerdict::Unreadable;
  // The key comes from the block itself, so success shows only that the holder of that key signed
  // these bytes. Whether the key is acceptable is for the caller to decide.
  if (crypto_sign_ed25519ph_final_verify(&state, signature, key) != 0) {
    return SignatureVerdict::ChangedBytes;
  }
  std::vector<std::uint8_t> carried;
  // The chain is read only after the signature holds, and that signature covers the chain and its
  // size field as part of the content.
  if (chained) {
    std::uint64_t chainAt = 0;
    std::size_t chainSize = 0;
    if (!LocateChain(fd, contentSize, chainAt, chainSize)) return SignatureVerdict::BrokenChain;
    carried.resize(chainSize);
    if (!ReadAt(fd, carried.data(), chainSize, chainAt)) return SignatureVerdict::Unreadable;
  }
  // The outputs are written only on acceptance, so any other verdict leaves the caller's values as
  // they were. A plain block yields an empty chain.
  std::memcpy(publisher.data(), key, kPublicKeySize);
  chain = std::move(carried);
  return SignatureVerdict::Accepted;
}

// One descriptor serves the size, the hash and the chain, so replacing the path meanwhile cannot
// mix two files.
SignatureVerdict VerifyPath(const std::string& path, PublicKey& publisher,
                            std::vector<std::uint8_t>& chain) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return SignatureVerdict::Unreadable;
  return VerifyDescriptor(fd.Get(), publisher, chain);
}

class SodiumCodeSignature final : public ICodeSignature {
 public:
  SignatureVerdict Verify(const std::wstring& candidatePath,
                          const std::wstring& runningPath) override {
    PublicKey running{};
    PublicKey candidate{};
    std::vector<std::uint8_t> chain;
    // The running file supplies the key the candidate is measured against, so any failure here
    // ends the check, whatever its cause.
    if (VerifyPath(ToUtf8(runningPath), running, chain) != SignatureVerdict::Accepted) {
      return SignatureVerdict::RunningNotTrusted;
    }
    // A chain in the running file plays no part; only the candidate's own chain may link the two
    // keys.
    chain.clear();
    const SignatureVerdict own = VerifyPath(ToUtf8(candidatePath), candidate, chain);
    if (own != SignatureVerdict::Accepted) return own;
    if (sodium_init() < 0) return SignatureVerdict::Unreadable;
    return SuccessionVerdict(running, candidate, chain, Ed25519Links());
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

PublicKey PublicKeyOf(const SecretKey& secretKey) {
  PublicKey key{};
  // A libsodium secret key holds its public key in its second half, so this only copies it out.
  crypto_sign_ed25519_sk_to_pk(key.data(), secretKey.data());
  return key;
}

// Edits the file in place: cuts off the old tail, writes the chain and its size, then signs and
// writes the block. A false return after the cut means the file has already changed.
bool SignFile(const std::string& path, const SecretKey& secretKey,
              std::span<const std::uint8_t> chain) {
  if (sodium_init() < 0) return false;
  const PublicKey key = PublicKeyOf(secretKey);
  // Checked before the file is touched, since LocateChain would refuse a longer chain on reading.
  if (chain.size() > kMaxSuccessionChainSize) return false;
  const UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.Valid()) return false;
  std::uint64_t size = 0;
  if (!FileSize(fd.Get(), size)) return false;
  // What an earlier signing added (block, chain) is replaced, never signed over.
  std::uint64_t contentSize = size;
  if (size >= kSignatureBlockSize) {
    std::uint8_t tail[sizeof(kMagic)];
    if (!ReadAt(fd.Get(), tail, sizeof(tail), size - kSignatureBlockSize)) return false;
    if (HasMagic(tail)) contentSize = size - kSignatureBlockSize;
    std::uint64_t chainAt = 0;
    std::size_t chainSize = 0;
    if (HasChainMagic(tail) &&
        LocateChain(fd.Get(), size - kSignatureBlockSize, chainAt, chainSize)) {
      contentSize = chainAt;
    }
  }
  // The cut must come before writing: verification looks for the block in the file's last bytes,
  // so remains of a longer old tail would hide it.
  if (ftruncate(fd.Get(), static_cast<off_t>(contentSize)) != 0) return false;
  const std::uint8_t* magic = kMagic;
  if (!chain.empty()) {
    const std::uint32_t chainSize = static_cast<std::uint32_t>(chain.size());
    const std::uint8_t field[kChainSizeField] = {
        static_cast<std::uint8_t>(chainSize), static_cast<std::uint8_t>(chainSize >> 8),
        static_cast<std::uint8_t>(chainSize >> 16), static_cast<std::uint8_t>(chainSize >> 24)};
    if (!WriteAt(fd.Get(), chain.data(), chain.size(), contentSize) ||
        !WriteAt(fd.Get(), field, sizeof(field), contentSize + chain.size())) {
      return false;
    }
    // From here the chain and its size count as content, so the hash below covers them.
    contentSize += chain.size() + sizeof(field);
    magic = kChainMagic;
  }
  std::uint8_t block[kSignatureBlockSize];
  std::memcpy(block, magic, sizeof(kMagic));
  std::memcpy(block + sizeof(kMagic), key.data(), kPublicKeySize);
  crypto_sign_ed25519ph_state state;
  if (!HashMessage(fd.Get(), contentSize, magic, key.data(), state)) return false;
  if (crypto_sign_ed25519ph_final_create(&state, block + sizeof(kMagic) + kPublicKeySize, nullptr,
                                         secretKey.data()) != 0) {
    return false;
  }
  // fsync makes success mean that the data was flushed to storage, not just handed to the system.
  return WriteAt(fd.Get(), block, sizeof(block), contentSize) && fsync(fd.Get()) == 0;
}

bool VerifyFileSignature(const std::string& path, PublicKey& publisher) {
  std::vector<std::uint8_t> chain;
  return VerifyFileSignature(path, publisher, chain);
}

bool VerifyFileSignature(const std::string& path, PublicKey& publisher,
                         std::vector<std::uint8_t>& chain) {
  return VerifyPath(path, publisher, chain) == SignatureVerdict::Accepted;
}

// Both keys sign the same statement: the old one names its successor, and the new one shows that
// its holder agrees. The chain is extended only if it is empty or already valid with the old key
// as signer.
bool EndorseSuccessor(const SecretKey& oldKey, const SecretKey& newKey,
                      std::vector<std::uint8_t>& chain) {
  if (sodium_init() < 0) return false;
  const PublicKey oldPublic = PublicKeyOf(oldKey);
  const PublicKey newPublic = PublicKeyOf(newKey);
  const std::vector<std::uint8_t> statement = SuccessionStatement(oldPublic, newPublic);
  std::array<std::uint8_t, crypto_sign_BYTES> oldSignature{};
  std::array<std::uint8_t, crypto_sign_BYTES> newSignature{};
  if (crypto_sign_detached(oldSignature.data(), nullptr, statement.data(), statement.size(),
                           oldKey.data()) != 0 ||
      crypto_sign_detached(newSignature.data(), nullptr, statement.data(), statement.size(),
                           newKey.data()) != 0) {
    return false;
  }
  // A chain that is already broken must not be extended into a longer broken one.
  std::vector<SuccessionLink> links;
  if (!ParseSuccessionChain(chain, links) ||
      (!links.empty() && !SuccessionChainValidFor(chain, oldPublic))) {
    return false;
  }
  return AppendSuccessionLink(chain, {oldPublic, newPublic, oldSignature, newSignature});
}

bool SuccessionChainValidFor(std::span<const std::uint8_t> chain, const PublicKey& signer) {
  if (sodium_init() < 0) return false;
  std::vector<SuccessionLink> links;
  return ParseSuccessionChain(chain, links) && SuccessionChainValid(links, signer, Ed25519Links());
}

bool SuccessionAccepted(const PublicKey& running, const PublicKey& signer,
                        std::span<const std::uint8_t> chain) {
  if (sodium_init() < 0) return false;
  return AcceptsSuccessor(running, signer, chain, Ed25519Links());
}

}  // namespace platform
