// Authenticode signatures. Whom to trust is not the machine's business here:
// the publisher is whoever's key signed the running program, and a downloaded
// copy is accepted only when it is signed, intact, and signed with that same
// key or with a key the publisher has handed over to (key continuity with
// succession, as with the signature blocks on Linux). So a self-signed
// certificate serves as well as one from a public authority, and the
// certificate chain is not what decides.
//
// Three checks, each of which must pass for both files:
//  1. WinVerifyTrust (generic verify, no UI, no revocation, no network
//     retrieval): the file is signed, its digest matches the signed one, and
//     the signature verifies. Verdicts that speak only of the chain's anchor or
//     its calendar (untrusted root, no chain to a root, expired) are accepted,
//     since the anchor is the running program's key; everything else (no
//     signature, bad digest, explicit distrust, unknown form) rejects.
//  2. The signer's signature over its signed attributes, verified with the
//     signer certificate's public key through crypt32, and the signed
//     message digest attribute equal to the digest of the signed content (the
//     file digest record). Wine's WinVerifyTrust compares the file with the
//     digest record but checks neither of these, so altered signature bytes or
//     a rewritten digest record would pass it there.
//  3. The candidate signer's public key equal to the running program's, or
//     reached from it by the candidate's chain of succession records
//     (platform/common/SuccessionChain.h). The chain lives in the section ".dzchain"
//     of the executable, which the Authenticode digest covers like every
//     section; its keys are SubjectPublicKeyInfo DER and its links RSA
//     (PKCS #1 v1.5, SHA-256) signatures, checked through the CryptoAPI.
// Before them, the certificate table must hold the signature and nothing but
// its alignment padding: the table lies outside the file digest, so any other
// bytes in it would be installed with no signature behind them.
#include "platform/CodeSignature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/common/ExecutableHeader.h"
#include "platform/common/PeSections.h"
#include "platform/common/SuccessionChain.h"
#include "platform/win32/ExecutableFile.h"
#include "platform/win32/Win32Handle.h"

namespace platform {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The inner content of an Authenticode signature: the file digest record.
constexpr const char* kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct MessageCloser {
  void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
struct CertificateFreer {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using UniqueStore = std::unique_ptr<void, StoreCloser>;
using UniqueMessage = std::unique_ptr<void, MessageCloser>;
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

// The verdicts of WinVerifyTrust that the key-continuity rule overrides: they
// say the chain does not end in a root this machine trusts, or that a
// certificate's validity period has passed. The publisher's key is the anchor
// here, and a program whose certificate has expired must still be able to
// take its successor.
bool AcceptedTrustVerdict(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case S_OK:
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_EXPIRED:
      return true;
    default:
      return false;
  }
}

LONG VerifyTrust(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // No interactive user: nothing may ever be shown.
  const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG status = WinVerifyTrust(noWindow, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noWindow, &action, &data);
  return status;
}

std::vector<BYTE> MessageParam(HCRYPTMSG message, DWORD type, DWORD index) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, type, index, nullptr, &size) || size == 0) return {};
  std::vector<BYTE> value(size);
  if (!CryptMsgGetParam(message, type, index, value.data(), &size)) return {};
  value.resize(size);
  return value;
}

// One DER element at the front of `in`: its tag and contents; `in` moves past
// it. Definite lengths of up to four octets only, as DER requires.
bool ReadElement(std::span<const BYTE>& in, BYTE& tag, std::span<const BYTE>& contents) {
  if (in.size() < 2) return false;
  tag = in[0];
  std::size_t length = in[1];
  std::size_t at = 2;
  if (length & 0x80) {
    const std::size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || in.size() < at + octets) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | in[at + i];
    at += octets;
  }
  if (in.size() - at < length) return false;
  contents = in.subspan(at, length);
  in = in.subspan(at + length);
  return true;
}

