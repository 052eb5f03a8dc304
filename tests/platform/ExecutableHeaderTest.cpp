// The executable header parser on this build's real programs, read through the
// platform's reader, and on the same bytes cut short or made hostile. The
// build lists its programs and what they were built for in
// "executable-samples.txt" beside the test (one line each: path relative to
// the test's folder, "pe" or "elf", machine number, word size, and
// "certificates" when the file carries an Authenticode certificate table or
// "none"); the same test runs for every backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ExecutableHeaderReader.h"
#include "platform/common/Text.h"

namespace {

using platform::ExecutableFormat;
using platform::ExecutableHeader;
using Bytes = std::vector<std::uint8_t>;

struct Sample {
  std::string path;
  ExecutableFormat format = ExecutableFormat::Pe;
  unsigned machine = 0;
  unsigned wordBits = 0;
  bool hasCertificates = false;
};

std::vector<Sample> Samples() {
  std::ifstream list("executable-samples.txt");
  std::vector<Sample> samples;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    Sample sample;
    std::string format;
    std::string certificates;
    if (!(fields >> sample.path >> format >> sample.machine >> sample.wordBits >> certificates)) {
      continue;
    }
    sample.format = format == "elf" ? ExecutableFormat::Elf : ExecutableFormat::Pe;
    sample.hasCertificates = certificates == "certificates";
    samples.push_back(sample);
  }
  return samples;
}

Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);  // every backend here is little-endian
  return value;
}
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool Parse(const Bytes& bytes, ExecutableHeader& header) {
  return platform::ParseExecutableHeader(std::span<const std::uint8_t>(bytes), header);
}

// Offsets of a PE image's headers.
struct PeLayout {
  std::size_t pe = 0;
  std::size_t optional = 0;
  std::size_t optionalSize = 0;
  std::size_t rvaCount = 0;  // NumberOfRvaAndSizes
};
PeLayout LayoutOf(const Bytes& image) {
  PeLayout layout;
  layout.pe = Le32(image, 0x3C);
  layout.optional = layout.pe + 24;
  layout.optionalSize = image[layout.pe + 20] | (image[layout.pe + 21] << 8);
  const bool plus = image[layout.optional] == 0x0B && image[layout.optional + 1] == 0x02;
  layout.rvaCount = layout.optional + (plus ? 108 : 92);
  return layout;
}

class ExecutableHeaderTest : public testing::Test {
 protected:
  void SetUp() override {
    samples = Samples();
    ASSERT_FALSE(samples.empty()) << "no executable-samples.txt beside the test";
  }
  std::vector<Sample> samples;
};

TEST_F(ExecutableHeaderTest, TheBuildsOwnProgramsReadAsWhatTheyWereBuiltFor) {
  for (const Sample& sample : samples) {
    ExecutableHeader header;
    ASSERT_TRUE(platform::SystemExecutableHeaderReader().ReadExecutableHeader(
        platform::FromUtf8(sample.path), header))
        << sample.path;
    EXPECT_EQ(header.format, sample.format) << sample.path;
    EXPECT_EQ(header.machine, sample.machine) << sample.path;
    EXPECT_EQ(header.wordBits, sample.wordBits) << sample.path;
    EXPECT_FALSE(header.bigEndian) << sample.path;
    // A signature is the file's last part: the table ends where the file does.
    const Bytes bytes = Read(sample.path);
    if (sample.hasCertificates) {
      EXPECT_GT(header.certificateTableSize, 8u) << sample.path;
      EXPECT_EQ(std::uint64_t{header.certificateTableOffset} + header.certificateTableSize,
                bytes.size())
          << sample.path;
    } else {
      EXPECT_EQ(header.certificateTableSize, 0u) << sample.path;
    }
    ExecutableHeader fromMemory;
    ASSERT_TRUE(Parse(bytes, fromMemory)) << sample.path;
    EXPECT_EQ(fromMemory, header) << sample.path;
  }
}

TEST_F(ExecutableHeaderTest, MissingFilesAndOtherFilesAreNotRead) {
  ExecutableHeader header;
  EXPECT_FALSE(platform::SystemExecutableHeaderReader().ReadExecutableHeader(
      L"no-such-program-here", header));
  EXPECT_FALSE(platform::SystemExecutableHeaderReader().ReadExecutableHeader(
      L"executable-samples.txt", header));
  for (const char* text : {"", "MZ",
                           "\x7F"
                           "ELF",
                           "#!/bin/sh\n", "PE\0\0"}) {
    EXPECT_FALSE(Parse(Bytes(text, text + std::strlen(text)), header)) << text;
  }
}

