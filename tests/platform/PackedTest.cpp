// The update's digest and zstd decoder (platform/Digest.h,
// platform/Decompression.h) over files in memory, with frames made here by
// libzstd itself.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Decompression.h"
#include "platform/Digest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the whole file in `data`, with one position `at` that reads and writes share and both
// advance, so going back over what was just written takes a Seek first. Seek, Truncate and Read
// always succeed; Write fails only when `failWrites` is set.
class MemoryFile final : public platform::IFile {
 public:
  explicit MemoryFile(Bytes bytes = {}) : data(std::move(bytes)) {}
  bool GetSize(std::uint64_t& size, std::uint32_t&) override {
    size = data.size();
    return true;
  }
  bool Seek(std::uint64_t offset, std::uint32_t&) override {
    // No bounds check: a position past the end is allowed, where Read gives zero bytes and Write
    // fills the gap with zeros.
    at = static_cast<std::size_t>(offset);
    return true;
  }
  bool Write(const void* bytes, std::size_t count, std::uint32_t& error) override {
    // The comma expression sets the error before returning false. This comes before the test for
    // zero bytes, so even an empty write fails.
    if (failWrites) return (error = 28), false;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count == 0) return true;
    if (data.size() < at + count) data.resize(at + count);
    std::memcpy(data.data() + at, bytes, count);
    at += count;
    return true;
  }
  bool Truncate(std::uint64_t size, std::uint32_t&) override {
    // `at` stays where it was, so a write after shrinking the file needs a Seek to 0 to avoid a
    // run of zeros in front.
    data.resize(static_cast<std::size_t>(size));
    return true;
  }
  bool Read(void* bytes, std::size_t capacity, std::size_t& got, std::uint32_t&) override {
    // Small reads, so frames span many of them.
    got = std::min({capacity, data.size() - std::min(at, data.size()), std::size_t{1000}});
    // The inner min on the line above keeps the subtraction from wrapping when `at` lies past the
    // end; `got` is then 0, which is how the end of the file shows.
    if (got > 0) std::memcpy(bytes, data.data() + at, got);
    at += got;
    return true;
  }
  Bytes data;
  std::size_t at = 0;
  bool failWrites = false;
};

// A program-like file: repeating text with changes, larger than the
// decoder's output buffer several times over.
Bytes Program(char seed, std::size_t size = 600 * 1024) {
  Bytes bytes(size);
  std::uint32_t state = static_cast<std::uint32_t>(seed);
  for (std::size_t i = 0; i < size; ++i) {
    // Each run of 64 bytes starts from a new pseudo-random value and counts up by one, wrapping at
    // 256. The same seed gives the same bytes, and the unsigned arithmetic wraps by definition.
    if (i % 64 == 0) state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>((state >> 16) + i % 64);
  }
  return bytes;
}

Bytes Compress(const Bytes& content, const Bytes& reference = {}, bool pledgeSize = true) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
  // The frame ends with a checksum of its content, so a decoder can notice wrong output even where
  // the compressed data still parses.
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  if (!reference.empty()) {
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    // A window of 2^21 bytes (2 MiB) spans the 600 KiB reference and the 600 KiB content together,
    // so matches can reach back to the reference's start.
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 21);
    // The prefix is referenced, not copied, and serves the next frame only; `reference` has to
    // outlive the compression.
    ZSTD_CCtx_refPrefix(context, reference.data(), reference.size());
  }
  // A pledged size is written into the frame's header, where a decoder can read it before any
  // output.
  if (pledgeSize) ZSTD_CCtx_setPledgedSrcSize(context, content.size());
  Bytes frame(ZSTD_compressBound(content.size()));
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  // Streamed in two parts, so that an unpledged size stays unknown.
  ZSTD_inBuffer first{content.data(), content.size() / 2, 0};
  ZSTD_compressStream2(context, &out, &first, ZSTD_e_continue);
  // The first call may leave some of its half unread, so the second part starts at what was really
  // consumed.
  ZSTD_inBuffer in{content.data() + first.pos, content.size() - first.pos, 0};
  // The return value is what remains to be flushed; zero means the frame is complete, its checksum
  // included.
  while (ZSTD_compressStream2(context, &out, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(context);
  frame.resize(out.pos);
  return frame;
}

platform::DecodeResult Decode(const Bytes& frame, Bytes& decoded, const Bytes& reference = {},
                              std::uint64_t maxSize = 1 << 30) {
  MemoryFile input(frame);
  MemoryFile output(Bytes(7, 0xAA));  // a longer file's leftovers must go
  std::uint64_t written = 0;
  std::uint32_t error = 0;
  const platform::DecodeResult result =
      platform::DecodeZstd(input, output, reference, maxSize, written, error);
  decoded = output.data;
  if (result == platform::DecodeResult::Done) {
    EXPECT_EQ(written, decoded.size());
  }
  return result;
}

TEST(Sha256, KnownDigestsAcrossBlockBoundaries) {
  struct Case {
    const char* name;
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"padding fits the block", std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"padding needs a second block", std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"one whole block", std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"many blocks, odd length", std::string(1000001, 'a'),
       "9710f0882e9694259bf237c37b53b170f63b30b2addce6d498107ab6e4f9c3a5"},
  };
  for (const Case& c : cases) {
    platform::CSha256 sha;
    // Fed in uneven pieces.
    for (std::size_t at = 0; at < c.input.size(); at += 37) {
      // 37 does not divide the 64-byte block, so pieces straddle blocks: 64 bytes arrive as 37 and
      // 27. For the empty input the loop never runs, and Final works without any Update.
      sha.Update(c.input.data() + at, std::min<std::size_t>(37, c.input.size() - at));
    }
    EXPECT_EQ(platform::ToHex(sha.Final()), c.digest) << c.name;
    MemoryFile file(Bytes(c.input.begin(), c.input.end()));
    platform::Sha256Digest digest{};
    std::uint64_t size = 0;
    std::uint32_t error = 0;
    ASSERT_TRUE(platform::Sha256OfFile(file, digest, size, error)) << c.name;
    EXPECT_EQ(platform::ToHex(digest), c.digest) << c.name;
    EXPECT_EQ(size, c.input.size()) << c.name;
  }
}

