#pragma once
// Verifying the code signature of an executable file before a downloaded copy
// may replace the running program. The publisher is whoever signed the running
// program: a copy is accepted only when its signature is valid and was made by
// that same publisher, and the running program's own signature is valid too.
//
// Verification fails closed: a file that cannot be read, carries no signature
// or one that does not verify is rejected. Any thread.
//
// A backend provides ICodeSignature and SystemCodeSignature() (Ed25519 blocks
// here, see platform/linux/Signing.h; Authenticode on Windows). Signing is the
// publisher's tools' business, never the program's.
#include <string>

namespace platform {

class ICodeSignature {
 public:
  virtual ~ICodeSignature() = default;
  // True only when `candidatePath` carries a valid signature, `runningPath`
  // carries a valid signature too, and both name the same public key.
  virtual bool IsSignedBySamePublisher(const std::wstring& candidatePath,
                                       const std::wstring& runningPath) = 0;
};

// The real verifier of this platform.
ICodeSignature& SystemCodeSignature();

}  // namespace platform
