// Authenticode verdicts on real signed programs, made on the build host with
// osslsigncode: a copy is accepted only when it is intact and signed with the
// running program's own key or a successor its chain proves, whatever the
// machine's trusted roots say.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/CodeSignature.h"

namespace {

namespace fs = std::filesystem;

// The signed copies sit in a folder beside the test program.
fs::path SignedCopies() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path() / L"signed-copies";
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Authenticode : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(SignedCopies() / L"newer.exe")) << SignedCopies();
    // A folder no other process can have: process ids repeat across Wine
    // sessions, so the name is taken only when this process made the folder.
    const std::wstring stem = L"dz-authenticode-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (unsigned n = 0;; ++n) {
      m_dir = fs::temp_directory_path() / (stem + std::to_wstring(n));
      std::error_code error;
      if (fs::create_directory(m_dir, error)) break;
      ASSERT_FALSE(error) << error.message();
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  bool AcceptedFile(const fs::path& candidate, const std::string& running) {
    const fs::path runningPath = m_dir / L"DOZizizoz.exe";
    fs::copy_file(SignedCopies() / running, runningPath, fs::copy_options::overwrite_existing);
    return platform::SystemCodeSignature().IsSignedBySamePublisher(candidate.wstring(),
                                                                   runningPath.wstring());
  }
  bool Accepted(const std::string& candidate, const std::string& running) {
    const fs::path candidatePath = m_dir / L"DOZizizoz.ex_";
    fs::copy_file(SignedCopies() / candidate, candidatePath, fs::copy_options::overwrite_existing);
    return AcceptedFile(candidatePath, running);
  }

  fs::path m_dir;
};

