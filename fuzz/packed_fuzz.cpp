// Fuzzes what the update reads of the smaller published forms: the index's
// text, and the zstd decoder over a frame, with and without a reference (the
// first byte chooses), into a file in memory. What the decoder says it wrote
// must be what the file holds, never more than allowed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Decompression.h"
#include "update/PackedDownload.h"

namespace {

class MemoryFile final : public platform::IFile {
 public:
  bool GetSize(std::uint64_t& size, std::uint32_t&) override {
    size = data.size();
    return true;
  }
  bool Seek(std::uint64_t offset, std::uint32_t&) override {
    at = static_cast<std::size_t>(offset);
    return true;
  }
  bool Write(const void* bytes, std::size_t count, std::uint32_t&) override {
    if (count == 0) return true;
    if (data.size() < at + count) data.resize(at + count);
    std::memcpy(data.data() + at, bytes, count);
    at += count;
    return true;
  }
  bool Truncate(std::uint64_t size, std::uint32_t&) override {
    data.resize(static_cast<std::size_t>(size));
    return true;
  }
  bool Read(void* bytes, std::size_t capacity, std::size_t& got, std::uint32_t&) override {
    got = std::min(capacity, data.size() - std::min(at, data.size()));
    if (got > 0) std::memcpy(bytes, data.data() + at, got);
    at += got;
    return true;
  }
  std::vector<std::uint8_t> data;
  std::size_t at = 0;
};

constexpr std::uint64_t kMaxSize = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PackedIndex index;
  if (ParsePackedIndex(std::string(reinterpret_cast<const char*>(data), size), index)) {
    if (index.programSize == 0 || index.programSize > CPackedDownload::kMaxProgramBytes)
      __builtin_trap();
  }
  if (size == 0) return 0;
  // A fixed reference, so deltas the corpus holds decode.
  std::vector<std::uint8_t> reference(4096);
  for (std::size_t i = 0; i < reference.size(); ++i)
    reference[i] = static_cast<std::uint8_t>(i * 7);
  MemoryFile input;
  input.data.assign(data + 1, data + size);
  MemoryFile output;
  std::uint64_t written = 0;
  std::uint32_t error = 0;
  const platform::DecodeResult result = platform::DecodeZstd(
      input, output,
      (data[0] & 1) ? std::span<const std::uint8_t>(reference) : std::span<const std::uint8_t>(),
      kMaxSize, written, error);
  if (result == platform::DecodeResult::Done && output.data.size() != written) __builtin_trap();
  if (written > kMaxSize || output.data.size() > kMaxSize) __builtin_trap();
  return 0;
}