// The table's one WIN_CERTIFICATE (PKCS#7 signed data) spans the whole table,
// and its DER element the whole certificate, save the zeros (fewer than 8)
// that round the signature up to 8 bytes: as Windows requires once its
// certificate padding check is on. (osslsigncode refuses a table that runs
// past its certificate, but not bytes inside the certificate after the DER.)
bool CertificateTableHoldsOnlySignature(const std::wstring& path) {
  constexpr std::uint32_t kAlignment = 8;
  constexpr std::size_t kCertificateHeader = 8;  // dwLength, wRevision, wCertificateType
  const win32::UniqueHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  const auto read = [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
    return win32::ReadFileAt(file.Get(), offset, out);
  };
  ExecutableHeader header;
  if (!ParseExecutableHeader(read, header) || header.format != ExecutableFormat::Pe) return false;
  const std::uint64_t table = header.certificateTableOffset;
  const std::uint32_t tableSize = header.certificateTableSize;

  // The certificate's header and its DER element's tag and length octets.
  std::array<std::uint8_t, kCertificateHeader + 6> head{};
  if (tableSize < head.size() || !read(table, head)) return false;
  const std::uint32_t length =
      head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  const std::uint16_t revision = static_cast<std::uint16_t>(head[4] | (head[5] << 8));
  const std::uint16_t type = static_cast<std::uint16_t>(head[6] | (head[7] << 8));
  if (revision != WIN_CERT_REVISION_2_0 || type != WIN_CERT_TYPE_PKCS_SIGNED_DATA ||
      length < head.size() || length > tableSize) {
    return false;
  }
  // The element's size from its tag and length octets alone; its contents are
  // the signature the checks below verify.
  std::uint64_t element = 0;
  const std::uint8_t tag = head[kCertificateHeader];
  const std::uint8_t first = head[kCertificateHeader + 1];
  if (tag != 0x30) return false;
  if ((first & 0x80) == 0) {
    element = 2 + first;
  } else {
    const std::size_t octets = first & 0x7F;
    if (octets == 0 || octets > 4) return false;
    std::uint64_t contents = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      contents = (contents << 8) | head[kCertificateHeader + 2 + i];
    }
    element = 2 + octets + contents;
  }
  const std::uint64_t signatureEnd = kCertificateHeader + element;
  if (signatureEnd > length || tableSize - signatureEnd >= kAlignment) return false;
  // What follows the signature to the table's end: zeros only, and the
  // table's last byte inside the file.
  std::array<std::uint8_t, kAlignment> padding{};
  const std::span<std::uint8_t> tail(padding.data(),
                                     static_cast<std::size_t>(tableSize - signatureEnd));
  std::uint8_t last = 0;
  if (!read(table + signatureEnd, tail) || !read(table + tableSize - 1, {&last, 1})) return false;
  return std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; });
}

class Hash {
 public:
  Hash() = default;
  ~Hash() {
    if (m_hash != 0) CryptDestroyHash(m_hash);
    if (m_provider != 0) CryptReleaseContext(m_provider, 0);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  bool Start(ALG_ID algorithm) {
    return CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
           CryptCreateHash(m_provider, algorithm, 0, 0, &m_hash);
  }
  bool Add(std::span<const BYTE> data) {
    return CryptHashData(m_hash, data.data(), static_cast<DWORD>(data.size()), 0) != FALSE;
  }
  std::vector<BYTE> Finish() {
    DWORD size = 0;
    DWORD sizeSize = sizeof(size);
    if (!CryptGetHashParam(m_hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeSize, 0)) {
      return {};
    }
    std::vector<BYTE> digest(size);
    if (!CryptGetHashParam(m_hash, HP_HASHVAL, digest.data(), &size, 0)) return {};
    digest.resize(size);
    return digest;
  }

 private:
  HCRYPTPROV m_provider = 0;
  HCRYPTHASH m_hash = 0;
};

// The digests a signature may be made over: the SHA-2 family only.
bool DigestAlgorithm(const char* oid, ALG_ID& algorithm) {
  if (oid == nullptr) return false;
  algorithm = CertOIDToAlgId(oid);
  return algorithm == CALG_SHA_256 || algorithm == CALG_SHA_384 || algorithm == CALG_SHA_512;
}

// The signed message digest attribute equals the digest of the signed content,
// so the signature over the attributes vouches for the file digest record.
bool ContentMatchesSignedDigest(HCRYPTMSG message) {
  const std::vector<BYTE> innerType = MessageParam(message, CMSG_INNER_CONTENT_TYPE_PARAM, 0);
  if (innerType.empty() || std::strncmp(reinterpret_cast<const char*>(innerType.data()),
                                        kIndirectDataOid, innerType.size()) != 0) {
    return false;
  }
  const std::vector<BYTE> signerBytes = MessageParam(message, CMSG_SIGNER_INFO_PARAM, 0);
  if (signerBytes.empty()) return false;
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerBytes.data());
  ALG_ID algorithm = 0;
  if (!DigestAlgorithm(signer->HashAlgorithm.pszObjId, algorithm)) return false;

