#pragma once
// The Linux backend's code signature: an Ed25519 signature block appended at
// the very end of the executable. It covers every byte before it and names the
// publisher by its public key (the publisher is the key).
//
// Block layout (kSignatureBlockSize bytes, the file's last bytes):
//   8 bytes  magic "DZSIG\x01\x00\x00"
//   32 bytes publisher's public key
//   64 bytes Ed25519ph signature of the bytes before the block
//
// Signing (the publisher's tools) and single-file checks (tools, tests); the
// program itself only verifies, through platform/CodeSignature.h. Any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Signs the file at `path` in place: an existing block is replaced, otherwise a
// block is appended. False when the file cannot be read or written.
bool SignFile(const std::string& path, const SecretKey& secretKey);

// Verifies the block of the file at `path`; on success `publisher` holds its key.
bool VerifyFileSignature(const std::string& path, PublicKey& publisher);

}  // namespace platform
