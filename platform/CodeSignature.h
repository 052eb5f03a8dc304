#pragma once
// Verifying the code signature of an executable file before a downloaded copy
// may replace the running program. The publisher is whoever signed the running
// program, and a publisher may change keys: a copy is accepted only when its
// signature is valid, the running program's own signature is valid too, and
// the copy was signed by the running program's key or by an endorsed
// successor of it (the copy carries the chain of succession records from the
// running program's key to its own, platform/common/SuccessionChain.h). A key the
// publisher has moved on from is no longer accepted by copies signed after it.
//
// Verification fails closed: a file that cannot be read, carries no signature
// or one that does not verify, or a chain that is malformed, broken or does not
// end at the copy's signer is rejected. Any thread.
//
// A backend provides ICodeSignature and SystemCodeSignature() (Ed25519 blocks
// here, see platform/linux/Signing.h; Authenticode on Windows). Signing is the
// publisher's tools' business, never the program's.
#include <string>

namespace platform {

// What the check found, first failure first: the running program's own
// signature is checked before the candidate's, the candidate's bytes before
// its key.
enum class SignatureVerdict {
  Accepted,           // validly signed by the running program's key or a successor of it
  Unreadable,         // the candidate cannot be opened or read
  NotSigned,          // the candidate carries no signature at all
  ChangedBytes,       // a signature that does not verify over the candidate's bytes
  AnotherPublisher,   // validly signed by a key that is not the running program's, no chain
  BrokenChain,        // validly signed, but its chain is malformed, broken, or does not lead
                      // from the running program's key to its signer
  RunningNotTrusted,  // the running program's own signature is not valid: nothing is accepted
};

class ICodeSignature {
 public:
  virtual ~ICodeSignature() = default;
  // Accepted only when `candidatePath` carries a valid signature,
  // `runningPath` carries a valid signature too, and the candidate's key is
  // the running program's or succeeds it through the candidate's valid chain;
  // otherwise why not.
  virtual SignatureVerdict Verify(const std::wstring& candidatePath,
                                  const std::wstring& runningPath) = 0;
  bool IsSignedBySamePublisher(const std::wstring& candidatePath, const std::wstring& runningPath) {
    return Verify(candidatePath, runningPath) == SignatureVerdict::Accepted;
  }
  // The same for a file that is no program (the update's index of its
  // smaller forms), signed with the key that signs the programs. Linux signs
  // such a file with the programs' own block, so the program check serves;
  // Windows gives it a signature of its own, made with the Authenticode
  // signer's RSA key: the file's bytes, the PKCS#1 v1.5 SHA-256 signature of
  // them, its length (4 bytes, little-endian) and the magic "DZRSA\x01\0\0",
  // accepted when the running program's own signer holds that key.
  virtual bool IsDataSignedBySamePublisher(const std::wstring& dataPath,
                                           const std::wstring& runningPath) {
    return IsSignedBySamePublisher(dataPath, runningPath);
  }
};

// The real verifier of this platform.
ICodeSignature& SystemCodeSignature();

}  // namespace platform