  std::span<const BYTE> signedDigest;
  int digestAttributes = 0;
  for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[i];
    if (attribute.pszObjId == nullptr ||
        std::strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0) {
      continue;
    }
    ++digestAttributes;
    if (attribute.cValue != 1) return false;
    std::span<const BYTE> encoded(attribute.rgValue[0].pbData, attribute.rgValue[0].cbData);
    BYTE tag = 0;
    if (!ReadElement(encoded, tag, signedDigest) || tag != 0x04 || !encoded.empty()) return false;
  }
  if (digestAttributes != 1) return false;

  // The digest covers the contents octets of the record, not its tag and length.
  const std::vector<BYTE> content = MessageParam(message, CMSG_CONTENT_PARAM, 0);
  std::span<const BYTE> rest(content);
  std::span<const BYTE> record;
  BYTE tag = 0;
  if (!ReadElement(rest, tag, record) || tag != 0x30 || !rest.empty()) return false;
  Hash hash;
  if (!hash.Start(algorithm) || !hash.Add(record)) return false;
  const std::vector<BYTE> digest = hash.Finish();
  return !digest.empty() && digest.size() == signedDigest.size() &&
         std::memcmp(digest.data(), signedDigest.data(), digest.size()) == 0;
}

// Why a file that fails checks 1 and 2 fails: WinVerifyTrust's word on
// whether it is signed at all; a file that cannot be opened is unreadable.
SignatureVerdict FailedSignature(const std::wstring& path, LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return SignatureVerdict::NotSigned;
    default:
      break;
  }
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SignatureVerdict::Unreadable;
  CloseHandle(file);
  return SignatureVerdict::ChangedBytes;
}

// The signer certificate of `path` when the file passes checks 1 and 2;
// null otherwise, with `verdict` saying why.
UniqueCertificate VerifiedSigner(const std::wstring& path, SignatureVerdict& verdict) {
  verdict = SignatureVerdict::ChangedBytes;
  if (!CertificateTableHoldsOnlySignature(path)) {
    // Nothing but a signature may follow the image: bytes after it, or no
    // signature at all.
    const LONG status = VerifyTrust(path);
    verdict = FailedSignature(path, status == S_OK ? TRUST_E_BAD_DIGEST : status);
    return nullptr;
  }
  if (const LONG status = VerifyTrust(path); !AcceptedTrustVerdict(status)) {
    verdict = FailedSignature(path, status);
    return nullptr;
  }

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
  const UniqueStore store(rawStore);
  const UniqueMessage message(rawMessage);

  DWORD signers = 0;
  DWORD size = sizeof(signers);
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) ||
      signers != 1) {
    return nullptr;
  }
  std::vector<BYTE> signerId = MessageParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0);
  if (signerId.empty()) return nullptr;
  UniqueCertificate certificate(
      CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                 reinterpret_cast<CERT_INFO*>(signerId.data()), nullptr));
  if (!certificate) return nullptr;

  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA verify{};
  verify.cbSize = sizeof(verify);
  verify.dwSignerIndex = 0;
  verify.dwSignerType = CMSG_VERIFY_SIGNER_PUBKEY;
  verify.pvSigner = &certificate->pCertInfo->SubjectPublicKeyInfo;
  if (!CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &verify)) return nullptr;
  if (!ContentMatchesSignedDigest(message.get())) return nullptr;
  verdict = SignatureVerdict::Accepted;
  return certificate;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueFile = std::unique_ptr<void, HandleCloser>;
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

