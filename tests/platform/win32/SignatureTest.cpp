// Authenticode verification against programs signed at build time, and
// copies of them altered the ways an attacker or a broken download would.
#include <gtest/gtest.h>

#include "platform/CodeSignature.h"
#include "tests/support/win32/Win32Process.h"

using testsupport::win32::ReadFile;
using testsupport::win32::TempDir;
using testsupport::win32::WriteFile;

namespace {

std::wstring Sample(const wchar_t* name) {
  return testsupport::win32::ProgramFolder() + name + L"_win32.exe";
}

// The default makes signed_sample the running program, so a call with one argument asks whether
// that program would accept the candidate.
bool Accepted(const std::wstring& candidate,
              const std::wstring& running = Sample(L"signed_sample")) {
  return platform::SystemCodeSignature().IsSignedBySamePublisher(candidate, running);
}

// The signature value: the last 256-byte octet string of the file (an
// RSA-2048 signature; the signature block is the file's last part).
std::size_t SignatureValueOffset(const std::string& bytes) {
  // This is the DER header of such a string: tag 04, then 82 for two length bytes, then 01 00 for
  // 256. The explicit length 4 keeps the final zero byte in the search text.
  const std::string header("\x04\x82\x01\x00", 4);
  const std::size_t at = bytes.rfind(header);
  // Zero can stand for "not found" because a real match gives at least 4, the header's own size.
  return at == std::string::npos ? 0 : at + header.size();
}

TEST(Win32CodeSignature, SamePublisherIsAcceptedAnyOtherIsNot) {
  EXPECT_TRUE(Accepted(Sample(L"signed_sample")));
  EXPECT_TRUE(Accepted(Sample(L"signed_sample_next"))) << "another release, same publisher";
  EXPECT_FALSE(Accepted(Sample(L"other_publisher_sample")));
  EXPECT_FALSE(Accepted(Sample(L"unsigned_sample")));
  // The roles are swapped here: the candidate is properly signed, but the running program has no
  // publisher to compare it with.
  EXPECT_FALSE(Accepted(Sample(L"signed_sample"), Sample(L"unsigned_sample")))
      << "an unsigned running program accepts nothing";
  EXPECT_FALSE(Accepted(L"Z:\\no\\such\\file.exe"));
}

TEST(Win32CodeSignature, AlteredCopiesAreRefused) {
  const std::string genuine = ReadFile(Sample(L"signed_sample"));
  // Guarantees that offset 0x600 (1536), changed below, lies inside the file.
  ASSERT_GT(genuine.size(), 4096u);
  const std::size_t signature = SignatureValueOffset(genuine);
  ASSERT_GT(signature, 0u);
  ASSERT_LE(signature + 256, genuine.size());

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string code = genuine;
  // Flipping one bit with XOR always gives a different byte, whatever the build put there; a fixed
  // value might already be in place.
  code[0x600] = static_cast<char>(code[0x600] ^ 0x01);
  std::string forged = genuine;
  // Offset 128 is the middle of the 256-byte value, so the header and the certificate stay intact
  // and only the signature itself is wrong.
  forged[signature + 128] = static_cast<char>(forged[signature + 128] ^ 0x01);
  const Case cases[] = {
      {"one byte of code changed", code},
      {"truncated", genuine.substr(0, genuine.size() / 2)},
      {"signature bytes altered, genuine certificate kept", forged},
      {"signature block cut off", genuine.substr(0, signature - 64)},
  };
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / L"genuine.exe", genuine));
  // The control for the cases below: an unaltered copy in the same folder passes, so their refusal
  // comes from the changed bytes and not from the new place or name.
  EXPECT_TRUE(Accepted(dir / L"genuine.exe")) << "a byte-for-byte copy";
  for (const auto& c : cases) {
    const std::wstring path = dir / L"altered.exe";
    ASSERT_TRUE(WriteFile(path, c.bytes));
    EXPECT_FALSE(Accepted(path)) << c.name;
  }
}

}  // namespace