// Every cut short of the header's last byte is refused; the parser never
// reads past what the file holds.
TEST_F(ExecutableHeaderTest, HeadersCutShortAreRefused) {
  for (const Sample& sample : samples) {
    const Bytes whole = Read(sample.path);
    std::size_t headerEnd = 20;  // ELF identification and e_machine
    if (sample.format == ExecutableFormat::Pe) {
      const PeLayout layout = LayoutOf(whole);
      // Up to the certificate table's data directory entry.
      headerEnd = layout.optional + std::min<std::size_t>(layout.optionalSize, 152);
    }
    ExecutableHeader expected;
    ASSERT_TRUE(Parse(whole, expected)) << sample.path;
    for (std::size_t keep = 0; keep < headerEnd; ++keep) {
      ExecutableHeader header;
      EXPECT_FALSE(Parse(Bytes(whole.begin(), whole.begin() + keep), header))
          << sample.path << " cut to " << keep;
    }
    ExecutableHeader header;
    EXPECT_TRUE(Parse(Bytes(whole.begin(), whole.begin() + headerEnd), header)) << sample.path;
    EXPECT_EQ(header, expected) << sample.path;
  }
}

TEST_F(ExecutableHeaderTest, HostileHeadersAreRefusedOrReadForWhatTheySay) {
  struct Case {
    const char* meaning;
    ExecutableFormat format;  // the samples the change applies to
    void (*change)(Bytes&);
    bool parsed;
  };
  const Case cases[] = {
      {"PE header offset past the end", ExecutableFormat::Pe,
       [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFFFu); }, false},
      {"PE header offset two bytes before the end", ExecutableFormat::Pe,
       [](Bytes& b) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); }, false},
      {"PE header offset at the DOS header", ExecutableFormat::Pe,
       [](Bytes& b) { Put32(b, 0x3C, 0); }, false},
      {"PE signature broken", ExecutableFormat::Pe, [](Bytes& b) { b[LayoutOf(b).pe + 2] = 'X'; },
       false},
      {"no optional header", ExecutableFormat::Pe,
       [](Bytes& b) { Put16(b, LayoutOf(b).pe + 20, 0); }, false},
      {"optional header of one byte", ExecutableFormat::Pe,
       [](Bytes& b) { Put16(b, LayoutOf(b).pe + 20, 1); }, false},
      {"ROM image magic", ExecutableFormat::Pe,
       [](Bytes& b) { Put16(b, LayoutOf(b).optional, 0x107); }, false},
      {"optional header larger than the file", ExecutableFormat::Pe,
       [](Bytes& b) {
         Put16(b, LayoutOf(b).pe + 20, 0xFFFF);
         b.resize(LayoutOf(b).optional + 100);
       },
       false},
      {"too few data directories for a certificate table", ExecutableFormat::Pe,
       [](Bytes& b) { Put32(b, LayoutOf(b).rvaCount, 4); }, true},
      {"optional header ending before the certificate table", ExecutableFormat::Pe,
       [](Bytes& b) { Put16(b, LayoutOf(b).pe + 20, 100); }, true},
      {"ELF class none", ExecutableFormat::Elf, [](Bytes& b) { b[4] = 0; }, false},
      {"ELF class three", ExecutableFormat::Elf, [](Bytes& b) { b[4] = 3; }, false},
      {"ELF data encoding none", ExecutableFormat::Elf, [](Bytes& b) { b[5] = 0; }, false},
      {"ELF version zero", ExecutableFormat::Elf, [](Bytes& b) { b[6] = 0; }, false},
      {"ELF magic broken", ExecutableFormat::Elf, [](Bytes& b) { b[3] = 'G'; }, false},
  };
  for (const Sample& sample : samples) {
    const Bytes whole = Read(sample.path);
    for (const Case& c : cases) {
      if (c.format != sample.format) continue;
      Bytes bytes = whole;
      c.change(bytes);
      ExecutableHeader header;
      ASSERT_EQ(Parse(bytes, header), c.parsed) << sample.path << ": " << c.meaning;
      if (!c.parsed) continue;
      EXPECT_EQ(header.machine, sample.machine) << sample.path << ": " << c.meaning;
      EXPECT_EQ(header.wordBits, sample.wordBits) << sample.path << ": " << c.meaning;
      EXPECT_EQ(header.certificateTableSize, 0u) << sample.path << ": " << c.meaning;
    }
  }
}

// What the header says is what is read: the same file as another machine, as
// another class and in the other byte order.
TEST_F(ExecutableHeaderTest, MachineClassAndByteOrderAreReadFromTheHeader) {
  for (const Sample& sample : samples) {
    Bytes bytes = Read(sample.path);
    ExecutableHeader header;
    if (sample.format == ExecutableFormat::Pe) {
      Put16(bytes, LayoutOf(bytes).pe + 4, platform::kPeMachineArm64);
      ASSERT_TRUE(Parse(bytes, header)) << sample.path;
      EXPECT_EQ(header.machine, platform::kPeMachineArm64) << sample.path;
      continue;
    }
    bytes[4] = sample.wordBits == 64 ? 1 : 2;
    ASSERT_TRUE(Parse(bytes, header)) << sample.path;
    EXPECT_EQ(header.wordBits, sample.wordBits == 64 ? 32 : 64) << sample.path;
    bytes[5] = 2;  // big-endian: e_machine's bytes swap their meaning
    ASSERT_TRUE(Parse(bytes, header)) << sample.path;
    EXPECT_TRUE(header.bigEndian) << sample.path;
    EXPECT_EQ(header.machine, ((sample.machine & 0xFF) << 8) | (sample.machine >> 8))
        << sample.path;
  }
}

}  // namespace