bool ReadAt(HANDLE file, std::uint64_t offset, std::span<BYTE> out) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    if (!ReadFile(file, out.data() + done, static_cast<DWORD>(out.size() - done), &got, nullptr) ||
        got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

// The chain of succession records `path` carries in its section (empty when
// it has none). False when the file cannot be read or the section does not
// lie inside it or is larger than any chain.
bool ReadSuccessionChain(const std::wstring& path, std::vector<BYTE>& chain) {
  chain.clear();
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(file.get(), &fileSize)) return false;
  // The section table lies in the first pages, with the headers.
  std::vector<BYTE> headers(
      static_cast<std::size_t>(std::min<LONGLONG>(fileSize.QuadPart, LONGLONG{64} * 1024)));
  if (!ReadAt(file.get(), 0, headers)) return false;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  if (!FindPeSection(headers, kSuccessionSectionName, offset, size)) return true;
  if (size == 0 || size > kMaxSuccessionChainSize ||
      static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(fileSize.QuadPart)) {
    return false;
  }
  chain.resize(size);
  return ReadAt(file.get(), offset, chain);
}

// The DER SubjectPublicKeyInfo of a certificate's key: the form the chain
// names keys in.
std::vector<BYTE> EncodedPublicKey(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  CERT_PUBLIC_KEY_INFO* info = &certificate->pCertInfo->SubjectPublicKeyInfo;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr,
                           &size)) {
    return {};
  }
  std::vector<BYTE> encoded(size);
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr,
                           encoded.data(), &size)) {
    return {};
  }
  encoded.resize(size);
  return encoded;
}

class CryptoApiLinks final : public ISuccessionSignatureCheck {
 public:
  bool Verify(Bytes key, Bytes message, Bytes signature) const override {
    CERT_PUBLIC_KEY_INFO* rawInfo = nullptr;
    DWORD infoSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key.data(),
                             static_cast<DWORD>(key.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &rawInfo, &infoSize)) {
      return false;
    }
    const std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreer> info(rawInfo);
    if (info->Algorithm.pszObjId == nullptr ||
        std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
      return false;
    }
    Provider provider;
    if (!provider.Start()) return false;
    HCRYPTKEY rawKey = 0;
    if (!CryptImportPublicKeyInfo(provider.Get(), X509_ASN_ENCODING, info.get(), &rawKey)) {
      return false;
    }
    const KeyHandle publicKey(rawKey);
    HCRYPTHASH rawHash = 0;
    if (!CryptCreateHash(provider.Get(), CALG_SHA_256, 0, 0, &rawHash)) return false;
    const HashHandle hash(rawHash);
    if (!CryptHashData(hash.Get(), message.data(), static_cast<DWORD>(message.size()), 0)) {
      return false;
    }
    // The CryptoAPI takes RSA signatures least significant byte first.
    std::vector<BYTE> reversed(signature.rbegin(), signature.rend());
    return CryptVerifySignatureW(hash.Get(), reversed.data(), static_cast<DWORD>(reversed.size()),
                                 publicKey.Get(), nullptr, 0) != FALSE;
  }

 private:
  class Provider {
   public:
    Provider() = default;
    ~Provider() {
      if (m_provider != 0) CryptReleaseContext(m_provider, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    bool Start() {
      return CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_AES,
                                  CRYPT_VERIFYCONTEXT) != FALSE;
    }
    HCRYPTPROV Get() const { return m_provider; }

   private:
    HCRYPTPROV m_provider = 0;
  };
  class KeyHandle {
   public:
    explicit KeyHandle(HCRYPTKEY key) : m_key(key) {}
    ~KeyHandle() { CryptDestroyKey(m_key); }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    HCRYPTKEY Get() const { return m_key; }

   private:
    HCRYPTKEY m_key;
  };
  class HashHandle {
   public:
    explicit HashHandle(HCRYPTHASH hash) : m_hash(hash) {}
    ~HashHandle() { CryptDestroyHash(m_hash); }
    HashHandle(const HashHandle&) = delete;
    HashHandle& operator=(const HashHandle&) = delete;
    HCRYPTHASH Get() const { return m_hash; }

   private:
    HCRYPTHASH m_hash;
  };
};

