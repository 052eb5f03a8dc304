// Signature blocks on real executables: accepted only for the running copy's
// own publisher, rejected for any change to a single byte anywhere.
#include <gtest/gtest.h>

#include "platform/CodeSignature.h"
#include "platform/VersionInfo.h"
#include "platform/common/Text.h"
#include "platform/linux/Signing.h"
#include "platform/linux/VersionRecord.h"
#include "tests/support/Process.h"
#include "tests/update/UpdateTestFiles.h"

namespace {

// Makes two small programs in a temporary directory and asks the platform verifier whether the
// second comes from the first one's signer. Setup signs the running copy alone and keeps its
// bytes, so each test decides how the candidate is signed or damaged before it calls Accepted().
// That call also compares the running file with the kept bytes, so a test that rewrites the
// running copy must refresh m_runningBytes first. The directory is declared before the two paths
// because they are built from it.
class Signatures : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(updatetest::MakeProgram(m_running, "1.0.1.0"));
    ASSERT_TRUE(updatetest::MakeProgram(m_candidate, "1.0.2.0"));
    ASSERT_TRUE(updatetest::Sign(m_running, m_publisher.secretKey));
    m_runningBytes = testsupport::ReadFile(m_running);
  }
  bool Accepted() {
    const bool verdict = platform::SystemCodeSignature().IsSignedBySamePublisher(
        platform::FromUtf8(m_candidate), platform::FromUtf8(m_running));
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that yields
    // a value; the verdict is passed on either way.
    EXPECT_EQ(testsupport::ReadFile(m_running), m_runningBytes) << "running file changed";
    return verdict;
  }
  // XOR with 0x01 is sure to alter the byte (0x41 becomes 0x40). A failed bounds check leaves this
  // helper with the file unwritten, but the calling test goes on.
  void FlipByte(std::size_t offset) {
    std::string bytes = testsupport::ReadFile(m_candidate);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    testsupport::WriteFile(m_candidate, bytes, 0755);
  }

  testsupport::TempDir m_dir;
  std::string m_running = m_dir / "DOZizizoz";
  std::string m_candidate = m_dir / "DOZizizoz.ex_";
  std::string m_runningBytes;
  updatetest::KeyPair m_publisher = updatetest::NewKeyPair();
};

TEST_F(Signatures, SamePublisherIsAcceptedAndSigningAgainReplacesTheBlock) {
  ASSERT_TRUE(updatetest::Sign(m_candidate, m_publisher.secretKey));
  const std::size_t size = testsupport::ReadFile(m_candidate).size();
  EXPECT_TRUE(Accepted());
  ASSERT_TRUE(updatetest::Sign(m_candidate, m_publisher.secretKey));
  // An equal size shows that the old block was replaced; a second one appended would add
  // kSignatureBlockSize bytes.
  EXPECT_EQ(testsupport::ReadFile(m_candidate).size(), size);
  EXPECT_TRUE(Accepted());
  platform::PublicKey publisher{};
  ASSERT_TRUE(platform::VerifyFileSignature(m_candidate, publisher));
  EXPECT_EQ(publisher, m_publisher.publicKey);
}

TEST_F(Signatures, UnsignedOrOtherPublisherIsRejected) {
  EXPECT_FALSE(Accepted());
  ASSERT_TRUE(updatetest::Sign(m_candidate, updatetest::NewKeyPair().secretKey));
  EXPECT_FALSE(Accepted());
}

TEST_F(Signatures, AnyChangedByteIsRejected) {
  ASSERT_TRUE(updatetest::Sign(m_candidate, m_publisher.secretKey));
  const std::string signedBytes = testsupport::ReadFile(m_candidate);
  const std::size_t size = signedBytes.size();
  const std::size_t block = size - platform::kSignatureBlockSize;
  std::vector<std::uint8_t> record;
  ASSERT_TRUE(platform::ExtractVersionRecord(
      std::span(reinterpret_cast<const std::uint8_t*>(signedBytes.data()), signedBytes.size()),
      record));
  const std::size_t versionAt = signedBytes.find(std::string(record.begin(), record.end()));
  ASSERT_NE(versionAt, std::string::npos);

  // Inside the block, 8 + 5 = 13 falls in the key and 8 + 32 + 10 = 50 in the signature; block - 1
  // is the last byte before it.
  const std::pair<const char*, std::size_t> places[] = {
      {"elf header", 4},
      {"body", block / 2},
      {"version section", versionAt + 70},
      {"last content byte", block - 1},
      {"block magic", block},
      {"block key", block + 8 + 5},
      {"block signature", block + 8 + 32 + 10},
      {"last byte", size - 1},
  };
  for (const auto& [name, offset] : places) {
    // Restoring the signed bytes first keeps each flip alone; otherwise the changes would pile up
    // and hide a byte that goes unnoticed.
    testsupport::WriteFile(m_candidate, signedBytes, 0755);
    FlipByte(offset);
    EXPECT_FALSE(Accepted()) << name;
  }
}

TEST_F(Signatures, TruncatedOrExtendedFileIsRejected) {
  ASSERT_TRUE(updatetest::Sign(m_candidate, m_publisher.secretKey));
  const std::string signedBytes = testsupport::ReadFile(m_candidate);
  // Cutting kSignatureBlockSize leaves the content with no block, and cutting signedBytes.size()
  // leaves an empty file.
  for (std::size_t cut : {std::size_t{1}, std::size_t{64}, platform::kSignatureBlockSize - 1,
                          platform::kSignatureBlockSize, signedBytes.size()}) {
    testsupport::WriteFile(m_candidate, signedBytes.substr(0, signedBytes.size() - cut), 0755);
    EXPECT_FALSE(Accepted()) << cut;
  }
  testsupport::WriteFile(m_candidate, signedBytes + "x", 0755);
  EXPECT_FALSE(Accepted());
}

TEST_F(Signatures, UnsignedOrDamagedRunningCopyRejectsEveryCandidate) {
  ASSERT_TRUE(updatetest::Sign(m_candidate, m_publisher.secretKey));
  ASSERT_TRUE(updatetest::MakeProgram(m_running, "1.0.1.0"));  // unsigned
  m_runningBytes = testsupport::ReadFile(m_running);
  EXPECT_FALSE(Accepted());

  // Signing with the shared key makes the pair match again, so the byte changed below is the one
  // reason left to refuse.
  ASSERT_TRUE(updatetest::Sign(m_running, m_publisher.secretKey));
  std::string damaged = testsupport::ReadFile(m_running);
  damaged[100] = static_cast<char>(damaged[100] ^ 0x40);
  testsupport::WriteFile(m_running, damaged, 0755);
  m_runningBytes = damaged;
  EXPECT_FALSE(Accepted());

  std::remove(m_running.c_str());
  // With the file gone, Accepted() expects ReadFile to give an empty string.
  m_runningBytes.clear();
  EXPECT_FALSE(Accepted());
}

}  // namespace
