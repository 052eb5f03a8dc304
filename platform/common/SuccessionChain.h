#pragma once
// Chains of succession records: how a program signed by one key learns that a
// later key speaks for the same publisher. A record (a link) says "NEW succeeds
// OLD" and carries two signatures over the same statement, one by OLD (the
// publisher handing over) and one by NEW (the new holder taking part). A
// release carries the whole chain from the first key the publisher ever used
// to the key that signed it, inside what its own signature covers.
//
// Keys and signatures are opaque bytes here: raw Ed25519 keys and signatures
// in the Linux signature blocks, certificate public keys (SubjectPublicKeyInfo
// DER) and their signatures on Windows. Each backend supplies the check of one
// signature; everything else (the format, its parser, the rule that decides)
// is written once, makes no system call and is fuzzed.
//
// Format, little-endian:
//   8 bytes  magic "DZCHAIN\x01"
//   1 byte   number of links, 1 to kMaxSuccessionLinks
//   per link, in order: old key, new key, old key's signature, new key's
//            signature, each a 2-byte length and that many bytes
// Nothing may follow the last link. An empty byte string is "no chain".
//
// Any thread; nothing here allocates beyond the vectors it returns.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/CodeSignature.h"

namespace platform {

inline constexpr std::size_t kMaxSuccessionLinks = 32;
inline constexpr std::size_t kMaxSuccessionKeySize = 2048;
inline constexpr std::size_t kMaxSuccessionSignatureSize = 2048;
// No well-formed chain is larger (what a reader may allocate before parsing).
inline constexpr std::size_t kMaxSuccessionChainSize =
    8 + 1 +
    kMaxSuccessionLinks * (4 * 2 + 2 * kMaxSuccessionKeySize + 2 * kMaxSuccessionSignatureSize);

using Bytes = std::span<const std::uint8_t>;

// One link; its spans point into the bytes it was parsed from.
struct SuccessionLink {
  Bytes oldKey;
  Bytes newKey;
  Bytes oldSignature;
  Bytes newSignature;
};

// Checks one signature of one key over a message (the backend's crypto).
class ISuccessionSignatureCheck {
 public:
  virtual ~ISuccessionSignatureCheck() = default;
  virtual bool Verify(Bytes key, Bytes message, Bytes signature) const = 0;
};

// Splits `chain` into its links. False for anything malformed: wrong magic, no
// links or too many, a field empty, too long or running past the end, bytes
// left over. An empty `chain` parses to no links.
bool ParseSuccessionChain(Bytes chain, std::vector<SuccessionLink>& links);

// The statement both keys of a link sign.
std::vector<std::uint8_t> SuccessionStatement(Bytes oldKey, Bytes newKey);

// `chain` with one more link at its end (a new chain when `chain` is empty).
// False, leaving `chain` alone, when the result would be malformed or the link
// would not continue the chain (its old key is not the last link's new key).
bool AppendSuccessionLink(std::vector<std::uint8_t>& chain, const SuccessionLink& link);

// True when `links` are one unbroken chain that ends at `signer`: each link's
// old key is the previous link's new key, no key appears twice, and both
// signatures of every link verify. True for no links.
bool SuccessionChainValid(const std::vector<SuccessionLink>& links, Bytes signer,
                          const ISuccessionSignatureCheck& check);

// The update rule. A program signed by `running` accepts a copy signed by
// `signer` that carries `chain` when the chain is valid for `signer` (or
// empty) and either `signer` is `running` or the chain leads from `running` to
// `signer` (`running` is the old key of one of its links). Nothing else.
bool AcceptsSuccessor(Bytes running, Bytes signer, Bytes chain,
                      const ISuccessionSignatureCheck& check);

// The update rule's verdict for a copy whose own signature has verified:
// Accepted as AcceptsSuccessor; AnotherPublisher for a signer other than
// `running` that carries no chain; BrokenChain for any other refusal (a chain
// malformed, broken, or not leading from `running` to `signer`).
SignatureVerdict SuccessionVerdict(Bytes running, Bytes signer, Bytes chain,
                                   const ISuccessionSignatureCheck& check);

}  // namespace platform