TEST(DecodeZstd, WholeFrameAndDeltaGiveTheContentBack) {
  const Bytes old = Program('a');
  Bytes changed = old;
  // Changes 13 single bytes, at 1000, 51000 and so on to 601000; XOR with a nonzero value
  // guarantees that each one differs.
  for (std::size_t i = 1000; i < changed.size(); i += 50000) changed[i] ^= 0x5A;
  Bytes decoded;
  EXPECT_EQ(Decode(Compress(changed), decoded), platform::DecodeResult::Done);
  EXPECT_EQ(decoded, changed);
  const Bytes delta = Compress(changed, old);
  // Under 30720 bytes for 614400 of content.
  EXPECT_LT(delta.size(), changed.size() / 20);
  EXPECT_EQ(Decode(delta, decoded, old), platform::DecodeResult::Done);
  EXPECT_EQ(decoded, changed);
}

TEST(DecodeZstd, EveryBadFrameIsRefused) {
  const Bytes old = Program('a');
  const Bytes content = Program('b');
  const Bytes frame = Compress(content);
  const Bytes delta = Compress(content, old);
  Bytes flipped = frame;
  flipped[flipped.size() / 2] ^= 0xFF;
  Bytes cut = frame;
  // Ten bytes take away the four of the checksum and some of what stands before it.
  cut.resize(cut.size() - 10);
  Bytes trailing = frame;
  trailing.push_back(0);
  // The first frame is whole and valid here; the refusal must come from what follows it.
  Bytes twoFrames = frame;
  twoFrames.insert(twoFrames.end(), frame.begin(), frame.end());
  struct Case {
    const char* name;
    Bytes input;
    Bytes reference;
    std::uint64_t maxSize;
    platform::DecodeResult expected;
  };
  const Case cases[] = {
      {"a byte changed", flipped, {}, 1 << 30, platform::DecodeResult::Corrupt},
      {"cut short", cut, {}, 1 << 30, platform::DecodeResult::Corrupt},
      {"a byte after the frame", trailing, {}, 1 << 30, platform::DecodeResult::Corrupt},
      {"two frames", twoFrames, {}, 1 << 30, platform::DecodeResult::Corrupt},
      {"not zstd at all", Bytes(100, 'x'), {}, 1 << 30, platform::DecodeResult::Corrupt},
      {"empty", {}, {}, 1 << 30, platform::DecodeResult::Corrupt},
      {"a delta without its reference", delta, {}, 1 << 30, platform::DecodeResult::Corrupt},
      {"a delta against another program", delta, Program('c'), 1 << 30,
       platform::DecodeResult::Corrupt},
      {"larger than allowed", frame, {}, content.size() - 1, platform::DecodeResult::TooLarge},
      {"no declared size",
       Compress(content, {}, false),
       {},
       1 << 30,
       platform::DecodeResult::TooLarge},
  };
  // Program('c') has the length of the true reference, so matches still land inside it and yield
  // wrong bytes, which the checksum exposes. The size limit is one byte below the declared 614400.
  // A frame that declares no size counts as TooLarge even though its content is far below 1 << 30.
  for (const Case& c : cases) {
    Bytes decoded;
    EXPECT_EQ(Decode(c.input, decoded, c.reference, c.maxSize), c.expected) << c.name;
  }
}

TEST(DecodeZstd, AWriteThatFailsSaysSo) {
  MemoryFile input(Compress(Program('b')));
  MemoryFile output;
  output.failWrites = true;
  std::uint64_t written = 0;
  std::uint32_t error = 0;
  EXPECT_EQ(platform::DecodeZstd(input, output, {}, 1 << 30, written, error),
            platform::DecodeResult::WriteFailed);
  // The file's own error code has to reach the caller unchanged, beside the result.
  EXPECT_EQ(error, 28u);
}

}  // namespace
