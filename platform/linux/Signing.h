#pragma once
// The Linux backend's code signature: an Ed25519 signature block appended at
// the very end of the executable. It covers every byte before it and names the
// publisher by its public key (the publisher is the key).
//
// Block layout (kSignatureBlockSize bytes, the file's last bytes):
//   8 bytes  magic "DZSIG\x01\x00\x00", or "DZSIG\x02\x00\x00" when a chain
//            of succession records comes before the block
//   32 bytes publisher's public key
//   64 bytes Ed25519ph signature of the bytes before the block
// With magic 2 the block is preceded by the chain (platform/common/SuccessionChain.h,
// Ed25519 links) and the chain's size (4 bytes, little-endian): both lie
// among "the bytes before the block", so the signature covers them. A file
// without a chain keeps magic 1, which programs that know no chains verify.
//
// Signing (the publisher's tools) and single-file checks (tools, tests); the
// program itself only verifies, through platform/CodeSignature.h. Any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSecretKeySize = 64;
inline constexpr std::size_t kSignatureBlockSize = 8 + 32 + 64;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using SecretKey = std::array<std::uint8_t, kSecretKeySize>;

// A fresh key pair. False when the crypto library cannot start.
bool GenerateSigningKeyPair(PublicKey& publicKey, SecretKey& secretKey);

// Public key of a secret key.
PublicKey PublicKeyOf(const SecretKey& secretKey);

// Signs the file at `path` in place, carrying `chain` (none when empty): an
// existing block and chain are replaced, otherwise they are appended. False
// when the file cannot be read or written or `chain` is too large. The chain
// is carried as given (the tools check it first): verifiers judge it.
bool SignFile(const std::string& path, const SecretKey& secretKey,
              std::span<const std::uint8_t> chain = {});

// Verifies the block of the file at `path`; on success `publisher` holds its
// key and `chain` the chain the block carries (empty when none). The chain's
// own links are not checked here (see SuccessionAccepted).
bool VerifyFileSignature(const std::string& path, PublicKey& publisher);
bool VerifyFileSignature(const std::string& path, PublicKey& publisher,
                         std::vector<std::uint8_t>& chain);

// Appends the link "the key of `newKey` succeeds the key of `oldKey`", signed
// by both, to `chain`. False, leaving `chain` alone, when the chain is
// malformed or its last key is not `oldKey`'s.
bool EndorseSuccessor(const SecretKey& oldKey, const SecretKey& newKey,
                      std::vector<std::uint8_t>& chain);

// True when `chain` is empty or a valid chain of Ed25519 links ending at `signer`.
bool SuccessionChainValidFor(std::span<const std::uint8_t> chain, const PublicKey& signer);

// The update rule over Ed25519 keys (platform/common/SuccessionChain.h, AcceptsSuccessor).
bool SuccessionAccepted(const PublicKey& running, const PublicKey& signer,
                        std::span<const std::uint8_t> chain);

}  // namespace platform
