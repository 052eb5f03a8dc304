// Authenticode. A file is taken as signed when
//  1. WinVerifyTrust (no UI, no revocation look-up) accepts it: its signature
//     block is well formed and its digest matches the file; on Windows the
//     certificate chain is checked too;
//  2. the signer's signature over the signed attributes verifies with the
//     signer certificate's public key (CryptMsgControl). Wine's WinVerifyTrust
//     checks only the digest, so without this step a copy whose signature
//     bytes were altered, but which kept a genuine certificate, would pass.
// The publisher is the signer certificate's public key: a candidate is
// accepted only when its key equals the running program's, both verified.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <memory>
#include <vector>

#include "platform/CodeSignature.h"

namespace platform {
namespace {

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct MessageCloser {
  void operator()(void* message) const { CryptMsgClose(message); }
};
struct CertificateFreer {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using UniqueStore = std::unique_ptr<void, StoreCloser>;
using UniqueMessage = std::unique_ptr<void, MessageCloser>;
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

bool TrustAccepts(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result == ERROR_SUCCESS;
}

// The certificate of the first signer, once its signature has verified; null
// when the file has no signature block or the signature does not verify.
UniqueCertificate VerifiedSigner(const std::wstring& path) {
  DWORD encoding = 0;
  DWORD contentType = 0;
  DWORD formatType = 0;
  HCERTSTORE rawStore = nullptr;
  HCRYPTMSG rawMessage = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, &encoding, &contentType, &formatType, &rawStore, &rawMessage, nullptr)) {
    return nullptr;
  }
  UniqueStore store(rawStore);
  UniqueMessage message(rawMessage);
  DWORD size = 0;
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) ||
      size == 0) {
    return nullptr;
  }
  std::vector<std::uint8_t> info(size);
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size))
    return nullptr;
  UniqueCertificate signer(
      CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_FIND_SUBJECT_CERT, info.data(), nullptr));
  if (!signer) return nullptr;
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA verify{};
  verify.cbSize = sizeof verify;
  verify.dwSignerIndex = 0;
  verify.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  verify.pvSigner = const_cast<CERT_CONTEXT*>(signer.get());
  if (!CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &verify)) return nullptr;
  return signer;
}

UniqueCertificate VerifiedPublisher(const std::wstring& path) {
  if (!TrustAccepts(path)) return nullptr;
  return VerifiedSigner(path);
}

class AuthenticodeSignature final : public ICodeSignature {
 public:
  bool IsSignedBySamePublisher(const std::wstring& candidatePath,
                               const std::wstring& runningPath) override {
    const UniqueCertificate running = VerifiedPublisher(runningPath);
    if (!running) return false;
    const UniqueCertificate candidate = VerifiedPublisher(candidatePath);
    if (!candidate) return false;
    return CertComparePublicKeyInfo(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                    &candidate->pCertInfo->SubjectPublicKeyInfo,
                                    &running->pCertInfo->SubjectPublicKeyInfo) != 0;
  }
};

}  // namespace

ICodeSignature& SystemCodeSignature() {
  static AuthenticodeSignature signature;
  return signature;
}

}  // namespace platform