// Copies signed by an independent signer (osslsigncode), beside the build's
// own signed programs: what the backend's other tests do not reach.
TEST_F(Authenticode, OnlyIntactCopiesOfTheRunningProgramsPublisherAreAccepted) {
  struct Case {
    const char* meaning;
    const char* candidate;
    const char* running;
    bool accepted;
  };
  const Case cases[] = {
      {"newer copy, same self-signed publisher", "newer.exe", "older.exe", true},
      // The signature says nothing of versions: the update's version rule
      // keeps an older copy out before it is ever downloaded.
      {"older copy, same publisher", "older.exe", "newer.exe", true},
      {"copy signed with another certificate", "other.exe", "older.exe", false},
      // Wine's WinVerifyTrust and CryptMsgControl both pass this one.
      {"code changed and the signed file digest rewritten to match", "digest-rewritten.exe",
       "older.exe", false},
      {"signature bytes altered, genuine certificate kept", "signature-altered.exe", "older.exe",
       false},
      {"running program signed by another", "newer.exe", "other.exe", false},
      {"running program's signature altered", "newer.exe", "signature-altered.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Accepted(c.candidate, c.running), c.accepted) << c.meaning;
  }
}

// Bytes added to the certificate table lie outside the file digest: the
// signature still verifies, yet they were never signed.
TEST_F(Authenticode, CertificateTablesHoldingMoreThanTheSignatureAreRejected) {
  for (const char* copy : {"table-random-in-certificate.exe", "table-random-after-certificate.exe",
                           "table-zeros-in-certificate.exe"}) {
    EXPECT_FALSE(Accepted(copy, "older.exe")) << copy;
    EXPECT_FALSE(Accepted("newer.exe", copy)) << "running program " << copy;
  }
}

// The publisher's changes of key: A (the publisher of older.exe) handed over
// to B, B to C, C to D; X is an outsider. Each copy carries its chain of
// succession records in the section the signature covers.
TEST_F(Authenticode, SignersSuccessorsAreAcceptedThroughTheChainOnly) {
  struct Case {
    const char* meaning;
    const char* candidate;
    const char* running;
    bool accepted;
  };
  const Case cases[] = {
      {"A to B, chain A-B", "chain-ab.exe", "older.exe", true},
      {"B to C, chain A-B-C", "chain-abc.exe", "older-b.exe", true},
      {"A to C, chain A-B-C (a release skipped)", "chain-abc.exe", "older.exe", true},
      {"B to B carrying its chain", "chain-ab.exe", "older-b.exe", true},
      {"A to B, no chain", "nochain-b.exe", "older.exe", false},
      {"old key's signature made by an outsider", "link-outsider-old.exe", "older.exe", false},
      {"new key's signature made by an outsider", "link-outsider-new.exe", "older.exe", false},
      {"chain does not start at the running key", "chain-from-b.exe", "older.exe", false},
      {"chain's last key is not the signer", "chain-short.exe", "older.exe", false},
      {"link removed", "chain-gap.exe", "older.exe", false},
      {"links reordered", "chain-reordered.exe", "older.exe", false},
      {"B to a copy signed only by A", "newer.exe", "older-b.exe", false},
      {"a byte of an old key changed", "changed-old-key.exe", "older.exe", false},
      {"a byte of a new key changed", "changed-new-key.exe", "older.exe", false},
      {"a byte of an old key's signature changed", "changed-old-signature.exe", "older.exe", false},
      {"a byte of a new key's signature changed", "changed-new-signature.exe", "older.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Accepted(c.candidate, c.running), c.accepted) << c.meaning;
  }
}

TEST_F(Authenticode, CutOrExtendedCopiesAreRejected) {
  const std::string whole = Read(SignedCopies() / L"newer.exe");
  const std::string unsignedBytes = Read(SignedCopies() / L"unsigned.exe");
  ASSERT_GT(whole.size(), unsignedBytes.size());
  const std::size_t signatureSize = whole.size() - unsignedBytes.size();
  const fs::path copy = m_dir / L"DOZizizoz.ex_";
  for (std::size_t keep : {std::size_t{0}, std::size_t{2}, std::size_t{512}, unsignedBytes.size(),
                           unsignedBytes.size() + signatureSize / 2, whole.size() - 1}) {
    Write(copy, whole.substr(0, keep));
    EXPECT_FALSE(AcceptedFile(copy, "older.exe")) << "kept " << keep << " of " << whole.size();
  }
  Write(copy, whole + std::string(64, 'x'));
  EXPECT_FALSE(AcceptedFile(copy, "older.exe")) << "bytes appended";
}

// Why a copy is refused, as the update logs it: the verdict of each kind of
// refusal on real signed copies.
TEST_F(Authenticode, EachRefusalHasItsOwnVerdict) {
  using platform::SignatureVerdict;
  struct Case {
    const char* meaning;
    const char* candidate;
    const char* running;
    SignatureVerdict verdict;
  };
  const Case cases[] = {
      {"same publisher", "newer.exe", "older.exe", SignatureVerdict::Accepted},
      {"successor through its chain", "chain-ab.exe", "older.exe", SignatureVerdict::Accepted},
      {"not signed", "unsigned.exe", "older.exe", SignatureVerdict::NotSigned},
      {"code changed after signing", "code-changed.exe", "older.exe",
       SignatureVerdict::ChangedBytes},
      {"code changed and the file digest rewritten", "digest-rewritten.exe", "older.exe",
       SignatureVerdict::ChangedBytes},
      {"signature bytes altered", "signature-altered.exe", "older.exe",
       SignatureVerdict::ChangedBytes},
      {"bytes after the signature", "table-random-after-certificate.exe", "older.exe",
       SignatureVerdict::ChangedBytes},
      {"another certificate", "other.exe", "older.exe", SignatureVerdict::AnotherPublisher},
      {"a successor's key without its chain", "nochain-b.exe", "older.exe",
       SignatureVerdict::AnotherPublisher},
      {"a key the running program's publisher has left", "newer.exe", "older-b.exe",
       SignatureVerdict::AnotherPublisher},
      {"chain does not start at the running key", "chain-from-b.exe", "older.exe",
       SignatureVerdict::BrokenChain},
      {"chain's last key is not the signer", "chain-short.exe", "older.exe",
       SignatureVerdict::BrokenChain},
      {"a link signed by an outsider", "link-outsider-old.exe", "older.exe",
       SignatureVerdict::BrokenChain},
      {"a byte of a new key changed", "changed-new-key.exe", "older.exe",
       SignatureVerdict::BrokenChain},
      {"running program's signature altered", "newer.exe", "signature-altered.exe",
       SignatureVerdict::RunningNotTrusted},
  };
  for (const Case& c : cases) {
    const fs::path candidatePath = m_dir / L"DOZizizoz.ex_";
    const fs::path runningPath = m_dir / L"DOZizizoz.exe";
    fs::copy_file(SignedCopies() / c.candidate, candidatePath,
                  fs::copy_options::overwrite_existing);
    fs::copy_file(SignedCopies() / c.running, runningPath, fs::copy_options::overwrite_existing);
    EXPECT_EQ(
        platform::SystemCodeSignature().Verify(candidatePath.wstring(), runningPath.wstring()),
        c.verdict)
        << c.meaning;
  }
  const fs::path runningPath = m_dir / L"DOZizizoz.exe";
  fs::copy_file(SignedCopies() / "older.exe", runningPath, fs::copy_options::overwrite_existing);
  EXPECT_EQ(platform::SystemCodeSignature().Verify((m_dir / L"missing.ex_").wstring(),
                                                   runningPath.wstring()),
            SignatureVerdict::Unreadable);
}

}  // namespace