class AuthenticodeSignature final : public ICodeSignature {
 public:
  SignatureVerdict Verify(const std::wstring& candidatePath,
                          const std::wstring& runningPath) override {
    SignatureVerdict verdict = SignatureVerdict::Accepted;
    const UniqueCertificate running = VerifiedSigner(runningPath, verdict);
    if (!running) return SignatureVerdict::RunningNotTrusted;
    const UniqueCertificate candidate = VerifiedSigner(candidatePath, verdict);
    if (!candidate) return verdict;
    std::vector<BYTE> chain;
    if (!ReadSuccessionChain(candidatePath, chain)) return SignatureVerdict::BrokenChain;
    const std::vector<BYTE> runningKey = EncodedPublicKey(running.get());
    if (runningKey.empty()) return SignatureVerdict::RunningNotTrusted;
    const std::vector<BYTE> candidateKey = EncodedPublicKey(candidate.get());
    if (candidateKey.empty()) return SignatureVerdict::ChangedBytes;
    return SuccessionVerdict(runningKey, candidateKey, chain, CryptoApiLinks());
  }

  bool IsDataSignedBySamePublisher(const std::wstring& dataPath,
                                   const std::wstring& runningPath) override {
    static constexpr BYTE kMagic[8] = {'D', 'Z', 'R', 'S', 'A', 1, 0, 0};
    // Small files only (an index is a few hundred bytes).
    static constexpr std::uint64_t kMaxDataBytes = 1 << 20;
    const UniqueFile file(CreateFileW(dataPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 12 ||
        static_cast<std::uint64_t>(size.QuadPart) > kMaxDataBytes) {
      return false;
    }
    std::vector<BYTE> bytes(static_cast<std::size_t>(size.QuadPart));
    if (!ReadAt(file.get(), 0, bytes)) return false;
    if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.end() - 8)) return false;
    const std::size_t trailer = bytes.size() - 12;
    const std::size_t length = static_cast<std::size_t>(bytes[trailer]) |
                               static_cast<std::size_t>(bytes[trailer + 1]) << 8 |
                               static_cast<std::size_t>(bytes[trailer + 2]) << 16 |
                               static_cast<std::size_t>(bytes[trailer + 3]) << 24;
    if (length == 0 || length > trailer) return false;
    SignatureVerdict verdict = SignatureVerdict::Accepted;
    const UniqueCertificate running = VerifiedSigner(runningPath, verdict);
    if (!running) return false;
    const std::vector<BYTE> runningKey = EncodedPublicKey(running.get());
    if (runningKey.empty()) return false;
    const std::span<const BYTE> all(bytes);
    return CryptoApiLinks().Verify(runningKey, all.first(trailer - length),
                                   all.subspan(trailer - length, length));
  }
};

}  // namespace

ICodeSignature& SystemCodeSignature() {
  static AuthenticodeSignature signature;
  return signature;
}

}  // namespace platform
